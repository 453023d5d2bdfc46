// sqlwebserver against clients that hold connections without finishing a request: idle ones,
// "slowloris" ones (a header byte every 5 s), an over-limit declared body, a slow header past
// its deadline, and keep-alive. Answer times are printed; the only bounds are generous ones that
// tell "answered" from "stalled".
#include <gtest/gtest.h>

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "data/FormPost.h"
#include "platform/db/PacketCodec.h"
#include "platform/net/HttpClient.h"
#include "tests/data_remote/SqlWebServerProcess.h"
#include "tests/net/LoopbackServers.h"
#include "tests/support/TempDatabase.h"

using namespace vendrola;
using vendrola::test::SqlWebServerProcess;
using vendrola::test::TempDatabase;
using Clock = std::chrono::steady_clock;

namespace {

// What arrives on s within ms (until the peer closes); "closed" tells whether it did.
std::string ReadFor(int s, int ms, bool* closed = nullptr) {
    std::string got;
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    if (closed) *closed = false;
    for (;;) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        pollfd p{s, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) return got;
        char buf[4096];
        ssize_t n = recv(s, buf, sizeof buf, 0);
        if (n <= 0) {
            if (closed) *closed = true;
            return got;
        }
        got.append(buf, static_cast<size_t>(n));
    }
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

class SlowClientsTest : public ::testing::Test {
protected:
    void SetUp() override { db.Detach(); }
    TempDatabase db{TempDatabase::Mode::Server};
    TFormFields Select() const {
        return {{"z", "false"}, {"db", db.DatabaseName()}, {"u", db.User()}, {"p", db.Password()},
                {"q", "select 1 from rdb$database"}};
    }
};

}  // namespace

TEST_F(SlowClientsTest, ANormalRequestIsAnsweredWhileIdleAndSlowlorisConnectionsAreHeld) {
    SqlWebServerProcess web({db.DatabaseName()}, {"--log", "/dev/null"});
    const std::string url = web.BaseURL() + "/ikvtwebserver.dll/sql";
    std::vector<int> idle, slow;
    for (int i = 0; i < 500; ++i) idle.push_back(testnet::ConnectLoopback(web.Port()));
    for (int i = 0; i < 50; ++i) slow.push_back(testnet::ConnectLoopback(web.Port()));
    ASSERT_EQ(std::count(idle.begin(), idle.end(), -1) + std::count(slow.begin(), slow.end(), -1), 0);
    const std::string header = "POST /ikvtwebserver.dll/sql HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n";
    std::atomic<bool> stop{false};
    std::thread loris([&] {
        for (size_t at = 0; !stop && at < header.size(); ++at) {
            for (int s : slow) send(s, &header[at], 1, MSG_NOSIGNAL);
            for (int t = 0; t < 50 && !stop; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    // Normal requests, the module's own client, while all of them are held: at once and after
    // the slow clients' second byte.
    std::vector<double> times;
    vcl::THttpClient http;
    http.ReadTimeout = 60000;
    auto measure = [&] {
        for (int i = 0; i < 5; ++i) {
            auto t0 = Clock::now();
            std::string body = PostForm(http, url, Select());
            times.push_back(Ms(Clock::now() - t0));
            EXPECT_EQ(vcl::PacketFromXml(body).RowCount(), 1u) << body;
        }
    };
    measure();
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    measure();
    stop = true;
    loris.join();
    std::sort(times.begin(), times.end());
    std::printf("with 500 idle and 50 slowloris connections held: a normal request answered in %.1f ms "
                "(median of %zu), %.1f ms at most\n",
                times[times.size() / 2], times.size(), times.back());
    // Stalled is tens of seconds; anything under this is answered.
    EXPECT_LT(times.back(), 5000.0);
    for (int s : idle) close(s);
    for (int s : slow) close(s);
    EXPECT_EQ(web.Stop(), 0);
}

TEST_F(SlowClientsTest, OverLimitBodyHeaderDeadlineAndKeepAlive) {
    SqlWebServerProcess web({db.DatabaseName()}, {"--log", "/dev/null", "--header-timeout", "2", "--max-body-mb", "1"});

    // A declared body over the limit: 413 at once, the connection closed, nothing read.
    {
        int s = testnet::ConnectLoopback(web.Port());
        std::string req = "POST /ikvtwebserver.dll/sql HTTP/1.1\r\nHost: x\r\nContent-Type: "
                          "application/x-www-form-urlencoded\r\nContent-Length: 10000000000\r\n\r\n";
        auto t0 = Clock::now();
        send(s, req.data(), req.size(), MSG_NOSIGNAL);
        bool closed = false;
        std::string answer = ReadFor(s, 5000, &closed);
        std::printf("declared body of 10^10 bytes: answered in %.1f ms\n", Ms(Clock::now() - t0));
        EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer;
        EXPECT_NE(answer.find("limite"), std::string::npos) << answer;
        EXPECT_TRUE(closed);
        close(s);
    }

    // A header that keeps coming a byte at a time still ends at the total deadline (2 s here).
    {
        int s = testnet::ConnectLoopback(web.Port());
        const std::string header = "POST /ikvtwebserver.dll/sql HTTP/1.1\r\nHost: x\r\nX-Slow: aaaaaaaaaaaaaaaa";
        auto t0 = Clock::now();
        bool closed = false;
        for (size_t at = 0; at < header.size() && !closed; ++at) {
            if (send(s, &header[at], 1, MSG_NOSIGNAL) != 1) break;
            ReadFor(s, 250, &closed);
        }
        double ms = Ms(Clock::now() - t0);
        std::printf("a header sent a byte every 250 ms: closed after %.0f ms\n", ms);
        EXPECT_TRUE(closed);
        EXPECT_GT(ms, 1500.0);
        EXPECT_LT(ms, 6000.0);
        close(s);
    }

    // Keep-alive: one connection, many requests, none held back.
    {
        httplib::Client c("127.0.0.1", web.Port());
        c.set_keep_alive(true);
        c.set_tcp_nodelay(true);  // the client side of the same stall
        std::string body;
        for (const auto& f : Select()) {
            std::string v = f.second;
            std::replace(v.begin(), v.end(), ' ', '+');
            body += f.first + "=" + v + "&";
        }
        const int n = 50;
        auto t0 = Clock::now();
        int ok = 0;
        for (int i = 0; i < n; ++i) {
            auto r = c.Post("/ikvtwebserver.dll/sql", body, "application/x-www-form-urlencoded");
            ok += r && r->status == 200 && r->body.find("KVT.Net") == std::string::npos;
        }
        double each = Ms(Clock::now() - t0) / n;
        std::printf("keep-alive: %d requests on one connection, %.2f ms each\n", n, each);
        EXPECT_EQ(ok, n);
    }
    EXPECT_EQ(web.Stop(), 0);
}
