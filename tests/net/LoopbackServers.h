// Loopback HTTP servers of a test's own: a cpp-httplib server on a free port, and a minimal
// HTTP proxy that records what it receives and answers itself.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testnet {

class TTestServer {
public:
    httplib::Server Server;

    TTestServer() {
        Port = Server.bind_to_any_port("127.0.0.1");
        if (Port <= 0) throw std::runtime_error("no loopback port");
    }
    ~TTestServer() { Stop(); }

    // Starts serving after the handlers are set.
    void Start() {
        FThread = std::thread([this] { Server.listen_after_bind(); });
        for (int i = 0; i < 500 && !Server.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    void Stop() {
        Server.stop();
        if (FThread.joinable()) FThread.join();
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(Port) + path;
    }

    int Port = 0;

private:
    std::thread FThread;
};

// Takes whole requests (head and Content-Length body), keeps them, answers "HTTP/1.0 200 OK"
// with the body "via proxy".
class TTestProxy {
public:
    TTestProxy() {
        FListen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(FListen, 8) != 0)
            throw std::runtime_error("proxy: bind");
        socklen_t len = sizeof a;
        getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
        Port = ntohs(a.sin_port);
        FThread = std::thread([this] { Run(); });
    }
    ~TTestProxy() {
        FStop = true;
        FThread.join();
        close(FListen);
    }
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> g(FMutex);
        return FRequests;
    }

    int Port = 0;

private:
    void Run() {
        while (!FStop) {
            pollfd p{FListen, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            int c = accept(FListen, nullptr, nullptr);
            if (c < 0) continue;
            std::string req = ReadRequest(c);
            {
                std::lock_guard<std::mutex> g(FMutex);
                FRequests.push_back(req);
            }
            const std::string answer =
                "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\nvia proxy";
            send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            close(c);
        }
    }
    static std::string ReadRequest(int c) {
        std::string data;
        char buf[4096];
        size_t need = std::string::npos;
        for (;;) {
            pollfd p{c, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0) break;
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            data.append(buf, n);
            size_t end = data.find("\r\n\r\n");
            if (end != std::string::npos && need == std::string::npos) {
                need = end + 4;
                std::string head = data.substr(0, end);
                for (auto& ch : head) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
                size_t cl = head.find("content-length:");
                if (cl != std::string::npos) need += std::stoul(head.substr(cl + 15));
            }
            if (need != std::string::npos && data.size() >= need) break;
        }
        return data;
    }

    int FListen = -1;
    std::atomic<bool> FStop{false};
    std::thread FThread;
    std::mutex FMutex;
    std::vector<std::string> FRequests;
};

// A socket connected to 127.0.0.1:port, or -1 when nothing accepts there.
inline int ConnectLoopback(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    if (s >= 0) close(s);
    return -1;
}

// A port on which nothing listens (bound once, then released).
inline int ClosedPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

}  // namespace testnet
