// sqlwebserver under load: 32 clients on loopback, each posting the module's own form requests
// (XML and compressed SELECTs, UPDATEs) as fast as answers come, for a bounded time
// (VENDROLA_LOAD_SECONDS, default 3). No request may fail, no UPDATE that was answered "OK" may
// be lost, and the server's memory must stay flat. Throughput and memory are printed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "data/FormPost.h"
#include "data/RemoteExchange.h"
#include "platform/db/PacketCodec.h"
#include "platform/net/HttpClient.h"
#include "tests/data_remote/SqlWebServerProcess.h"
#include "tests/net/LoopbackServers.h"
#include "tests/support/TempDatabase.h"

using namespace vendrola;
using vendrola::test::SqlWebServerProcess;
using vendrola::test::TempDatabase;

namespace {

constexpr int kClients = 32;
constexpr int kItems = 400;
// Every client updates its own counter row; all of them also update one shared row, where
// Firebird's concurrency control may refuse an update (the conflict comes back as an error page
// and is counted apart: refused, not lost).
constexpr int kHotRow = 0;

// Resident memory of a process, from /proc (kB).
long RssKb(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// The configuration the README gives, on the test's own port and folder.
std::string NginxConfig(int port, const std::vector<int>& servers, const std::string& dir) {
    std::string up;
    for (int p : servers) up += "        server 127.0.0.1:" + std::to_string(p) + ";\n";
    return "daemon off;\nworker_processes 1;\npid " + dir + "/nginx.pid;\n"
           "events { worker_connections 1024; }\n"
           "http {\n"
           "    access_log off;\n"
           "    client_body_temp_path " + dir + "/body;\n    proxy_temp_path " + dir + "/proxy;\n"
           "    fastcgi_temp_path " + dir + "/fastcgi;\n    uwsgi_temp_path " + dir + "/uwsgi;\n"
           "    scgi_temp_path " + dir + "/scgi;\n"
           "    upstream sqlwebserver {\n" + up +
           "        keepalive 32;\n"
           "        keepalive_timeout 5s;\n"
           "    }\n"
           "    server {\n"
           "        listen 127.0.0.1:" + std::to_string(port) + ";\n"
           "        client_max_body_size 64m;\n"
           "        location / {\n"
           "            proxy_pass http://sqlwebserver;\n"
           "            proxy_http_version 1.1;\n"
           "            proxy_set_header Connection \"\";\n"
           "            proxy_read_timeout 120s;\n"
           "        }\n"
           "    }\n"
           "}\n";
}

struct ClientTally {
    long Selects = 0, Updates = 0, HotUpdates = 0, HotConflicts = 0;
    std::vector<std::string> Failures;  // the first few
    long FailureCount = 0;
    void Fail(const std::string& what) {
        if (Failures.size() < 5) Failures.push_back(what);
        ++FailureCount;
    }
};

double LoadSeconds() {
    const char* env = std::getenv("VENDROLA_LOAD_SECONDS");
    return env && std::atof(env) > 0 ? std::atof(env) : 3.0;
}

// The tables the clients work on, in a database of the local Firebird server.
void FillLoadTables(TempDatabase& db) {
    db.Exec("create table load_counter (id integer not null primary key, n integer default 0 not null)");
    db.Exec("create table load_item (id integer not null primary key, nome varchar(60), valor double precision)");
    db.Exec("execute block as declare i integer = 0; begin"
            " while (i <= " + std::to_string(kClients) + ") do begin"
            " insert into load_counter (id, n) values (:i, 0); i = i + 1; end end");
    db.Exec("execute block as declare i integer = 1; begin"
            " while (i <= " + std::to_string(kItems) + ") do begin"
            " insert into load_item values (:i, 'Item ' || :i || ' ação', :i * 1.25); i = i + 1; end end");
    db.Detach();
}

struct LoadRun {
    std::vector<ClientTally> PerClient;
    ClientTally All;
    long Requests = 0;
    double Elapsed = 0;
};

// kClients clients posting to url for `seconds` after a warm-up in which each made one request;
// onWarm runs between the warm-up and the measured time.
LoadRun RunClients(const std::string& url, const TempDatabase& db, double seconds, const std::function<void()>& onWarm) {
    auto fields = [&](bool z, const std::string& q) {
        return TFormFields{{"z", z ? "true" : "false"}, {"db", db.DatabaseName()},
                           {"u", db.User()}, {"p", db.Password()}, {"q", q}};
    };
    std::vector<ClientTally> tally(kClients);
    std::atomic<bool> warm{false}, stop{false};
    std::atomic<int> warmed{0};
    auto client = [&](int id) {
        ClientTally& t = tally[static_cast<size_t>(id)];
        vcl::THttpClient http;
        http.ReadTimeout = 30000;
        std::mt19937 rng(static_cast<unsigned>(id) * 7919u);
        bool first = true;
        while (!stop) {
            const int kind = static_cast<int>(rng() % 10);
            try {
                if (kind < 3) {
                    const int from = static_cast<int>(rng() % (kItems - 20)) + 1;
                    std::string q = "select * from load_item where id between " + std::to_string(from) +
                                    " and " + std::to_string(from + 19);
                    const bool z = kind == 0;
                    std::string body = PostForm(http, url, fields(z, q));
                    vcl::TDataPacket p = z ? vcl::PacketFromBinary(InflateZlib(body)) : vcl::PacketFromXml(body);
                    if (p.RowCount() != 20 || p.FieldCount() != 3)
                        t.Fail("select gave " + std::to_string(p.RowCount()) + " rows");
                    ++t.Selects;
                } else if (kind < 5) {
                    std::string body = PostForm(http, url, fields(kind == 3, "select n from load_counter where id = " +
                                                                                 std::to_string(id + 1)));
                    vcl::TDataPacket p = kind == 3 ? vcl::PacketFromBinary(InflateZlib(body)) : vcl::PacketFromXml(body);
                    if (p.RowCount() != 1) t.Fail("counter select gave " + std::to_string(p.RowCount()) + " rows");
                    ++t.Selects;
                } else if (kind < 9) {
                    std::string body = PostForm(http, url, fields(false, "update load_counter set n = n + 1 where id = " +
                                                                             std::to_string(id + 1)));
                    if (body != "OK") t.Fail("update answered: " + body.substr(0, 300));
                    else ++t.Updates;
                } else {
                    std::string body = PostForm(http, url, fields(false, "update load_counter set n = n + 1 where id = " +
                                                                             std::to_string(kHotRow)));
                    if (body == "OK") ++t.HotUpdates;
                    else if (IsServerErrorPage(body) && ExtractServerMessage(body).find("concurrent") != std::string::npos)
                        ++t.HotConflicts;
                    else t.Fail("hot update answered: " + body.substr(0, 300));
                }
            } catch (const std::exception& e) {
                t.Fail(e.what());
            }
            if (first) {
                first = false;
                ++warmed;
                while (!warm && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    };

    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) threads.emplace_back(client, i);
    while (warmed < kClients) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    onWarm();
    const auto t0 = std::chrono::steady_clock::now();
    warm = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& th : threads) th.join();
    LoadRun run;
    run.Elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    ClientTally& all = run.All;
    for (const ClientTally& t : tally) {
        all.Selects += t.Selects;
        all.Updates += t.Updates;
        all.HotUpdates += t.HotUpdates;
        all.HotConflicts += t.HotConflicts;
        all.FailureCount += t.FailureCount;
        for (const auto& f : t.Failures)
            if (all.Failures.size() < 10) all.Failures.push_back(f);
    }
    run.Requests = all.Selects + all.Updates + all.HotUpdates + all.HotConflicts;
    run.PerClient = std::move(tally);
    return run;
}

// No failed request, and every "OK" is in the table, and nothing else is.
void ExpectNothingLost(const LoadRun& run, TempDatabase& db) {
    EXPECT_EQ(run.All.FailureCount, 0) << [&] {
        std::string s;
        for (const auto& f : run.All.Failures) s += "\n  " + f;
        return s;
    }();
    EXPECT_GT(run.All.Updates, 0);
    EXPECT_GT(run.All.Selects, 0);
    for (int i = 0; i < kClients; ++i) {
        EXPECT_EQ(db.Int("select n from load_counter where id = " + std::to_string(i + 1)),
                  run.PerClient[static_cast<size_t>(i)].Updates) << "client " << i;
    }
    EXPECT_EQ(db.Int("select n from load_counter where id = " + std::to_string(kHotRow)), run.All.HotUpdates);
    db.Detach();
}

TEST(SqlWebServerLoadTest, ThirtyTwoClientsMixedSelectsAndUpdates) {
    TempDatabase db(TempDatabase::Mode::Server);
    FillLoadTables(db);
    // One log line per request would drown the test's output.
    SqlWebServerProcess web({db.DatabaseName()}, {"--max-attachments", "32", "--log", "/dev/null"});
    long rssStart = 0;
    // Memory is measured from the warm-up on: every client's first request opened the pool's attachments.
    LoadRun run = RunClients(web.BaseURL() + "/ikvtwebserver.dll/sql", db, LoadSeconds(),
                             [&] { rssStart = RssKb(web.Pid()); });
    const long rssEnd = RssKb(web.Pid());
    const ClientTally& all = run.All;
    std::printf("load: %d clients, %.1f s: %ld requests (%.0f/s): %ld selects, %ld updates, "
                "%ld shared-row updates (%ld refused as concurrent); server RSS %ld kB -> %ld kB\n",
                kClients, run.Elapsed, run.Requests, run.Requests / run.Elapsed, all.Selects, all.Updates,
                all.HotUpdates, all.HotConflicts, rssStart, rssEnd);
    testing::Test::RecordProperty("requests_per_second", static_cast<int>(run.Requests / run.Elapsed));
    ExpectNothingLost(run, db);

    // Flat: what the server holds after the warm-up does not grow with the requests served.
    // Built with AddressSanitizer, freed memory sits in its quarantine, so RSS says nothing
    // there; its leak check at the server's exit (a non-zero status) does instead.
    ASSERT_GT(rssStart, 0);
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LT(rssEnd - rssStart, std::max(32L * 1024, rssStart / 4))
        << "server RSS " << rssStart << " kB -> " << rssEnd << " kB";
#endif
    EXPECT_EQ(web.Stop(), 0);
}

// nginx from Debian, started with a configuration of the test's own.
class Nginx {
public:
    Nginx(const std::string& dir, const std::string& conf) : FDir(dir) {
        std::ofstream(dir + "/nginx.conf") << conf;
        FPid = fork();
        if (FPid == 0) {
            execl(kNginx, kNginx, "-q", "-p", (dir + "/").c_str(), "-e", (dir + "/error.log").c_str(), "-c",
                  (dir + "/nginx.conf").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Nginx() {
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            waitpid(FPid, nullptr, 0);
        }
    }
    std::string ErrorLog() const {
        std::ifstream f(FDir + "/error.log");
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    static constexpr const char* kNginx = "/usr/sbin/nginx";

private:
    std::string FDir;
    pid_t FPid = -1;
};

bool Answers(int port) {
    int s = testnet::ConnectLoopback(port);
    if (s >= 0) close(s);
    return s >= 0;
}

long Lines(const std::string& path, const std::string& containing) {
    std::ifstream f(path);
    long n = 0;
    for (std::string line; std::getline(f, line);) n += line.find(containing) != std::string::npos;
    return n;
}

// The server keeps no state between requests: two instances behind a standard load balancer
// serve the same clients as one.
TEST(SqlWebServerLoadTest, ThirtyTwoClientsThroughNginxInFrontOfTwoServers) {
    ASSERT_EQ(access(Nginx::kNginx, X_OK), 0) << "nginx is missing: scripts/setup installs nginx-light";
    TempDatabase db(TempDatabase::Mode::Server);
    FillLoadTables(db);
    const std::string dir = vendrola::test::SharedTempDir();
    SqlWebServerProcess a({db.DatabaseName()}, {"--max-attachments", "16", "--log", dir + "/a.log"});
    SqlWebServerProcess b({db.DatabaseName()}, {"--max-attachments", "16", "--log", dir + "/b.log"});
    const int port = testnet::ClosedPort();
    std::string conf = NginxConfig(port, {a.Port(), b.Port()}, dir);
    double seconds = LoadSeconds();
    LoadRun run;
    {
        Nginx nginx(dir, conf);
        for (int i = 0; i < 200 && !Answers(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_TRUE(Answers(port)) << nginx.ErrorLog();
        run = RunClients("http://127.0.0.1:" + std::to_string(port) + "/ikvtwebserver.dll/sql", db, seconds, [] {});
        EXPECT_EQ(nginx.ErrorLog().find("[error]"), std::string::npos) << nginx.ErrorLog();
    }
    EXPECT_EQ(a.Stop(), 0);
    EXPECT_EQ(b.Stop(), 0);
    const long servedA = Lines(dir + "/a.log", "/ikvtwebserver.dll/sql"), servedB = Lines(dir + "/b.log", "/ikvtwebserver.dll/sql");
    std::printf("through nginx: %d clients, %.1f s: %ld requests (%.0f/s), %ld shared-row updates refused as "
                "concurrent; instance A answered %ld, instance B %ld\n",
                kClients, run.Elapsed, run.Requests, run.Requests / run.Elapsed, run.All.HotConflicts, servedA, servedB);
    ExpectNothingLost(run, db);
    EXPECT_GT(servedA, 0);
    EXPECT_GT(servedB, 0);
    std::filesystem::remove_all(dir);
}

}  // namespace
