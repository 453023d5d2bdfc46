// Remote mode in the Windows build under Wine: remote_wprog.exe sends an UPDATE and a compressed
// SELECT through WinHTTP to the real SQL web server, through a recording proxy of this test, with
// the wait window up.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "tests/data_remote/LoopbackHttp.h"
#include "tests/data_remote/SqlWebServerProcess.h"
#include "tests/support/TempDatabase.h"
#include "tests/wine/WineRunner.h"

namespace {

using winetest::HexBytes;

TEST(RemoteWine, CompressedSelectAndUpdateThroughWinHttp) {
    std::string exe = winetest::Win32Exe("remote_wprog.exe");
    ASSERT_TRUE(winetest::FileExists(exe)) << exe << " missing: build the win32 tree first";

    vendrola::test::TempDatabase db(vendrola::test::TempDatabase::Mode::Server);
    db.Exec("create table T (ID integer not null primary key, NOME varchar(40), VALOR double precision)");
    db.Exec("insert into T values (1, 'três', 1234.5)");
    db.Exec("insert into T values (2, 'dois', 0)");
    db.Exec("insert into T values (3, null, -0.125)");
    db.Detach();
    vendrola::test::SqlWebServerProcess web({db.DatabaseName()});

    vendrola::test::RecordingProxy proxy;
    proxy.DelayMs = 300;  // long enough for the program to see its wait window
    winetest::WriteKvtIni("[General]\r\nWebServerActive=1\r\nWebServerShowWait=1\r\nWebServerCompressed=1\r\nURLBase=" +
                          web.BaseURL() + "\r\nProxyEnabled=1\r\nProxyHost=localhost\r\nProxyPorta=" +
                          std::to_string(proxy.Port()) + "\r\n");
    winetest::TWineOptions opt;
    opt.TimeoutMs = 120000;
    auto r = winetest::RunWine(exe, {db.DatabaseName(), db.User(), db.Password()}, opt);
    winetest::RemoveKvtIni();
    ASSERT_EQ(r.ExitCode, 0) << r.Describe();

    const auto out = winetest::NameValueLines(r.Out);
    auto one = [&](const std::string& k) {
        auto it = out.find(k);
        return it == out.end() ? std::string("<missing>") : it->second;
    };
    EXPECT_EQ(out.count("box"), 0u) << r.Describe();
    EXPECT_EQ(one("remote"), "1");
    EXPECT_EQ(one("connected"), "1");
    EXPECT_EQ(one("rows"), "3");
    std::vector<std::string> rows;
    for (auto [it, end] = out.equal_range("row"); it != end; ++it) rows.push_back(it->second);
    EXPECT_EQ(rows, (std::vector<std::string>{"1|" + HexBytes("três") + "|1234.5000",
                                              "2|" + HexBytes("Ação 'wine'") + "|2.5000",
                                              "3|null|-0.1250"}));

    // Only this program's requests (another Wine program reading the same prefix's settings
    // file would show here too).
    std::vector<vendrola::test::RecordedRequest> reqs;
    for (auto& q : proxy.Requests())
        if (q.Field("db") == db.DatabaseName()) reqs.push_back(q);
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].Field("z"), "false");
    EXPECT_EQ(reqs[0].Field("q"),
              "update T set NOME = 'Ação ''wine''', VALOR = 2.5000 where ID = 2  ");
    EXPECT_EQ(reqs[1].Field("z"), "true");
    EXPECT_EQ(reqs[1].Version, "HTTP/1.0");
    EXPECT_EQ(db.Value("select NOME from T where ID = 2"), "Ação 'wine'");

    // The wait window: bottom left, yellow, on top, not activated, gone afterwards.
    ASSERT_EQ(one("wait_seen"), "1") << r.Describe();
    int h = std::stoi(one("wait_screen_height"));
    EXPECT_EQ(one("wait_rect"), "10," + std::to_string(h - 100) + ",300,40");
    EXPECT_EQ(one("wait_topmost"), "1");
    EXPECT_EQ(one("wait_foreground"), "0");
    EXPECT_EQ(one("wait_pixel"), "00FFFF");
    EXPECT_EQ(one("wait_left_open"), "0");
}

}  // namespace
