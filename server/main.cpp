// sqlwebserver: the SQL web server that the module's remote mode talks to.
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <ibase.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include "VendrolaVersion.h"
#include "server/SqlWebServer.h"

namespace {

// Printed to stdout for --help, and to stderr after the error line when an option is unknown or
// lacks its value. The defaults quoted here are plain text: the 30 seconds of --stop-timeout
// repeat the initial value of stopTimeout in main, so a change there has to be made here too.
const char* kUsage =
    "usage: sqlwebserver --database D [--database D2 ...] [--host ADDR] [--port N] [--log FILE]\n"
    "                    [--max-attachments N] [--writers N] [--stream-rows N]\n"
    "                    [--idle-timeout S] [--max-attachment-age S]\n"
    "                    [--max-body-mb N] [--header-timeout S] [--stop-timeout S]\n"
    "                    [--login-delay-ms N] [--login-delay-max-ms N]\n"
    "\n"
    "Answers the module's remote mode over HTTP:\n"
    "  POST <base>/<program>/login  fields db, u, p       -> \"true\" or \"false\"\n"
    "  POST <base>/<program>/sql    fields z, db, u, p, q -> rows of a SELECT as a data packet\n"
    "       (XML, or binary compressed with zlib when z=true), \"OK\" for other statements,\n"
    "       the KVT.Net error page for any error.\n"
    "\n"
    "  --database D          a database served: a file path (embedded) or host:path (through a\n"
    "                        Firebird server); repeat for more. Required. A request's db must be\n"
    "                        one of them, byte for byte.\n"
    "  --host ADDR           address to listen on (default 127.0.0.1)\n"
    "  --port N              port (default 8080; 0 picks a free one)\n"
    "  --log FILE            append the request log to FILE, made with mode 0600 (default:\n"
    "                        standard error)\n"
    "  --max-attachments N   Firebird attachments kept open at most (default 32)\n"
    "  --writers N           statements other than SELECT run at most N at a time on one\n"
    "                        database; the others wait for their turn (default 2)\n"
    "  --stream-rows N       a compressed SELECT of N rows or more (counted first) is sent as\n"
    "                        its rows are fetched, ended by the connection's end (default\n"
    "                        20000; 0: never)\n"
    "  --idle-timeout S      seconds an unused attachment stays open (default 60)\n"
    "  --max-attachment-age S  seconds an attachment is reused at most, so that a changed\n"
    "                        password or a dropped user stops working (default 60)\n"
    "  --max-body-mb N       largest request body in MB (default 64)\n"
    "  --header-timeout S    seconds a request's header may take to arrive, in all (default 10)\n"
    "  --stop-timeout S      seconds SIGTERM/SIGINT waits for requests under way and Firebird's\n"
    "                        shutdown before the process ends anyway (default 30)\n"
    "  --login-delay-ms N    after 3 wrong logins in a row from one address, its next request\n"
    "                        waits N ms, doubling with each further one (default 1000)\n"
    "  --login-delay-max-ms N  the longest such wait (default 60000); a right login ends it\n"
    "  --version             print the version and exit\n"
    "\n"
    "Through a Firebird server, Firebird checks each request's user and password. An embedded file\n"
    "checks none, so requests for one must bring the user and password given in the environment\n"
    "variables SQLWEBSERVER_USER and SQLWEBSERVER_PASSWORD (never on the command line). Its\n"
    "embedded engine runs on a configuration of the server's own, which lets statements open no\n"
    "other database than the listed ones (see the README).\n"
    "\n"
    "Prints \"listening on HOST:PORT\" once it accepts requests; stops cleanly on SIGTERM or SIGINT.\n";

// Accepts s only when strtol consumes all of it and the value lies in lo..hi; out is written on
// success alone. "80" gives 80, "80x" leaves end on the x and fails, and "" is caught by the !*s
// test, since strtol would report 0 for it. A number too large for long comes back as LONG_MAX,
// which is above every hi passed in this program's options, so the range test rejects it without a
// look at errno.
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
    std::chrono::seconds stopTimeout{30};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument and moves i onto it, so the loop's ++i then steps past it; call
        // it once per option. A following option name is taken as the value all the same: after
        // --log, "--port" becomes the file name. With nothing left it ends the process with code
        // 2, so callers never get null.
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
        } else if (a == "--version") {
            std::printf("sqlwebserver %s\n", VENDROLA_VERSION);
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
        } else if (a == "--stream-rows") {
            if (!ParseInt(value(), 0, 2000000000, n)) { std::fprintf(stderr, "sqlwebserver: bad --stream-rows\n"); return 2; }
            o.StreamRows = static_cast<size_t>(n);
        } else if (a == "--writers") {
            if (!ParseInt(value(), 1, 256, n)) { std::fprintf(stderr, "sqlwebserver: bad --writers\n"); return 2; }
            o.MaxWriters = static_cast<size_t>(n);
        } else if (a == "--idle-timeout") {
            if (!ParseInt(value(), 0, 86400, n)) { std::fprintf(stderr, "sqlwebserver: bad --idle-timeout\n"); return 2; }
            o.IdleTimeout = std::chrono::seconds(n);
        } else if (a == "--database") {
            const char* d = value();
            if (!*d) { std::fprintf(stderr, "sqlwebserver: --database needs a name\n"); return 2; }
            // Each --database adds a name, whereas repeating another option that takes a value
            // overwrites the earlier one.
            o.Databases.emplace_back(d);
        } else if (a == "--header-timeout") {
            if (!ParseInt(value(), 1, 3600, n)) { std::fprintf(stderr, "sqlwebserver: bad --header-timeout\n"); return 2; }
            o.HeaderTimeout = std::chrono::seconds(n);
        } else if (a == "--max-attachment-age") {
            if (!ParseInt(value(), 1, 86400, n)) { std::fprintf(stderr, "sqlwebserver: bad --max-attachment-age\n"); return 2; }
            o.MaxAttachmentAge = std::chrono::seconds(n);
        } else if (a == "--stop-timeout") {
            if (!ParseInt(value(), 1, 3600, n)) { std::fprintf(stderr, "sqlwebserver: bad --stop-timeout\n"); return 2; }
            stopTimeout = std::chrono::seconds(n);
        } else if (a == "--login-delay-ms") {
            if (!ParseInt(value(), 1, 3600000, n)) { std::fprintf(stderr, "sqlwebserver: bad --login-delay-ms\n"); return 2; }
            o.LoginDelay = std::chrono::milliseconds(n);
        } else if (a == "--login-delay-max-ms") {
            if (!ParseInt(value(), 1, 3600000, n)) { std::fprintf(stderr, "sqlwebserver: bad --login-delay-max-ms\n"); return 2; }
            o.LoginDelayMax = std::chrono::milliseconds(n);
        } else if (a == "--max-body-mb") {
            if (!ParseInt(value(), 1, 4096, n)) { std::fprintf(stderr, "sqlwebserver: bad --max-body-mb\n"); return 2; }
            // Widened to size_t before multiplying: 64 gives 67108864 bytes, and the limit of 4096
            // gives 4294967296, one more than 32 bits can hold.
            o.MaxBodyBytes = static_cast<size_t>(n) * 1024 * 1024;
        } else {
            std::fprintf(stderr, "sqlwebserver: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        }
    }

    if (const char* v = std::getenv("SQLWEBSERVER_USER")) o.EmbeddedUser = v;
    if (const char* v = std::getenv("SQLWEBSERVER_PASSWORD")) o.EmbeddedPassword = v;

    // Every idle or slow client holds a descriptor: take all the system allows.
    rlimit fds{};
    // Raises the soft limit to the hard one, which needs no privilege. A failure is ignored and
    // the server runs with the limit it had.
    if (getrlimit(RLIMIT_NOFILE, &fds) == 0 && fds.rlim_cur < fds.rlim_max) {
        fds.rlim_cur = fds.rlim_max;
        setrlimit(RLIMIT_NOFILE, &fds);
    }

    // Signals go to one watcher thread; every other thread (the HTTP pool included) has them blocked.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGTERM);
    sigaddset(&sigs, SIGINT);
    // Must come before any thread is made: a new thread inherits its creator's mask, and sigwait
    // needs the signals blocked, as otherwise their default action would end the process without
    // closing anything.
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
    // A write to a connection the client has closed then fails with EPIPE instead of killing the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    // Set before: once the server ends, it closes its attachments and shuts Firebird down, which
    // must end within the stop deadline too.
    std::mutex doneLock;
    std::condition_variable doneCv;
    bool done = false;
    int rc = 0;
    {
        // Held by pointer so that it can be destroyed explicitly below, before Firebird is shut
        // down and done is set.
        std::unique_ptr<vendrola::TSqlWebServer> made;
        try {
            made = std::make_unique<vendrola::TSqlWebServer>(o);
        } catch (const std::invalid_argument& e) {
            std::fprintf(stderr, "sqlwebserver: %s\n", e.what());
            return 2;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "sqlwebserver: %s\n", e.what());
            return 1;
        }
        vendrola::TSqlWebServer& server = *made;
        // The watcher: on SIGTERM/SIGINT it stops the server, then gives it stopTimeout to end.
        // A stop that hangs (in Firebird, say) ends the process, which releases every lock it
        // holds (Firebird's fb_init lock among them), instead of spinning with them held.
        std::thread watcher([&] {
            int sig = 0;
            sigwait(&sigs, &sig);
            std::unique_lock<std::mutex> g(doneLock);
            // done is already true when the wake-up came from main's own pthread_kill; nothing is
            // left to stop then.
            if (done) return;
            // Released while Stop() runs, since main needs doneLock to set done.
            g.unlock();
            server.Stop();
            g.lock();
            // The time starts when Stop() has returned. The predicate is tested before waiting, so
            // a shutdown that finished during Stop() passes at once, and a spurious wake-up does
            // not end the wait. False means the time ran out with done still false.
            if (!doneCv.wait_for(g, stopTimeout, [&] { return done; })) {
                std::fprintf(stderr, "sqlwebserver: not stopped within %lld s, ending now\n",
                             static_cast<long long>(stopTimeout.count()));
                std::fflush(stderr);
                std::error_code ec;
                std::filesystem::remove_all(server.FirebirdDir(), ec);
                // Skips destructors and exit handlers, which could block on the same hang; code 3
                // tells this end apart from 1 and 2.
                _exit(3);
            }
        });
        try {
            int port = server.Bind();
            std::printf("listening on %s:%d\n", o.Host.c_str(), port);
            // stdout is fully buffered when it is a pipe or a file, so without the flush a program
            // waiting for this line would not see it while the server runs.
            std::fflush(stdout);
            server.Run();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "sqlwebserver: %s\n", e.what());
            // Falls through to the same teardown as a normal end, so attachments and Firebird are
            // closed here too.
            rc = 1;
        }
        // Attachments go first, then Firebird itself; fb_shutdown takes milliseconds, so 30 s is
        // passed as 30000.
        made.reset();  // closes the attachments
        // Firebird's own threads end here, not in the exit handlers.
        fb_shutdown(static_cast<unsigned>(stopTimeout.count()) * 1000u, fb_shutrsn_app_stopped);
        {
            // Setting done under the lock keeps the change from falling between the watcher's test
            // and its wait, where the notification would be lost.
            std::lock_guard<std::mutex> g(doneLock);
            done = true;
        }
        doneCv.notify_all();
        // When no signal came (the server failed), wake the watcher; it sees done and returns.
        pthread_kill(watcher.native_handle(), SIGTERM);
        // If a signal had already come, the watcher is past sigwait and the SIGTERM just sent
        // stays pending, because the thread has it blocked. The join must come before doneLock and
        // doneCv go out of scope, as the watcher uses both.
        watcher.join();
    }
    return rc;
}
