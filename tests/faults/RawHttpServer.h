// A loopback TCP server that answers HTTP requests with whatever bytes a test writes on the
// socket: truncated bodies, broken status lines, resets, silence. cpp-httplib cannot give such
// answers, which is the point.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace vendrola::test {

class RawHttpServer {
public:
    // Called on the server's thread once the request (headers and body) is read, with the
    // connected socket and the request; the connection is closed after it returns, unless the
    // handler closed it itself (then it returns -1 in fd).
    using Handler = std::function<void(int& fd, const std::string& request)>;

    explicit RawHttpServer(Handler handler);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    int Port() const { return FPort; }
    std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(FPort); }
    int Requests() const { return FRequests; }

    // Writes all of bytes (false when the peer went away).
    static bool WriteAll(int fd, const std::string& bytes);
    // Closes with a TCP reset instead of an orderly end.
    static void Reset(int& fd);

private:
    void Run();

    Handler FHandler;
    int FListen = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::atomic<int> FRequests{0};
    std::thread FThread;
};

}  // namespace vendrola::test
