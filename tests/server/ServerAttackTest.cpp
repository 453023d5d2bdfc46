// The real sqlwebserver attacked as a client on a store's network would: requests that broke
// Beast's parser, statements that reach other files or overflow Firebird's stack, guessing,
// secrets in the log, old passwords.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/ibx/IBQuery.h"
#include "server/ClientLimits.h"
#include "server/SqlWebServer.h"
#include "server/StatementDepth.h"
#include "tests/data_remote/SqlWebServerProcess.h"
#include "tests/faults/PrivateFirebird.h"
#include "tests/server/ServerRequests.h"
#include "tests/support/TempDatabase.h"

using namespace std::chrono_literals;
using vendrola::test::ErrorMessage;
using vendrola::test::Form;
using vendrola::test::SqlWebServerProcess;
using Clock = std::chrono::steady_clock;

namespace {

namespace fs = std::filesystem;

// One HTTP exchange on a socket of its own, from a loopback address of the test's choosing
// (127.0.0.x: the server tells clients apart by address). Returns what came back until the
// server closed or timeout passed; empty when it could not connect.
std::string Exchange(int port, const std::string& request, const char* from = "127.0.0.1",
                     std::chrono::milliseconds timeout = 20s) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, from, &a.sin_addr);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return {};
    }
    timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (size_t sent = 0; sent < request.size();) {
        ssize_t n = send(s, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    std::string got;
    char buf[8192];
    for (;;) {
        ssize_t n = recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    close(s);
    return got;
}

std::string Post(const std::string& path, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: "
           "application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string BodyOf(const std::string& answer) {
    size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

const char* kUser = "SYSDBA";
const char* kPassword = "s3nha da loja";

// An embedded database file (one table, one row) served by a server of the test's own.
struct EmbeddedServer {
    explicit EmbeddedServer(std::vector<std::string> extra = {}, std::vector<std::string> more = {})
        : dir(vendrola::test::SharedTempDir()), path(dir + "/loja.fdb"), log(dir + "/server.log") {
        Make(path);
        std::vector<std::string> dbs{path};
        dbs.insert(dbs.end(), more.begin(), more.end());
        extra.insert(extra.end(), {"--log", log});
        server = std::make_unique<SqlWebServerProcess>(
            dbs, extra, true,
            SqlWebServerProcess::Environment{{"SQLWEBSERVER_USER", kUser}, {"SQLWEBSERVER_PASSWORD", kPassword}});
    }
    ~EmbeddedServer() {
        server.reset();
        fs::remove_all(dir);
    }
    static void Make(const std::string& file) {
        vcl::TIBDatabase d;
        d.DatabaseName = file;
        d.Params.Add("user_name=SYSDBA");
        d.CreateDatabase();
        Run(d, "create table Filiais_PF (Loja varchar(30) not null primary key, Ativa varchar(3))");
        Run(d, "insert into Filiais_PF values ('LOJA CENTRO', 'SIM')");
        d.Close();
    }
    static void Run(vcl::TIBDatabase& d, const std::string& sql) { vendrola::test::RunCommitted(d, sql); }
    std::string Sql(const std::string& q, const std::string& db = {}, const std::string& password = kPassword,
                    const char* from = "127.0.0.1") {
        return BodyOf(Exchange(server->Port(),
                               Post("/ikvtwebserver.dll/sql", Form({{"z", "false"}, {"db", db.empty() ? path : db},
                                                                    {"u", kUser}, {"p", password}, {"q", q}})),
                               from));
    }
    bool Alive() { return Sql("select count(*) from Filiais_PF").find("<ROWDATA>") != std::string::npos; }
    std::string dir, path, log;
    std::unique_ptr<SqlWebServerProcess> server;
};

// A database made on a private Firebird server as SYSDBA (its own character set NONE, as that
// server wants); the statements run on it, each committed.
void CreatePrivateDatabase(vcl::TIBDatabase& d, vendrola::test::PrivateFirebird& fb, const std::string& name) {
    d.DatabaseName = name;
    d.Params.Add("user_name=SYSDBA");
    d.Params.Add("password=" + fb.Password());
    d.Params.Add("lc_ctype=NONE");
    d.CreateDatabase();
}

void MakePrivateDatabase(vendrola::test::PrivateFirebird& fb, const std::string& name,
                         const std::vector<std::string>& statements = {}) {
    vcl::TIBDatabase d;
    CreatePrivateDatabase(d, fb, name);
    for (const auto& q : statements) EmbeddedServer::Run(d, q);
    d.Close();
}

}  // namespace

TEST(ServerAttack, AnErrorInOneConnectionEndsThatConnectionOnly) {
    EmbeddedServer s;
    // Beast throws std::length_error on a trailer field this long.
    for (size_t n : {65530u, 65535u, 70000u}) {
        std::string trailer = "POST /x/sql HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: " +
                              std::string(n, 'a') + "\r\n\r\n";
        std::string a = Exchange(s.server->Port(), trailer, "127.0.0.1", 5s);
        EXPECT_TRUE(a.empty() || a.rfind("HTTP/1.1 400", 0) == 0) << n << ": " << a.substr(0, 80);
        EXPECT_TRUE(s.Alive()) << n;
    }
    EXPECT_EQ(s.server->Stop(), 0);
    std::string log = ReadFile(s.log);
    EXPECT_NE(log.find("127.0.0.1 connection ended by an error in its handling"), std::string::npos) << log;
}

TEST(ServerAttack, StatementsOpenNoDatabaseButTheListedOnes) {
    EmbeddedServer s;
    const std::string other = s.dir + "/outra.fdb", missing = s.dir + "/nao-existe.fdb";
    EmbeddedServer::Make(other);
    auto stamp = [](const std::string& f) {
        struct stat st{};
        stat(f.c_str(), &st);
        return std::to_string(st.st_size) + "/" + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec) + "/" + std::to_string(st.st_atim.tv_sec) + "." +
               std::to_string(st.st_atim.tv_nsec);
    };
    const std::string security = "/var/lib/firebird/3.0/system/security3.fdb";
    // (The system server's security database is not stamped: other tests' users change it.)
    const std::string before = stamp(other);
    auto external = [&](const std::string& target, const std::string& stmt) {
        return ErrorMessage(s.Sql("execute block as begin execute statement '" + stmt + "' on external '" + target +
                                  "' as user 'SYSDBA' password 'masterkey'; end"));
    };
    const std::string insert = "insert into Filiais_PF values (''INVADIDA'', ''SIM'')";
    // An unlisted file and a missing one answer alike, the name aside.
    std::string a = external(other, insert), b = external(missing, insert);
    EXPECT_NE(a.find("not allowed by server configuration"), std::string::npos) << a;
    auto withoutName = [](std::string m, const std::string& name) {
        for (size_t at; (at = m.find(name)) != std::string::npos;) m.replace(at, name.size(), "F");
        return m;
    };
    EXPECT_EQ(withoutName(a, other), withoutName(b, missing));
    for (const std::string& t : {security, std::string("security.db"), "localhost:" + other, s.path,
                                 "localhost:" + security})
        EXPECT_EQ(external(t, "select 1 from rdb$database").find("(no error page)"), std::string::npos) << t;
    EXPECT_NE(external(security, "select 1 from rdb$database").find("not allowed by server configuration"),
              std::string::npos);
    // Files the embedded engine would make for the listed database.
    for (const std::string& q : {"create shadow 1 '" + s.dir + "/sombra.shd'",
                                 "alter database add difference file '" + s.dir + "/delta.fdb'",
                                 "alter database add file '" + s.dir + "/parte2.fdb' starting at page 5000"}) {
        std::string m = ErrorMessage(s.Sql(q));
        EXPECT_NE(m.find("not allowed by server configuration"), std::string::npos) << q << ": " << m;
    }
    EXPECT_TRUE(s.Alive());
    EXPECT_EQ(s.server->Stop(), 0);
    EXPECT_EQ(stamp(other), before);
    EXPECT_FALSE(fs::exists(missing));
    for (const char* f : {"/sombra.shd", "/delta.fdb", "/parte2.fdb"}) EXPECT_FALSE(fs::exists(s.dir + f)) << f;
}

namespace {
// Statements Firebird 3 cannot parse or compile without overflowing its stack.
std::vector<std::pair<const char*, std::string>> DeepStatements(int n) {
    auto rep = [](const std::string& s, int k) {
        std::string out;
        for (int i = 0; i < k; ++i) out += s;
        return out;
    };
    return {
        {"plus", "select 1" + rep("+1", n) + " from rdb$database"},
        {"or", "select 1 from rdb$database where 1=0" + rep(" or 1=0", n)},
        {"parentheses", "select " + rep("(", n) + "1" + rep(")", n) + " from rdb$database"},
        {"concat", "select 'a'" + rep("||'a'", n) + " from rdb$database"},
        {"case", "select " + rep("case when 1=1 then ", n) + "1" + rep(" end", n) + " from rdb$database"},
        {"not", "select 1 from rdb$database where " + rep("not ", n) + "1=1"},
        {"sub-selects", "select " + rep("(select ", n) + "1" + rep(" from rdb$database)", n) + " from rdb$database"},
    };
}
}  // namespace

TEST(ServerAttack, StatementsTooDeepForFirebirdNeverReachIt) {
    // Through a Firebird server of the test's own (its death would show), and embedded.
    vendrola::test::PrivateFirebird fb;
    const std::string file = fb.DataDir() + "/loja.fdb";
    MakePrivateDatabase(fb, fb.DatabaseName(file));
    EmbeddedServer s({}, {fb.DatabaseName(file)});
    for (const auto& [kind, q] : DeepStatements(40000)) {
        for (const std::string& db : {s.path, fb.DatabaseName(file)}) {
            std::string m = ErrorMessage(s.Sql(q, db, db == s.path ? kPassword : fb.Password()));
            EXPECT_EQ(m.rfind("Comando SQL recusado", 0), 0u) << kind << " " << db << ": " << m.substr(0, 200);
        }
    }
    EXPECT_TRUE(s.Alive());
    // The Firebird server lives, and statements within the bound (and every import block the
    // module sends, far below it) still run.
    for (const auto& [kind, q] : DeepStatements(vendrola::MaxStatementDepth / 6))
        for (const std::string& db : {s.path, fb.DatabaseName(file)})
            EXPECT_NE(s.Sql(q, db, db == s.path ? kPassword : fb.Password()).find("<ROWDATA>"), std::string::npos)
                << kind << " " << db;
    EXPECT_EQ(s.server->Stop(), 0);
}

TEST(StatementDepth, CountsNestingAndChainsOutsideLiteralsAndComments) {
    struct Case {
        std::string Sql;
        size_t Depth;
    };
    const std::vector<Case> cases = {
        {"select 1 from rdb$database", 0},
        {"select 1+1+1 from t", 2},
        {"select ((1)) from t", 2},
        {"select (1+1), (1+1+1) from t", 3},
        {"select '((((((+++' , \"a(((\" from t -- ((((\n", 0},
        {"select 1 /* (((( */ from t", 0},
        {"select q'{)))((((}' from t", 0},
        {"select 'it''s ((' from t", 0},
        {"select case when a=1 then 2 end from t", 4},
        {"execute block as begin if (a=1) then begin x=1; end end", 5},
        {"select ((((", 4},
    };
    for (const Case& c : cases) EXPECT_EQ(vendrola::StatementDepth(c.Sql), c.Depth) << c.Sql;
    for (const auto& [kind, q] : DeepStatements(1000)) EXPECT_GE(vendrola::StatementDepth(q), 1000u) << kind;
}

TEST(ServerAttack, ManyAttachAndDetachCyclesWithIdleReaping) {
    // Every attachment is reaped as soon as it idles, while other requests attach anew; shadow
    // statements among them (refused embedded, run through the Firebird server).
    vendrola::test::PrivateFirebird fb;
    const std::string file = fb.DataDir() + "/loja.fdb";
    MakePrivateDatabase(fb, fb.DatabaseName(file));
    EmbeddedServer s({"--idle-timeout", "0", "--max-attachments", "4"}, {fb.DatabaseName(file)});
    std::atomic<int> failed{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t)
        clients.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const bool server = (i + t) % 4 == 0;
                const std::string db = server ? fb.DatabaseName(file) : s.path;
                const std::string pw = server ? fb.Password() : kPassword;
                const std::string n = std::to_string(t + 1);
                s.Sql("create shadow " + n + " '" + fb.DataDir() + "/s" + n + "-" + std::to_string(i) + ".shd'", db, pw);
                if (s.Sql("select 1 from rdb$database", db, pw).find("<ROWDATA>") == std::string::npos) ++failed;
                s.Sql("drop shadow " + n, db, pw);
                if (i % 8 == 0) std::this_thread::sleep_for(60ms);  // the reaper's turn
            }
        });
    for (auto& c : clients) c.join();
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(s.Alive());
    EXPECT_EQ(s.server->Stop(), 0);
}

TEST(ServerAttack, TheLogHoldsNoFormOfThePasswordAndStaysSmall) {
    // Through a Firebird server whose user has passwords with a blank, '&' and letters of both
    // cases (Firebird upper-cases names in its messages).
    vendrola::test::PrivateFirebird fb("Kv7 Senha&Forte");
    const std::string file = fb.DataDir() + "/loja.fdb";
    const std::string db = fb.DatabaseName(file);
    MakePrivateDatabase(fb, db, {"create user CLERK password 'OldPw1x'", "grant rdb$admin to CLERK"});
    EmbeddedServer s({}, {db});
    const int port = s.server->Port();
    for (const std::string pw : {std::string("OldPw1x"), fb.Password()}) {
        const std::string user = pw == "OldPw1x" ? "CLERK" : "SYSDBA";
        auto sql = [&](const std::string& path, const std::string& q) {
            return BodyOf(Exchange(port, Post(path, Form({{"db", db}, {"u", user}, {"p", pw}, {"q", q}}))));
        };
        const std::string enc = vendrola::test::Encode(pw);
        sql("/ikvtwebserver.dll/sql?u=" + user + "&p=" + enc, "select 1 from rdb$database");
        std::string pct;
        for (unsigned char c : pw) {
            char h[4];
            std::snprintf(h, sizeof h, "%%%02X", c);
            pct += h;
        }
        sql("/x" + pct + "/sql", "select 1 from rdb$database");
        EXPECT_NE(ErrorMessage(sql("/x/sql", "select " + std::string(pw == "OldPw1x" ? "OldPw1x" : "\"" + pw + "\"") +
                                                 " from rdb$database"))
                      .find("Column unknown"),
                  std::string::npos);
        sql("/x/sql", pw + " from rdb$database");
        sql("/x/sql", "select cast('" + pw + "' as integer) from rdb$database");
        // Wrong ones that hold the right one.
        BodyOf(Exchange(port, Post("/x/login", Form({{"db", db}, {"u", user}, {"p", pw + "x"}}))));
        BodyOf(Exchange(port, Post("/x/login", Form({{"db", db}, {"u", pw}, {"p", pw}}))));
    }
    // A long path: its line is cut, with the marker.
    Exchange(port, Post("/" + std::string(60000, 'a') + "/sql", "db=x"));
    // Requests without credentials, many: a bounded number of lines and a summary.
    for (int i = 0; i < 200; ++i)
        Exchange(port, "GET /" + std::string(8000, 'b') + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "127.0.0.9");
    EXPECT_EQ(s.server->Stop(), 0);

    struct stat st{};
    ASSERT_EQ(stat(s.log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string log = ReadFile(s.log);
    for (const std::string pw : {std::string("OldPw1x"), fb.Password()}) {
        std::string up, low, plus = pw;
        for (char c : pw) up += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (char c : pw) low += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (char& c : plus) c = c == ' ' ? '+' : c;
        for (const std::string& form : {pw, up, low, plus, vendrola::test::Encode(pw), std::string("Senha%26"),
                                        std::string("%53%65%6E%68%61")})
            EXPECT_EQ(log.find(form), std::string::npos) << form << "\n" << log.substr(0, 4000);
    }
    std::istringstream lines(log);
    int fromFlooder = 0;
    bool summary = false, cut = false;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 520u) << line.substr(0, 200);
        cut |= line.find("[cut]") != std::string::npos;
        if (line.find("127.0.0.9 GET") != std::string::npos) ++fromFlooder;
        summary |= line.find("client 127.0.0.9: 170 more requests without valid credentials not logged") !=
                   std::string::npos;
    }
    EXPECT_TRUE(cut);
    EXPECT_EQ(fromFlooder, 30);
    EXPECT_TRUE(summary) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
}

TEST(ServerAttack, AChangedPasswordOrADroppedUserStopsWorkingWithinTheAttachmentAge) {
    vendrola::test::PrivateFirebird fb;
    const std::string file = fb.DataDir() + "/loja.fdb";
    const std::string db = fb.DatabaseName(file);
    vcl::TIBDatabase admin;
    CreatePrivateDatabase(admin, fb, db);
    EmbeddedServer::Run(admin, "create user CLERK password 'OldPw1x'");
    EmbeddedServer::Run(admin, "create user OTHER password 'OtherPw1'");
    SqlWebServerProcess server({db}, {"--max-attachment-age", "2", "--log", "/dev/null"});
    auto works = [&](const char* user, const char* pw) {
        return BodyOf(Exchange(server.Port(), Post("/x/sql", Form({{"db", db}, {"u", user}, {"p", pw},
                                                                    {"q", "select 1 from rdb$database"}}))))
                   .find("<ROWDATA>") != std::string::npos;
    };
    ASSERT_TRUE(works("CLERK", "OldPw1x"));
    ASSERT_TRUE(works("OTHER", "OtherPw1"));
    EmbeddedServer::Run(admin, "alter user CLERK password 'NewPw2y'");
    EmbeddedServer::Run(admin, "drop user OTHER");
    // Kept busy all along, the old attachments still go within the age.
    const auto changed = Clock::now();
    bool oldWorks = true, droppedWorks = true;
    while ((oldWorks || droppedWorks) && Clock::now() - changed < 10s) {
        oldWorks = oldWorks && works("CLERK", "OldPw1x");
        droppedWorks = droppedWorks && works("OTHER", "OtherPw1");
        std::this_thread::sleep_for(50ms);
    }
    const auto took = Clock::now() - changed;
    EXPECT_FALSE(oldWorks);
    EXPECT_FALSE(droppedWorks);
    EXPECT_LT(took, 4s);
    EXPECT_TRUE(works("CLERK", "NewPw2y"));
    admin.Close();
    EXPECT_EQ(server.Stop(), 0);
}

TEST(ServerAttack, GuessingIsSlowedWhileOthersAreAnsweredAtOnce) {
    // A first delay of 500 ms doubling up to 2 s, and a "minute" of 2 s. A request that the brake
    // holds waits at least the first delay, so anything answered well within it was not held, on
    // however loaded a machine (a login there takes from a few to a hundred milliseconds).
    EmbeddedServer s({"--login-delay-ms", "500", "--login-delay-max-ms", "2000"});
    const std::chrono::milliseconds minute = 2s, notHeld = 400ms;
    auto login = [&](const char* from, const char* pw, std::chrono::milliseconds timeout = 20s) {
        return BodyOf(Exchange(s.server->Port(),
                               Post("/x/login", Form({{"db", s.path}, {"u", kUser}, {"p", pw}})), from, timeout));
    };
    std::atomic<int> tries{0};
    // A guesser on 4 connections at once.
    std::vector<std::thread> guessers;
    const auto start = Clock::now();
    for (int t = 0; t < 4; ++t)
        guessers.emplace_back([&] {
            while (Clock::now() - start < minute)
                if (login("127.0.0.2", "chute", 3s) == "false" && Clock::now() - start < minute) ++tries;
        });
    std::this_thread::sleep_for(minute / 2);
    // Meanwhile another address: a clerk who mistypes twice never waits.
    for (const char* pw : {"erro1", "erro2", kPassword}) {
        auto t0 = Clock::now();
        EXPECT_EQ(login("127.0.0.3", pw), pw == kPassword ? "true" : "false");
        EXPECT_LT(Clock::now() - t0, notHeld) << pw;
    }
    for (auto& g : guessers) g.join();
    EXPECT_LE(tries, 10);
    EXPECT_GE(tries, 3);
    // A right login from the guesser's address, once its turn comes, ends the waiting.
    EXPECT_EQ(login("127.0.0.2", kPassword, 30s), "true");
    auto t0 = Clock::now();
    EXPECT_EQ(login("127.0.0.2", kPassword), "true");
    EXPECT_LT(Clock::now() - t0, notHeld);
    EXPECT_EQ(s.server->Stop(), 0);
    const std::string log = ReadFile(s.log);
    size_t bursts = 0;
    for (size_t at = 0; (at = log.find("127.0.0.2: 3 wrong logins in a row", at)) != std::string::npos; ++at) ++bursts;
    EXPECT_EQ(bursts, 1u) << log;
    EXPECT_NE(log.find("client 127.0.0.2: right login after"), std::string::npos) << log;
}

TEST(ServerAttack, NamesAndPasswordsWithControlBytesAreRefused) {
    vendrola::test::PrivateFirebird fb("OldPw1x");
    const std::string db = fb.DatabaseName(fb.DataDir() + "/loja.fdb");
    MakePrivateDatabase(fb, db);
    EmbeddedServer s({}, {db});
    auto login = [&](const std::string& d, const std::string& u, const std::string& p) {
        return BodyOf(Exchange(s.server->Port(), Post("/x/login", Form({{"db", d}, {"u", u}, {"p", p}}))));
    };
    EXPECT_EQ(login(db, "SYSDBA", "OldPw1x"), "true");
    for (const std::string& tail : {std::string(1, '\0') + "x", std::string("\x01"), std::string("\n"), std::string("\x7F")}) {
        EXPECT_EQ(login(db, "SYSDBA", "OldPw1x" + tail), "false");
        EXPECT_EQ(login(db, "SYSDBA" + tail, "OldPw1x"), "false");
        EXPECT_EQ(login(s.path, kUser, kPassword + tail), "false");
    }
    EXPECT_EQ(s.server->Stop(), 0);
}

TEST(LoginBrake, ParallelGuessesQueueAndARightLoginResets) {
    vendrola::TLoginBrake b({3, 1000ms, 8000ms, 4});
    const auto t = vendrola::TLoginBrake::Clock::now();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(b.Admit("a", t).count(), 0);
        b.Done("a", true, false);
    }
    // Six at once: each waits behind the one before it, doubling.
    std::vector<long> waits;
    for (int i = 0; i < 6; ++i) waits.push_back(static_cast<long>(b.Admit("a", t).count()));
    EXPECT_EQ(waits, (std::vector<long>{1000, 3000, 7000, 15000, 23000, 31000}));
    for (int i = 0; i < 6; ++i) b.Done("a", i < 5, i == 5);
    EXPECT_EQ(b.Admit("a", t).count(), 0);
    b.Done("a", false, false);
    EXPECT_EQ(b.Admit("other", t).count(), 0);
    b.Done("other", false, false);
    // Wrong logins of long ago are forgotten.
    for (int i = 0; i < 3; ++i) {
        b.Admit("b", t);
        b.Done("b", true, false);
    }
    EXPECT_EQ(b.Admit("b", t + 1s).count(), 1000);
    b.Done("b", true, false);
    EXPECT_EQ(b.Admit("b", t + 20min).count(), 0);
}

namespace {
// Whether the Firebird configuration folder of the server process pid is there.
bool ConfigFolderOf(pid_t pid) {
    const char* tmp = std::getenv("TMPDIR");
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tmp && *tmp ? tmp : "/tmp", ec)) {
        if (e.path().filename().string().rfind("sqlwebserver-fb-", 0) != 0) continue;
        std::ifstream f(e.path() / "pid");
        long p = 0;
        if (f >> p && p == pid) return true;
    }
    return false;
}
}  // namespace

TEST(ServerAttack, StoppingEndsWithinItsDeadlineWhateverRuns) {
    // A statement that runs for minutes in the embedded engine: the stop waits for it as long as
    // --stop-timeout says, then the process ends (its locks, Firebird's among them, go with it).
    EmbeddedServer s({"--stop-timeout", "2"});
    std::thread slow([&] {
        s.Sql("execute block as declare i bigint = 0; begin while (i < 10000000000) do i = i + 1; end");
    });
    std::this_thread::sleep_for(500ms);
    const pid_t pid = s.server->Pid();
    ASSERT_TRUE(ConfigFolderOf(pid));
    const auto t0 = Clock::now();
    EXPECT_EQ(s.server->Stop(), 3);
    EXPECT_LT(Clock::now() - t0, 4s);
    slow.join();
    EXPECT_FALSE(ConfigFolderOf(pid));
    // A server killed outright leaves its folder, which the next one to start removes.
    {
        SqlWebServerProcess killed({s.path}, {"--log", "/dev/null"}, true,
                                   {{"SQLWEBSERVER_USER", kUser}, {"SQLWEBSERVER_PASSWORD", kPassword}});
        const pid_t k = killed.Pid();
        kill(k, SIGKILL);
        EXPECT_EQ(killed.Stop(), 128 + SIGKILL);
        EXPECT_TRUE(ConfigFolderOf(k));
        SqlWebServerProcess next({s.path}, {"--log", "/dev/null"}, true,
                                 {{"SQLWEBSERVER_USER", kUser}, {"SQLWEBSERVER_PASSWORD", kPassword}});
        EXPECT_FALSE(ConfigFolderOf(k));
        EXPECT_EQ(next.Stop(), 0);
    }
    // Nothing of it is left holding the file or Firebird's start-up lock.
    vcl::TIBDatabase d;
    d.DatabaseName = s.path;
    d.Params.Add("user_name=SYSDBA");
    d.Open();
    d.Close();
}

TEST(LoginBrake, TheDefaultsHoldAGuesserToTenTriesAMinute) {
    // A guesser on 1 to 64 connections at once, each asking again as soon as it is answered (10
    // ms a try), on the server's default options, in simulated time.
    const vendrola::TServerOptions defaults;
    for (int connections : {1, 4, 8, 64}) {
        vendrola::TLoginBrake b({3, defaults.LoginDelay, defaults.LoginDelayMax, 4});
        const auto t0 = vendrola::TLoginBrake::Clock::now();
        // When each connection's next answer comes.
        std::vector<vendrola::TLoginBrake::Clock::time_point> next(static_cast<size_t>(connections), t0);
        std::multimap<vendrola::TLoginBrake::Clock::time_point, size_t> events;
        for (size_t c = 0; c < next.size(); ++c) events.emplace(t0 + b.Admit("a", t0) + 10ms, c);
        int firstMinute = 0, secondMinute = 0;
        while (!events.empty() && events.begin()->first < t0 + 120s) {
            auto [at, c] = *events.begin();
            events.erase(events.begin());
            (at < t0 + 60s ? firstMinute : secondMinute)++;
            b.Done("a", true, false);
            events.emplace(at + b.Admit("a", at) + 10ms, c);
        }
        EXPECT_LE(firstMinute, 8) << connections;  // the README says 8; the bound asked is 10
        EXPECT_LE(secondMinute, 2) << connections;
    }
}
