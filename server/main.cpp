// sqlwebserver: the SQL web server that the module's remote mode talks to.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <pthread.h>

#include "server/SqlWebServer.h"

namespace {

const char* kUsage =
    "usage: sqlwebserver [--host ADDR] [--port N] [--log FILE] [--max-attachments N] [--idle-timeout S]\n"
    "                    [--max-body-mb N]\n"
    "\n"
    "Answers the module's remote mode over HTTP:\n"
    "  POST <base>/<program>/login  fields db, u, p       -> \"true\" or \"false\"\n"
    "  POST <base>/<program>/sql    fields z, db, u, p, q -> rows of a SELECT as a data packet\n"
    "       (XML, or binary compressed with zlib when z=true), \"OK\" for other statements,\n"
    "       the KVT.Net error page for any error.\n"
    "\n"
    "  --host ADDR           address to listen on (default 127.0.0.1)\n"
    "  --port N              port (default 8080; 0 picks a free one)\n"
    "  --log FILE            append the request log to FILE (default: standard error)\n"
    "  --max-attachments N   Firebird attachments kept open at most (default 32)\n"
    "  --idle-timeout S      seconds an unused attachment stays open (default 60)\n"
    "  --max-body-mb N       largest request body in MB (default 64)\n"
    "\n"
    "Prints \"listening on HOST:PORT\" once it accepts requests; stops cleanly on SIGTERM or SIGINT.\n";

bool ParseInt(const char* s, long lo, long hi, long& out) {
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (!*s || *end || v < lo || v > hi) return false;
    out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    vendrola::TServerOptions o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "sqlwebserver: %s needs a value\n%s", a.c_str(), kUsage);
                std::exit(2);
            }
            return argv[++i];
        };
        long n = 0;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--host") {
            o.Host = value();
        } else if (a == "--port") {
            if (!ParseInt(value(), 0, 65535, n)) { std::fprintf(stderr, "sqlwebserver: bad port\n"); return 2; }
            o.Port = static_cast<int>(n);
        } else if (a == "--log") {
            o.LogFile = value();
        } else if (a == "--max-attachments") {
            if (!ParseInt(value(), 1, 10000, n)) { std::fprintf(stderr, "sqlwebserver: bad --max-attachments\n"); return 2; }
            o.MaxAttachments = static_cast<size_t>(n);
        } else if (a == "--idle-timeout") {
            if (!ParseInt(value(), 0, 86400, n)) { std::fprintf(stderr, "sqlwebserver: bad --idle-timeout\n"); return 2; }
            o.IdleTimeout = std::chrono::seconds(n);
        } else if (a == "--max-body-mb") {
            if (!ParseInt(value(), 1, 4096, n)) { std::fprintf(stderr, "sqlwebserver: bad --max-body-mb\n"); return 2; }
            o.MaxBodyBytes = static_cast<size_t>(n) * 1024 * 1024;
        } else {
            std::fprintf(stderr, "sqlwebserver: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        }
    }

    // Signals go to one watcher thread; every other thread (the HTTP pool included) has them blocked.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGTERM);
    sigaddset(&sigs, SIGINT);
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        vendrola::TSqlWebServer server(o);
        int port = server.Bind();
        std::printf("listening on %s:%d\n", o.Host.c_str(), port);
        std::fflush(stdout);
        std::thread watcher([&] {
            int sig = 0;
            sigwait(&sigs, &sig);
            if (sig != 0) server.Stop();
        });
        server.Run();
        // Run also ends when the server fails; wake the watcher in that case.
        pthread_kill(watcher.native_handle(), SIGTERM);
        watcher.join();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sqlwebserver: %s\n", e.what());
        return 1;
    }
    return 0;
}
