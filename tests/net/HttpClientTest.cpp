#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <map>

#include "platform/net/HttpClient.h"
#include "tests/net/LoopbackServers.h"

using vcl::EHTTPProtocolError;
using vcl::ESocketError;
using vcl::THttpClient;

namespace {

struct TSeen {
    std::mutex M;
    std::vector<httplib::Request> Requests;
    void Add(const httplib::Request& r) {
        std::lock_guard<std::mutex> g(M);
        Requests.push_back(r);
    }
    size_t Count() {
        std::lock_guard<std::mutex> g(M);
        return Requests.size();
    }
};

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        S.Server.Post("/echo", [this](const httplib::Request& r, httplib::Response& res) {
            Seen.Add(r);
            res.set_content("answer:" + r.body, "text/plain");
        });
        S.Server.Get("/binary", [this](const httplib::Request& r, httplib::Response& res) {
            Seen.Add(r);
            res.set_content(std::string("\x00\xFF\r\n\x80z", 6), "application/octet-stream");
        });
        S.Server.Post("/moved", [this](const httplib::Request& r, httplib::Response& res) {
            Seen.Add(r);
            res.set_redirect(S.Url("/target"), 302);
        });
        S.Server.Get("/target", [this](const httplib::Request& r, httplib::Response& res) {
            Seen.Add(r);
            res.set_content("redirected", "text/plain");
        });
        S.Server.Post("/target", [this](const httplib::Request& r, httplib::Response& res) {
            Seen.Add(r);
            res.set_content("redirected", "text/plain");
        });
        S.Server.Post("/fail", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("<html>erro interno</html>", "text/html");
        });
        // Answers only once four requests are in at once (or after 5 s, with "alone").
        S.Server.Post("/together", [this](const httplib::Request& r, httplib::Response& res) {
            std::unique_lock<std::mutex> g(TogetherLock);
            const int here = ++Inside;
            MostInside = std::max(MostInside, here);
            TogetherCv.notify_all();
            const bool met = TogetherCv.wait_for(g, std::chrono::seconds(5), [this] { return MostInside >= 4; });
            --Inside;
            res.set_content((met ? "together:" : "alone:") + r.body, "text/plain");
        });
        S.Server.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2000));
            res.set_content("late", "text/plain");
        });
        S.Start();
    }

    testnet::TTestServer S;
    TSeen Seen;
    std::mutex TogetherLock;
    std::condition_variable TogetherCv;
    int Inside = 0, MostInside = 0;
};

TEST(FormEncoding, EveryByteButAsciiLettersAndDigitsIsEscaped) {
    struct {
        std::string value, encoded;
    } cases[] = {
        {"", ""},
        {"SYSDBA", "SYSDBA"},
        {"a b", "a+b"},
        {"ação", "a%E7%E3o"},
        {"x=1&y=2+3%", "x%3D1%26y%3D2%2B3%25"},
        {"a-b_c.d~e*'\"", "a%2Db%5Fc%2Ed%7Ee%2A%27%22"},
        {"C:\\KVT\\Dados\\KVTSUPORTE.FDB", "C%3A%5CKVT%5CDados%5CKVTSUPORTE%2EFDB"},
        {std::string("\r\n\t\x00\xFF", 5), "%0D%0A%09%00%FF"},
    };
    for (const auto& c : cases) EXPECT_EQ(THttpClient::EncodeFormValue(c.value), c.encoded) << c.value;
    EXPECT_EQ(THttpClient::EncodeFormFields({}), "");
    EXPECT_EQ(THttpClient::EncodeFormFields({{"db", "a b"}, {"p", ""}}), "db=a+b&p=&");
}

TEST_F(HttpClientTest, FormPostSendsExactBodyAsHttp10AndReturnsTheAnswer) {
    THttpClient http;
    std::string answer = http.PostForm(
        S.Url("/echo"), {{"z", "false"},
                         {"db", "localhost:/dados/base.fdb"},
                         {"u", "SYSDBA"},
                         {"p", ""},
                         {"q", "UPDATE T SET A = 'Ação & cia' WHERE B = 50% + 1"}});
    const std::string body =
        "z=false&db=localhost%3A%2Fdados%2Fbase%2Efdb&u=SYSDBA&p=&"
        "q=UPDATE+T+SET+A+%3D+%27A%E7%E3o+%26+cia%27+WHERE+B+%3D+50%25+%2B+1&";
    EXPECT_EQ(answer, "answer:" + body);
    EXPECT_EQ(http.ResponseCode(), 200);
    ASSERT_EQ(Seen.Count(), 1u);
    const httplib::Request& r = Seen.Requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.version, "HTTP/1.0");
    EXPECT_EQ(r.body, body);
    EXPECT_EQ(r.get_header_value("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(r.get_header_value("Content-Length"), std::to_string(body.size()));
}

TEST_F(HttpClientTest, GetReturnsBodyBytesUnchanged) {
    THttpClient http;
    EXPECT_EQ(http.Get(S.Url("/binary")), std::string("\x00\xFF\r\n\x80z", 6));
    ASSERT_EQ(Seen.Count(), 1u);
    EXPECT_EQ(Seen.Requests[0].version, "HTTP/1.0");
    // The same client serves the next request too.
    EXPECT_EQ(http.PostForm(S.Url("/echo"), {{"a", "1"}}), "answer:a=1&");
}

TEST_F(HttpClientTest, ErrorStatusRaisesWithStatusLineAndNoRedirectIsFollowed) {
    THttpClient http;
    try {
        http.PostForm(S.Url("/moved"), {{"a", "1"}});
        FAIL() << "302 accepted";
    } catch (const EHTTPProtocolError& e) {
        EXPECT_EQ(e.StatusCode, 302);
        EXPECT_EQ(e.Message(), "HTTP/1.1 302 Found");
    }
    ASSERT_EQ(Seen.Count(), 1u);  // /target never asked for
    EXPECT_EQ(Seen.Requests[0].path, "/moved");

    try {
        http.PostForm(S.Url("/fail"), {{"a", "1"}});
        FAIL() << "500 accepted";
    } catch (const EHTTPProtocolError& e) {
        EXPECT_EQ(e.StatusCode, 500);
        EXPECT_EQ(e.Message(), "HTTP/1.1 500 Internal Server Error");
        EXPECT_EQ(e.Body, "<html>erro interno</html>");
    }
    try {
        http.Get(S.Url("/nowhere"));
        FAIL() << "404 accepted";
    } catch (const vcl::Exception& e) {  // reaches callers that catch the family's base
        EXPECT_EQ(e.Message(), "HTTP/1.1 404 Not Found");
    }
}

TEST_F(HttpClientTest, TransportFailuresNameTheAddressAndTheReason) {
    THttpClient http;
    int port = testnet::ClosedPort();
    try {
        http.PostForm("http://127.0.0.1:" + std::to_string(port) + "/x", {{"a", "1"}});
        FAIL() << "refused port accepted";
    } catch (const ESocketError& e) {
        EXPECT_NE(e.Message().find("Não foi possível conectar a 127.0.0.1:" + std::to_string(port)),
                  std::string::npos)
            << e.Message();
        EXPECT_GT(e.Message().size(), std::string("Não foi possível conectar a 127.0.0.1:").size() + 8)
            << "no reason given: " << e.Message();
    }
    http.ConnectTimeout = 5000;  // a machine without DNS must not hold the suite
    try {
        http.Get("http://nome-que-nao-existe.invalid/x");
        FAIL() << "unknown host accepted";
    } catch (const ESocketError& e) {
        EXPECT_NE(e.Message().find("nome-que-nao-existe.invalid:80"), std::string::npos) << e.Message();
    }
    // A server that stops answering ends the request instead of blocking forever.
    http.ReadTimeout = 1000;
    EXPECT_THROW(http.Get(S.Url("/slow")), ESocketError);
}

TEST_F(HttpClientTest, ProxyReceivesAbsoluteRequestWithBasicCredentials) {
    testnet::TTestProxy proxy;
    THttpClient http;
    http.ProxyParams.ProxyServer = "localhost";
    http.ProxyParams.ProxyPort = proxy.Port;
    http.ProxyParams.BasicAuthentication = true;
    http.ProxyParams.ProxyUsername = "Aladdin";
    http.ProxyParams.ProxyPassword = "open sesame";
    EXPECT_EQ(http.PostForm(S.Url("/echo"), {{"q", "a b"}}), "via proxy");
    ASSERT_EQ(proxy.Requests().size(), 1u);
    const std::string req = proxy.Requests()[0];
    EXPECT_EQ(req.substr(0, req.find("\r\n")), "POST " + S.Url("/echo") + " HTTP/1.0");
    EXPECT_NE(req.find("\r\nProxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"),
              std::string::npos)
        << req;
    EXPECT_EQ(req.substr(req.find("\r\n\r\n") + 4), "q=a+b&");
    EXPECT_EQ(Seen.Count(), 0u);

    // Without authentication no credentials go out.
    http.ProxyParams.BasicAuthentication = false;
    http.PostForm(S.Url("/echo"), {{"q", "1"}});
    ASSERT_EQ(proxy.Requests().size(), 2u);
    EXPECT_EQ(proxy.Requests()[1].find("Proxy-Authorization"), std::string::npos);

    // After Clear the request goes straight to the server, even with a proxy in the environment.
    http.ProxyParams.Clear();
    setenv("http_proxy", ("http://localhost:" + std::to_string(proxy.Port)).c_str(), 1);
    std::string answer = http.PostForm(S.Url("/echo"), {{"q", "1"}});
    unsetenv("http_proxy");
    EXPECT_EQ(answer, "answer:q=1&");
    EXPECT_EQ(proxy.Requests().size(), 2u);
}

// A group's requests are all under way before any answer comes back, each answer reaches its
// own request, and a failure (a status, a refused connection) is that request's alone.
TEST_F(HttpClientTest, GroupRunsRequestsAtOnceAndKeepsEachOutcomeApart) {
    THttpClient settings;
    settings.ReadTimeout = 20000;
    vcl::THttpRequestGroup group(settings);
    std::map<int, std::string> sent;
    for (int i = 0; i < 4; ++i) {
        const std::string v = "n" + std::to_string(i);
        sent[group.PostForm(S.Url("/together"), {{"v", v}})] = "together:v=" + v + "&";
    }
    const int closed = testnet::ClosedPort();
    const int refused = group.PostForm("http://127.0.0.1:" + std::to_string(closed) + "/x", {{"a", "1"}});
    const int failing = group.PostForm(S.Url("/fail"), {{"a", "1"}});
    EXPECT_EQ(group.Running(), 6);

    vcl::THttpRequestGroup::TDone done;
    std::map<int, std::string> answers;
    int seenRefused = 0, seenFailing = 0;
    while (group.Next(done, true)) {
        if (done.Id == refused) {
            ++seenRefused;
            try {
                std::rethrow_exception(done.Error);
            } catch (const ESocketError& e) {
                EXPECT_NE(e.Message().find("Não foi possível conectar a 127.0.0.1:" + std::to_string(closed)),
                          std::string::npos) << e.Message();
            } catch (...) {
                ADD_FAILURE() << "not a socket error";
            }
        } else if (done.Id == failing) {
            ++seenFailing;
            try {
                std::rethrow_exception(done.Error);
            } catch (const EHTTPProtocolError& e) {
                EXPECT_EQ(e.StatusCode, 500);
                EXPECT_EQ(e.Message(), "HTTP/1.1 500 Internal Server Error");
                EXPECT_EQ(e.Body, "<html>erro interno</html>");
            } catch (...) {
                ADD_FAILURE() << "not a status error";
            }
        } else {
            EXPECT_FALSE(done.Error);
            answers[done.Id] = done.Body;
        }
    }
    EXPECT_EQ(group.Running(), 0);
    EXPECT_EQ(answers, sent);
    EXPECT_EQ(seenRefused, 1);
    EXPECT_EQ(seenFailing, 1);
    EXPECT_EQ(MostInside, 4);
    EXPECT_FALSE(group.Next(done, true)) << "nothing runs, nothing to wait for";

    // Without waiting: nothing has ended yet right after the start, the answer comes later.
    const int late = group.PostForm(S.Url("/echo"), {{"a", "2"}});
    while (!group.Next(done, false)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(done.Id, late);
    EXPECT_EQ(done.Body, "answer:a=2&");
}

// A group abandoned with requests still out goes without waiting for them or leaving anything.
TEST_F(HttpClientTest, GroupDestroyedWithRequestsRunning) {
    THttpClient settings;
    {
        vcl::THttpRequestGroup group(settings);
        group.Get(S.Url("/slow"));
        group.PostForm(S.Url("/echo"), {{"a", "1"}});
    }
    vcl::THttpRequestGroup again(settings);
    again.PostForm(S.Url("/echo"), {{"a", "3"}});
    vcl::THttpRequestGroup::TDone done;
    ASSERT_TRUE(again.Next(done, true));
    EXPECT_EQ(done.Body, "answer:a=3&");
}

}  // namespace
