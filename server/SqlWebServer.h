// The SQL web server of remote mode: POST <base>/<program>/login and POST <base>/<program>/sql,
// statements run on Firebird through pooled attachments.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "server/AttachmentPool.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace vendrola {

struct TServerOptions {
    std::string Host = "127.0.0.1";
    int Port = 8080;  // 0: any free port
    std::string LogFile;  // empty: the log goes to stderr
    size_t MaxBodyBytes = 64u * 1024 * 1024;
    size_t MaxAttachments = 32;
    std::chrono::milliseconds IdleTimeout{std::chrono::seconds(60)};
};

class TSqlWebServer {
public:
    explicit TSqlWebServer(TServerOptions o);
    ~TSqlWebServer();
    TSqlWebServer(const TSqlWebServer&) = delete;
    TSqlWebServer& operator=(const TSqlWebServer&) = delete;

    // Binds the listening socket; returns the port. std::runtime_error when it cannot.
    int Bind();
    // Serves until Stop (from any thread or a signal watcher).
    void Run();
    void Stop();

    TAttachmentPool& Pool() { return *FPool; }
    void Log(const std::string& line);

private:
    void HandleLogin(const httplib::Request& req, httplib::Response& res);
    void HandleSql(const httplib::Request& req, httplib::Response& res);

    TServerOptions FOptions;
    std::unique_ptr<TAttachmentPool> FPool;
    std::unique_ptr<httplib::Server> FHttp;
    std::mutex FLogLock;
    std::FILE* FLogFile = nullptr;
};

}  // namespace vendrola
