// The SQL web server of remote mode: POST <base>/<program>/login and POST <base>/<program>/sql,
// statements run on Firebird through pooled attachments, only on the databases it was started
// with and only for credentials that were checked.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "server/AttachmentPool.h"
#include "server/ClientLimits.h"
#include "server/FirebirdConfig.h"
#include "server/HttpServer.h"
#include "server/LogText.h"

namespace vendrola {

struct TServerOptions {
    std::string Host = "127.0.0.1";
    int Port = 8080;  // 0: any free port
    std::string LogFile;  // empty: the log goes to stderr
    size_t MaxBodyBytes = 64u * 1024 * 1024;
    size_t MaxAttachments = 32;
    // Statements other than SELECT running at once on one database. Firebird with forced writes
    // slows down sharply when three or more transactions insert into one table together (their
    // commits write the pages they share again and again), so more waits here rather than there.
    size_t MaxWriters = 2;
    // A compressed SELECT of at least this many rows (counted first, in its snapshot) is sent as
    // its rows are fetched, without a Content-Length; 0: never.
    size_t StreamRows = 20000;
    // How long a statement waits for its turn before it is answered "Servidor ocupado".
    std::chrono::milliseconds WriterWait{std::chrono::seconds(60)};
    std::chrono::milliseconds IdleTimeout{std::chrono::seconds(60)};
    std::chrono::milliseconds MaxAttachmentAge{std::chrono::seconds(60)};
    // Wrong logins from one address: the wait after the first ones, doubled up to the bound.
    std::chrono::milliseconds LoginDelay{1000}, LoginDelayMax{60000};
    std::chrono::milliseconds HeaderTimeout{std::chrono::seconds(10)};
    // The databases served, as a request's db must name them (byte for byte).
    std::vector<std::string> Databases;
    // The credentials a request must bring for an embedded database (the engine checks none).
    std::string EmbeddedUser, EmbeddedPassword;
};

// A Firebird connection string that goes through a server ("host:path", "host/port:path",
// "inet://host/path"): a ":" with no "/" before it. Anything else opens the file in-process.
bool IsServerDatabase(std::string_view name);


class TSqlWebServer {
public:
    // std::invalid_argument when no database is listed, or an embedded one without credentials.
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
    // The Firebird configuration folder of this process (removed with the server).
    const std::string& FirebirdDir() const { return FFirebird->Dir(); }
    // One line, timestamped; the text is Windows-1252, the file UTF-8.
    void Log(const std::string& line);

private:
    THttpAnswer Handle(const THttpRequest& req);
    THttpAnswer HandleLogin(const THttpRequest& req);
    THttpAnswer HandleSql(const THttpRequest& req);
    THttpAnswer StatusAnswer(int status) const;
    void LogRequest(const THttpRequest& req, const THttpAnswer& a, size_t size, const std::string& outcome);
    // The index of db among the databases served, or -1.
    int Served(const std::string& db) const;
    void LogLine(const std::string& line);
    bool EmbeddedCredentialsMatch(const std::string& user, const std::string& password) const;

    // Turns to write on each served database: at most MaxWriters at once.
    class TWriterTurns {
    public:
        TWriterTurns(size_t databases, size_t writers) : FRunning(databases), FWriters(writers) {}
        // False when no turn came within wait.
        bool Take(size_t db, std::chrono::milliseconds wait);
        void Give(size_t db);

    private:
        std::mutex FLock;
        std::condition_variable FFreed;
        std::vector<size_t> FRunning;
        size_t FWriters;
    };

    TServerOptions FOptions;
    std::unique_ptr<TWriterTurns> FWriterTurns;
    std::unique_ptr<TFirebirdConfig> FFirebird;
    // What each served database is attached by (the alias of an embedded file), and with what
    // configuration.
    std::vector<std::string> FAttachNames, FAttachConfigs;
    TLoginBrake FBrake;
    TLogLimiter FLogLimit;
    std::unique_ptr<TAttachmentPool> FPool;
    std::unique_ptr<THttpServer> FHttp;
    std::mutex FLogLock;
    std::FILE* FLogFile = nullptr;
};

}  // namespace vendrola
