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

#include "data/FormPost.h"
#include "data/RemoteExchange.h"
#include "platform/db/PacketCodec.h"
#include "platform/net/HttpClient.h"
#include "tests/data_remote/SqlWebServerProcess.h"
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

struct ClientTally {
    long Selects = 0, Updates = 0, HotUpdates = 0, HotConflicts = 0;
    std::vector<std::string> Failures;  // the first few
    long FailureCount = 0;
    void Fail(const std::string& what) {
        if (Failures.size() < 5) Failures.push_back(what);
        ++FailureCount;
    }
};

TEST(SqlWebServerLoadTest, ThirtyTwoClientsMixedSelectsAndUpdates) {
    const char* env = std::getenv("VENDROLA_LOAD_SECONDS");
    const double seconds = env && std::atof(env) > 0 ? std::atof(env) : 3.0;

    TempDatabase db(TempDatabase::Mode::Server);
    db.Exec("create table load_counter (id integer not null primary key, n integer default 0 not null)");
    db.Exec("create table load_item (id integer not null primary key, nome varchar(60), valor double precision)");
    db.Exec("execute block as declare i integer = 0; begin"
            " while (i <= " + std::to_string(kClients) + ") do begin"
            " insert into load_counter (id, n) values (:i, 0); i = i + 1; end end");
    db.Exec("execute block as declare i integer = 1; begin"
            " while (i <= " + std::to_string(kItems) + ") do begin"
            " insert into load_item values (:i, 'Item ' || :i || ' ação', :i * 1.25); i = i + 1; end end");
    db.Detach();

    // One log line per request would drown the test's output.
    SqlWebServerProcess web({"--max-attachments", "32", "--log", "/dev/null"});
    const std::string url = web.BaseURL() + "/ikvtwebserver.dll/sql";
    auto fields = [&](bool z, const std::string& q) {
        return TFormFields{{"z", z ? "true" : "false"}, {"db", db.DatabaseName()},
                           {"u", db.User()}, {"p", db.Password()}, {"q", q}};
    };

    // Warm-up: every client's first request opens the pool's attachments; memory is measured
    // from there on.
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
    const long rssStart = RssKb(web.Pid());
    const auto t0 = std::chrono::steady_clock::now();
    warm = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& th : threads) th.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const long rssEnd = RssKb(web.Pid());

    ClientTally all;
    for (const ClientTally& t : tally) {
        all.Selects += t.Selects;
        all.Updates += t.Updates;
        all.HotUpdates += t.HotUpdates;
        all.HotConflicts += t.HotConflicts;
        all.FailureCount += t.FailureCount;
        for (const auto& f : t.Failures)
            if (all.Failures.size() < 10) all.Failures.push_back(f);
    }
    const long requests = all.Selects + all.Updates + all.HotUpdates + all.HotConflicts;
    std::printf("load: %d clients, %.1f s: %ld requests (%.0f/s): %ld selects, %ld updates, "
                "%ld shared-row updates (%ld refused as concurrent); server RSS %ld kB -> %ld kB\n",
                kClients, elapsed, requests, requests / elapsed, all.Selects, all.Updates,
                all.HotUpdates, all.HotConflicts, rssStart, rssEnd);
    testing::Test::RecordProperty("requests_per_second", static_cast<int>(requests / elapsed));

    EXPECT_EQ(all.FailureCount, 0) << [&] {
        std::string s;
        for (const auto& f : all.Failures) s += "\n  " + f;
        return s;
    }();
    EXPECT_GT(all.Updates, 0);
    EXPECT_GT(all.Selects, 0);

    // Every "OK" is in the table, and nothing else is.
    for (int i = 0; i < kClients; ++i) {
        EXPECT_EQ(db.Int("select n from load_counter where id = " + std::to_string(i + 1)),
                  tally[static_cast<size_t>(i)].Updates) << "client " << i;
    }
    EXPECT_EQ(db.Int("select n from load_counter where id = " + std::to_string(kHotRow)), all.HotUpdates);
    db.Detach();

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

}  // namespace
