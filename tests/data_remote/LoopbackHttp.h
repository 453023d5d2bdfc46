// HTTP parts of a test's own on loopback: a server that answers what the test says (for answers
// the real SQL web server never gives) and a forwarding proxy that records what passes it.
#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vendrola::test {

struct RecordedRequest {
    std::string Method;
    std::string Target;  // path, or the absolute URL a proxy is given
    std::string Version;
    std::string Body;
    std::string ContentType;
    std::string ProxyAuthorization;
    // The form fields in body order, decoded.
    std::vector<std::pair<std::string, std::string>> Fields;
    std::string Field(const std::string& name) const;
    bool HasField(const std::string& name) const;
};

// Decodes an application/x-www-form-urlencoded body ("+" is a blank, "%XX" a byte).
std::vector<std::pair<std::string, std::string>> DecodeForm(const std::string& body);

class LoopbackServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    // Answers every request with handler (on the server's threads).
    explicit LoopbackServer(Handler handler);
    ~LoopbackServer();

    int Port() const { return FPort; }
    std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(FPort); }
    std::vector<RecordedRequest> Requests() const;
    void ClearRequests();

private:
    void Record(const httplib::Request& req);

    httplib::Server FServer;
    Handler FHandler;
    int FPort = 0;
    std::thread FThread;
    mutable std::mutex FLock;
    std::vector<RecordedRequest> FRequests;
};

// An HTTP proxy: each request it is given with an absolute URL goes on to that URL; the answer
// comes back as it was. Every request is recorded.
class RecordingProxy : public LoopbackServer {
public:
    RecordingProxy();
    // Each request is held this long before it goes on (to watch what the client shows
    // meanwhile).
    std::atomic<int> DelayMs{0};
};

}  // namespace vendrola::test
