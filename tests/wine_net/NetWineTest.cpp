#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <sstream>

#include "tests/net/LoopbackServers.h"
#include "tests/wine/WineRunner.h"

namespace {

using winetest::HexBytes;

std::string HexPort(int port) {
    std::ostringstream s;
    s << "0x" << std::hex << std::uppercase << port;
    return s.str();
}

TEST(NetWine, WinHttpFormPostAndSettingsFileOnWindows) {
    std::string exe = winetest::Win32Exe("net_wprog.exe");
    ASSERT_TRUE(winetest::FileExists(exe)) << exe << " missing: build the win32 tree first";

    std::mutex m;
    std::vector<httplib::Request> seen;
    auto record = [&](const httplib::Request& r) {
        std::lock_guard<std::mutex> g(m);
        seen.push_back(r);
    };
    testnet::TTestServer s;
    s.Server.Post("/ikvtwebserver.dll/login", [&](const httplib::Request& r, httplib::Response& res) {
        record(r);
        res.set_content("TRUE", "text/plain");
    });
    s.Server.Post("/echo", [&](const httplib::Request& r, httplib::Response& res) {
        record(r);
        res.set_content("Ação:" + r.body, "text/plain");
    });
    s.Server.Get("/binary", [&](const httplib::Request& r, httplib::Response& res) {
        record(r);
        res.set_content(std::string("\x00\xFF\r\n\x80z", 6), "application/octet-stream");
    });
    s.Server.Post("/moved", [&](const httplib::Request& r, httplib::Response& res) {
        record(r);
        res.set_redirect(s.Url("/target"), 302);
    });
    s.Server.Get("/target", [&](const httplib::Request& r, httplib::Response&) { record(r); });
    s.Server.Post("/target", [&](const httplib::Request& r, httplib::Response&) { record(r); });
    s.Server.Post("/fail", [&](const httplib::Request& r, httplib::Response& res) {
        record(r);
        res.status = 500;
        res.set_content("falhou", "text/plain");
    });
    std::mutex togetherLock;
    std::condition_variable togetherCv;
    int inside = 0, mostInside = 0;
    s.Server.Post("/together", [&](const httplib::Request& r, httplib::Response& res) {
        std::unique_lock<std::mutex> g(togetherLock);
        mostInside = std::max(mostInside, ++inside);
        togetherCv.notify_all();
        const bool met = togetherCv.wait_for(g, std::chrono::seconds(10), [&] { return mostInside >= 4; });
        --inside;
        res.set_content((met ? "together:" : "alone:") + r.body, "text/plain");
    });
    std::string big(3 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    s.Server.Get("/big", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(big, "application/octet-stream");
    });
    s.Server.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        res.set_content("late", "text/plain");
    });
    s.Start();
    testnet::TTestProxy proxy;
    int closed = testnet::ClosedPort();

    winetest::WriteKvtIni(
        "[GENERAL]\r\n"
        "WebServerActive = 1\r\n"
        "URLBase=" + s.Url("") + "\r\n"
        "ProxyEnabled=1\r\nProxyHost=localhost\r\nProxyPorta=" + HexPort(proxy.Port) + "\r\n"
        "ProxyUsuario=Aladdin\r\nProxySenha=open sesame\r\n"
        "Trailing=8080a\r\n"
        "DBSuporte=servidor:D:\\Dados\\SUPORTE.FDB\r\n");
    winetest::TWineOptions opt;
    opt.TimeoutMs = 120000;
    auto r = winetest::RunWine(exe, {std::to_string(s.Port), std::to_string(closed)}, opt);
    winetest::RemoveKvtIni();
    ASSERT_EQ(r.ExitCode, 0) << r.Describe();

    // The last line of a name counts.
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : winetest::NameValueLines(r.Out)) out[k] = v;
    SCOPED_TRACE(r.Describe());

    // The settings file at C:\KVT\Bin\KVT.ini, read with the same rules as on Linux.
    EXPECT_EQ(out["file"], "C:\\KVT\\Bin\\KVT.ini");
    EXPECT_EQ(out["proxyport"], std::to_string(proxy.Port));
    EXPECT_EQ(out["trailing"], "-1");
    EXPECT_EQ(out["active"], "1");
    EXPECT_EQ(out["support"], "servidor:D:\\Dados\\SUPORTE.FDB");

    // The remote login went straight to the server although the file switches the proxy on.
    EXPECT_EQ(out["login"], "1 useproxy=1");

    const std::string body =
        "z=false&db=C%3A%5CDados%5CBase%2Efdb&p=&"
        "q=SELECT+%27A%E7%E3o+%26+cia%27+FROM+T+WHERE+A+%3D+50%25+%2B+1&";
    EXPECT_EQ(out["echo"], HexBytes("Ação:" + body));
    EXPECT_EQ(out["binary"], "00FF0D0A807A");
    EXPECT_EQ(out["redirect"], "EHTTPProtocolError 302 HTTP/1.1 302 Found");
    EXPECT_EQ(out["error500"], "EHTTPProtocolError 500 HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(out["refused"].rfind("ESocketError Não foi possível conectar a 127.0.0.1:" +
                                       std::to_string(closed),
                                   0),
              0u)
        << out["refused"];
    EXPECT_EQ(out["proxied"], "via proxy");

    // The requests of a group, all under way at once, each with its own outcome.
    EXPECT_EQ(out["group"], "7 7");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(out["group" + std::to_string(i + 1)], "together:v=n" + std::to_string(i) + "&");
    EXPECT_EQ(out["group5"], "EHTTPProtocolError 500 HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(out["group6"].rfind("ESocketError Não foi possível conectar a 127.0.0.1:" +
                                      std::to_string(closed),
                                  0),
              0u)
        << out["group6"];
    unsigned sum = 0;
    for (unsigned char c : big) sum = sum * 31 + c;
    EXPECT_EQ(out["group7"], std::to_string(big.size()) + " " + std::to_string(sum));
    EXPECT_EQ(mostInside, 4);
    EXPECT_EQ(out["groupproxied"], "via proxy");

    std::lock_guard<std::mutex> g(m);
    std::vector<std::string> paths;
    for (const auto& q : seen) paths.push_back(q.method + " " + q.path + " " + q.version);
    EXPECT_EQ(paths, (std::vector<std::string>{"POST /ikvtwebserver.dll/login HTTP/1.0",
                                               "POST /echo HTTP/1.0", "GET /binary HTTP/1.0",
                                               "POST /moved HTTP/1.0", "POST /fail HTTP/1.0",
                                               "POST /fail HTTP/1.0"}));
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].body, "db=servidor%3AD%3A%5CKVT%5CDados%5CKVTSUPORTE%2EFDB&u=jo%E3o&"
                            "p=p%26ss+w&");
    EXPECT_EQ(seen[1].body, body);
    EXPECT_EQ(seen[1].get_header_value("Content-Type"), "application/x-www-form-urlencoded");

    auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 2u);  // only the posts that were meant for it
    const std::string& pr = requests[0];
    EXPECT_EQ(pr.substr(0, pr.find("\r\n")), "POST " + s.Url("/echo") + " HTTP/1.0");
    EXPECT_NE(pr.find("\r\nProxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"),
              std::string::npos)
        << pr;
    EXPECT_EQ(pr.substr(pr.find("\r\n\r\n") + 4), "q=a+b&");
}

}  // namespace
