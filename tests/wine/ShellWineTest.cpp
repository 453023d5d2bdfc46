// The module in the stand-in host (kvthost.exe under Wine), in remote mode against an HTTP
// server of this test: what the host is told and when, the host's variants (no callbacks, a
// raising SetLibOpen), an unreachable support database, and resizing; in direct mode through
// fbclient.dll, a login that Firebird refuses.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <fstream>
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/ibx/IBDatabase.h"
#include "tests/net/LoopbackServers.h"
#include "tests/wine/ModuleModes.h"
#include "tests/wine/WineRunner.h"

using namespace winetest;

namespace {

using testnet::ClosedPort;

struct TLogin {
    std::string Db, User, Password;
    bool HostToldBefore = false;  // the host's log had SetLibOpen when the login came
};

// The SQL web server's login action: records each login and answers "true". Statements are
// answered with an error page.
class TLoginServer {
public:
    explicit TLoginServer(std::string hostLog) : hostLog_(std::move(hostLog)) {
        srv_.Post("/ikvtwebserver.dll/login", [this](const httplib::Request& q, httplib::Response& r) {
            TLogin l;
            l.Db = q.get_param_value("db");
            l.User = q.get_param_value("u");
            l.Password = q.get_param_value("p");
            auto lines = ReadLines(hostLog_);
            l.HostToldBefore = std::any_of(lines.begin(), lines.end(), [](const std::string& s) {
                return s.rfind("SetLibOpen ", 0) == 0;
            });
            {
                std::lock_guard<std::mutex> g(mu_);
                logins_.push_back(l);
            }
            r.set_content("true", "text/html");
        });
        srv_.Post("/ikvtwebserver.dll/sql", [](const httplib::Request&, httplib::Response& r) {
            r.status = 500;
            r.set_content("not served here", "text/plain");
        });
        port_ = srv_.bind_to_any_port("127.0.0.1");
        th_ = std::thread([this] { srv_.listen_after_bind(); });
        while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~TLoginServer() {
        srv_.stop();
        th_.join();
    }
    int Port() const { return port_; }
    std::vector<TLogin> Logins() {
        std::lock_guard<std::mutex> g(mu_);
        return logins_;
    }

private:
    std::string hostLog_;
    httplib::Server srv_;
    int port_ = 0;
    std::thread th_;
    std::mutex mu_;
    std::vector<TLogin> logins_;
};

std::string RemoteIni(int port) {
    return RemoteKvtIni("http://127.0.0.1:" + std::to_string(port),
                        "suporte:D:\\KVT\\Dados\\SUPORTE.FDB");
}

struct THostRun {
    TWineResult Result;
    std::vector<std::string> Log;
    size_t Count(const std::string& prefix) const {
        return std::count_if(Log.begin(), Log.end(),
                             [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
    }
    // Index of the first line starting with prefix, or -1.
    int Find(const std::string& prefix) const {
        for (size_t i = 0; i < Log.size(); ++i)
            if (Log[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
        return -1;
    }
    std::string Text() const {
        std::string s;
        for (auto& l : Log) s += l + "\n";
        return s + Result.Describe();
    }
};

class ShellHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = TestDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        log_ = dir_ + "/host.log";
        ASSERT_TRUE(FileExists(Win32Exe("kvthost.exe"))) << "build the win32 tree first";
    }
    void TearDown() override { RemoveKvtIni(); }

    THostRun RunHost(const std::string& exe, std::vector<std::string> extra) {
        std::vector<std::string> args = {"--log",  ToWindowsPath(log_), "--open", "--answer-boxes",
                                         "--caption", "Vendas", "--entry", "7", "--db",
                                         "kvt:D:\\KVT\\Dados\\KVT.FDB", "--user", "CAIXA",
                                         "--password", "s3nh@ forte"};
        args.insert(args.end(), extra.begin(), extra.end());
        TWineOptions opt;
        opt.TimeoutMs = 90000;
        opt.Cwd = dir_;
        THostRun run;
        run.Result = RunWine(Win32Exe(exe), args, opt);
        run.Log = ReadLines(log_);
        return run;
    }
    std::string dir_, log_;
};

// A start-up that failed: told at once, then the one information box, the window open with its
// caption until the host closes it, and closing hands the number back. The box's message.
std::string ExpectOneBoxAndTheWindowStaysUntilClosed(const THostRun& run) {
    EXPECT_FALSE(run.Result.TimedOut) << run.Text();
    EXPECT_EQ(run.Result.ExitCode, 0) << run.Text();
    EXPECT_NE(run.Find("Category Manutenção (icon 5)"), -1) << run.Text();
    EXPECT_NE(run.Find("Description Vendrola (icon 47)"), -1) << run.Text();

    // Told at once, then the one information box with the transport's message; the window
    // stays open with its caption until the host closes it, and closing hands the number back.
    int told = run.Find("SetLibOpen 7"), box = run.Find("BOX Informação|"),
        returned = run.Find("CallProc returned; window \"Vendas\""),
        closing = run.Find("closing module window"), reset = run.Find("ResetLibOpen 7"),
        closed = run.Find("module window closed");
    EXPECT_EQ(run.Count("BOX "), 1u) << run.Text();
    EXPECT_GT(box, told) << run.Text();
    EXPECT_GT(returned, box) << run.Text();
    EXPECT_GT(reset, closing) << run.Text();
    EXPECT_GT(closed, reset) << run.Text();
    EXPECT_EQ(run.Count("SetLibOpen"), 1u);
    EXPECT_EQ(run.Count("ResetLibOpen"), 1u);
    if (box == -1) return {};
    return run.Log[box].substr(std::string("BOX Informação|").size());
}

TEST_F(ShellHostTest, UnreachableSupportDatabaseShowsOneBoxAndTheWindowStaysUntilClosed) {
    WriteKvtIni(RemoteIni(ClosedPort()));
    auto run = RunHost("kvthost.exe", {"--close-after", "500"});
    EXPECT_NE(ExpectOneBoxAndTheWindowStaysUntilClosed(run), "") << "empty message";
}

// What the native build says when Firebird refuses a login.
std::string NativeLoginError(const std::string& db, const std::string& user, const std::string& password) {
    vcl::TIBDatabase conn;
    conn.DatabaseName = db;
    conn.Params.Add("user_name=" + user);
    conn.Params.Add("password=" + password);
    try {
        conn.SetConnected(true);
    } catch (const vcl::EIBError& e) {
        return e.Message();
    }
    return "connected";
}

// Direct mode through fbclient.dll: a login Firebird refuses, or a host database that is not
// there, stops start-up at the host's database, and the box holds Firebird's own message, the
// very text of the native build (its lines as kvthost logs them, "\\n" between).
TEST_F(ShellHostTest, DirectModeFirebirdsOwnMessagesInTheBox) {
    vendrola::test::TempDatabase support(vendrola::test::TempDatabase::Mode::Server);
    support.CreateSupportSchema();
    support.Detach();
    TModuleSetup setup(TModuleMode::Direct, support);
    const struct {
        const char* Name;
        std::string Db, Password, Part;
    } cases[] = {
        {"wrong password", setup.HostDatabase(), "errada", "Your user name and password are not defined"},
        {"no such database", setup.HostDatabase() + ".falta", setup.Password(), "I/O error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string expected;
        for (char ch : NativeLoginError(c.Db, setup.User(), c.Password)) expected += ch == '\n' ? "\\n" : std::string(1, ch);
        ASSERT_NE(expected.find(c.Part), std::string::npos) << expected;
        // The password goes in the host's settings file, not on the command line.
        const std::string ini = dir_ + "/host.ini";
        std::ofstream(ini, std::ios::binary) << "[Host]\r\nPassword=" << c.Password << "\r\n";
        std::remove(log_.c_str());
        auto run = RunHost("kvthost.exe", {"--ini", ToWindowsPath(ini), "--db", c.Db, "--user",
                                           setup.User(), "--close-after", "500"});
        std::string shown = ExpectOneBoxAndTheWindowStaysUntilClosed(run);
        shown.erase(std::remove(shown.begin(), shown.end(), '\r'), shown.end());
        EXPECT_EQ(shown, expected) << run.Text();
    }
}

TEST_F(ShellHostTest, HostIsToldBeforeTheSupportDatabaseLoginWithTheHostsCredentials) {
    TLoginServer server(log_);
    WriteKvtIni(RemoteIni(server.Port()));
    auto run = RunHost("kvthost.exe", {"--close-after", "300"});
    ASSERT_FALSE(run.Result.TimedOut) << run.Text();
    EXPECT_EQ(run.Result.ExitCode, 0) << run.Text();
    // Only the support database logs in (the host database's connection does not ask).
    auto logins = server.Logins();
    ASSERT_EQ(logins.size(), 1u) << run.Text();
    EXPECT_TRUE(logins[0].HostToldBefore);
    EXPECT_EQ(logins[0].Db, "suporte:D:\\KVT\\Dados\\SUPORTE.FDB");
    EXPECT_EQ(logins[0].User, "CAIXA");
    EXPECT_EQ(logins[0].Password, "s3nh@ forte");
    EXPECT_NE(run.Find("CallProc returned; window \"Vendas\""), -1) << run.Text();
    EXPECT_GT(run.Find("ResetLibOpen 7"), run.Find("closing module window")) << run.Text();
}

struct THostVariant {
    const char* Name;
    const char* Exe;
    std::vector<std::string> Extra;
    size_t SetLibOpenLines, ResetLibOpenLines;
};

void PrintTo(const THostVariant& v, std::ostream* os) { *os << v.Name; }

class ShellHostVariantTest : public ShellHostTest,
                             public ::testing::WithParamInterface<THostVariant> {};

// A host without the callbacks, and one whose SetLibOpen raises: start-up goes on to the
// support database, the window opens and closes normally.
TEST_P(ShellHostVariantTest, StartupGoesOnAndTheWindowClosesNormally) {
    const auto& v = GetParam();
    TLoginServer server(log_);
    WriteKvtIni(RemoteIni(server.Port()));
    std::vector<std::string> extra = v.Extra;
    extra.insert(extra.end(), {"--close-after", "300"});
    auto run = RunHost(v.Exe, extra);
    ASSERT_FALSE(run.Result.TimedOut) << run.Text();
    EXPECT_EQ(run.Result.ExitCode, 0) << run.Text();
    EXPECT_EQ(run.Count("SetLibOpen"), v.SetLibOpenLines) << run.Text();
    EXPECT_EQ(run.Count("ResetLibOpen"), v.ResetLibOpenLines) << run.Text();
    EXPECT_EQ(server.Logins().size(), 1u) << run.Text();
    EXPECT_NE(run.Find("CallProc returned; window \"Vendas\""), -1) << run.Text();
    EXPECT_NE(run.Find("module window closed"), -1) << run.Text();
    EXPECT_NE(run.Find("host closed"), -1) << run.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, ShellHostVariantTest,
    ::testing::Values(THostVariant{"WithoutCallbacks", "kvthost_noexports.exe", {}, 0, 0},
                      // "SetLibOpen 7" and "SetLibOpen raising"
                      THostVariant{"RaisingSetLibOpen", "kvthost.exe", {"--raise"}, 2, 1}),
    [](const auto& info) { return std::string(info.param.Name); });

// The host goes away with the module still open: nothing of the module runs at unload, the
// host ends normally.
TEST_F(ShellHostTest, HostEndingWithTheModuleOpenExitsCleanly) {
    TLoginServer server(log_);
    WriteKvtIni(RemoteIni(server.Port()));
    auto run = RunHost("kvthost.exe", {"--quit-after", "200"});
    ASSERT_FALSE(run.Result.TimedOut) << run.Text();
    EXPECT_EQ(run.Result.ExitCode, 0) << run.Text();
    EXPECT_NE(run.Find("CallProc returned; window \"Vendas\""), -1) << run.Text();
    EXPECT_NE(run.Find("host closed"), -1) << run.Text();
    EXPECT_EQ(run.Count("ResetLibOpen"), 0u) << run.Text();
}

TEST_F(ShellHostTest, TheHostsOwnIniGivesTheOpeningsArguments) {
    WriteKvtIni(RemoteIni(ClosedPort()));
    std::ofstream(dir_ + "/host.ini", std::ios::binary)
        << "[Host]\r\nCaption=Caixa Ação\r\nEntry=42\r\nUser=ANA\r\nPassword=x\r\n";
    TWineOptions opt;
    opt.TimeoutMs = 90000;
    opt.Cwd = dir_;
    THostRun run;
    run.Result = RunWine(Win32Exe("kvthost.exe"),
                         {"--log", ToWindowsPath(log_), "--ini", ToWindowsPath(dir_ + "/host.ini"),
                          "--open", "--answer-boxes", "--close-after", "100"},
                         opt);
    run.Log = ReadLines(log_);
    ASSERT_FALSE(run.Result.TimedOut) << run.Text();
    EXPECT_NE(run.Find("CallProc 42"), -1) << run.Text();
    EXPECT_NE(run.Find("SetLibOpen 42"), -1) << run.Text();
    EXPECT_NE(run.Find("CallProc returned; window \"Caixa Ação\""), -1) << run.Text();
    EXPECT_NE(run.Find("ResetLibOpen 42"), -1) << run.Text();
}

TEST_F(ShellHostTest, ResizingTheHostRefitsTheWindowThroughNewPosition) {
    WriteKvtIni(RemoteIni(ClosedPort()));
    auto run = RunHost("kvthost.exe", {"--resize", "700x480", "--close-after", "100"});
    ASSERT_FALSE(run.Result.TimedOut) << run.Text();
    int line = run.Find("resized; window ");
    ASSERT_NE(line, -1) << run.Text();
    // "resized; window 0,0,W,H client W,H"
    int x, y, w, h, cw, ch;
    ASSERT_EQ(sscanf(run.Log[line].c_str(), "resized; window %d,%d,%d,%d client %d,%d", &x, &y,
                     &w, &h, &cw, &ch),
              6)
        << run.Log[line];
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(w, cw);
    EXPECT_EQ(h, ch);
    EXPECT_LT(cw, 700);
}

}  // namespace
