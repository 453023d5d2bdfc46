#include "tests/data_remote/LoopbackHttp.h"

#include <chrono>
#include <stdexcept>

namespace vendrola::test {

std::string RecordedRequest::Field(const std::string& name) const {
    for (auto& f : Fields)
        if (f.first == name) return f.second;
    return {};
}

bool RecordedRequest::HasField(const std::string& name) const {
    for (auto& f : Fields)
        if (f.first == name) return true;
    return false;
}

std::vector<std::pair<std::string, std::string>> DecodeForm(const std::string& body) {
    auto decode = [](const std::string& s) {
        std::string out;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '+') {
                out += ' ';
            } else if (s[i] == '%' && i + 2 < s.size()) {
                out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += s[i];
            }
        }
        return out;
    };
    std::vector<std::pair<std::string, std::string>> fields;
    size_t start = 0;
    while (start < body.size()) {
        size_t amp = body.find('&', start);
        if (amp == std::string::npos) amp = body.size();
        std::string piece = body.substr(start, amp - start);
        if (!piece.empty()) {
            size_t eq = piece.find('=');
            fields.emplace_back(decode(piece.substr(0, eq)),
                                eq == std::string::npos ? "" : decode(piece.substr(eq + 1)));
        }
        start = amp + 1;
    }
    return fields;
}

LoopbackServer::LoopbackServer(Handler handler) : FHandler(std::move(handler)) {
    auto route = [this](const httplib::Request& req, httplib::Response& res) {
        Record(req);
        FHandler(req, res);
    };
    FServer.Post(".*", route);
    FServer.Get(".*", route);
    FPort = FServer.bind_to_any_port("127.0.0.1");
    if (FPort <= 0) throw std::runtime_error("no loopback port for the test server");
    FThread = std::thread([this] { FServer.listen_after_bind(); });
    // The socket is bound and listening already; wait for the loop so that stop() finds it.
    while (!FServer.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
    FServer.stop();
    if (FThread.joinable()) FThread.join();
}

void LoopbackServer::Record(const httplib::Request& req) {
    RecordedRequest r;
    r.Method = req.method;
    r.Target = req.target;
    r.Version = req.version;
    r.Body = req.body;
    r.ContentType = req.get_header_value("Content-Type");
    r.ProxyAuthorization = req.get_header_value("Proxy-Authorization");
    r.Fields = DecodeForm(req.body);
    std::lock_guard<std::mutex> g(FLock);
    FRequests.push_back(std::move(r));
}

std::vector<RecordedRequest> LoopbackServer::Requests() const {
    std::lock_guard<std::mutex> g(FLock);
    return FRequests;
}

void LoopbackServer::ClearRequests() {
    std::lock_guard<std::mutex> g(FLock);
    FRequests.clear();
}

RecordingProxy::RecordingProxy()
    : LoopbackServer([this](const httplib::Request& req, httplib::Response& res) {
          if (int ms = DelayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
          // "http://host:port/path"
          const std::string& url = req.target;
          size_t hostStart = url.find("://");
          if (hostStart == std::string::npos) {
              res.status = 400;
              res.set_content("proxy needs an absolute URL", "text/plain");
              return;
          }
          hostStart += 3;
          size_t pathStart = url.find('/', hostStart);
          std::string hostPort = url.substr(hostStart, pathStart - hostStart);
          std::string path = pathStart == std::string::npos ? "/" : url.substr(pathStart);
          size_t colon = hostPort.rfind(':');
          std::string host = hostPort.substr(0, colon);
          int port = colon == std::string::npos ? 80 : std::stoi(hostPort.substr(colon + 1));
          httplib::Client client(host, port);
          client.set_read_timeout(60, 0);
          auto answer = req.method == "POST"
                            ? client.Post(path.c_str(), req.body,
                                          req.get_header_value("Content-Type").c_str())
                            : client.Get(path.c_str());
          if (!answer) {
              res.status = 502;
              res.set_content("proxy could not reach " + hostPort, "text/plain");
              return;
          }
          res.status = answer->status;
          res.body = answer->body;
          std::string type = answer->get_header_value("Content-Type");
          if (!type.empty()) res.set_header("Content-Type", type);
      }) {}

}  // namespace vendrola::test
