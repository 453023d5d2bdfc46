/*
 * Serves loopback connections one at a time on a background thread: reads one request from each,
 * then hands the socket to the handler, which writes the answer itself. The port is bound and
 * listening before the thread starts, so clients can connect once the constructor returns. While a
 * handler runs, later connections wait in the listen backlog.
 */
#include "tests/faults/RawHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace vendrola::test {

RawHttpServer::RawHttpServer(Handler handler) : FHandler(std::move(handler)) {
    FListen = socket(AF_INET, SOCK_STREAM, 0);
    if (FListen < 0) throw std::runtime_error("socket failed");
    int one = 1;
    setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one; getsockname below reads it back.
    a.sin_port = 0;
    if (bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(FListen, 16) != 0)
        throw std::runtime_error("bind/listen failed");
    socklen_t len = sizeof a;
    getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    FThread = std::thread([this] { Run(); });
}

RawHttpServer::~RawHttpServer() {
    // Set before the join, since Run tests it between connections; poll's 100 ms limit bounds an
    // idle wait.
    FStop = true;
    shutdown(FListen, SHUT_RDWR);
    if (FThread.joinable()) FThread.join();
    close(FListen);
}

bool RawHttpServer::WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would
        // end the process.
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void RawHttpServer::Reset(int& fd) {
    // Linger on with zero seconds makes close send a reset and drop unsent data.
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(fd);
    // Tells Run not to close the descriptor again.
    fd = -1;
}

void RawHttpServer::Run() {
    while (!FStop) {
        pollfd p{FListen, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        int fd = accept(FListen, nullptr, nullptr);
        if (fd < 0) continue;
        // The request: headers, then as many body bytes as Content-Length says.
        std::string req;
        char buf[65536];
        size_t need = std::string::npos;
        while (need == std::string::npos || req.size() < need) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            req.append(buf, static_cast<size_t>(n));
            size_t end = req.find("\r\n\r\n");
            if (need == std::string::npos && end != std::string::npos) {
                size_t cl = req.find("Content-Length:");
                if (cl == std::string::npos) cl = req.find("content-length:");
                // A match past the header end belongs to the body and counts as no length.
                size_t body = cl == std::string::npos || cl > end
                                  ? 0
                                  : static_cast<size_t>(std::atol(req.c_str() + cl + 15));
                // With the blank line found at 60 and a length of 10, need is 74.
                need = end + 4 + body;
            }
        }
        ++FRequests;
        FHandler(fd, req);
        if (fd >= 0) close(fd);
    }
}

}  // namespace vendrola::test
