// The server goes away in the middle of work: the SQL web server killed during a remote import
// and during a SELECT, and the Firebird server killed during a direct import through
// "localhost/port:". The clerk gets one clear error box, the page stays usable, nothing is left
// half-shown, and what the database held before a direct import is still there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <stdexcept>
#include <thread>

#include "data/InfoIBDatabase.h"
#include "data/InfoIBQuery.h"
#include "data/InfoIBTransaction.h"
#include "data/InsertBatch.h"
#include "ibpt/IBPTPage.h"
#include "platform/ibx/IBDatabase.h"
#include "platform/ibx/IBQuery.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Form.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/headless/DialogDriver.h"
#include "tests/data_remote/SqlWebServerProcess.h"
#include "tests/faults/PrivateFirebird.h"
#include "tests/faults/RawHttpServer.h"
#include "tests/support/TempDatabase.h"

using namespace vendrola;
using vcl::headless::TDialogDriver;
using vendrola::test::PrivateFirebird;
using vendrola::test::SqlWebServerProcess;
using vendrola::test::TempDatabase;

namespace {

const char* const kTitleLine =
    "codigo;ex;tipo;descricao;nacionalfederal;importadosfederal;estadual;municipal;"
    "vigenciainicio;vigenciafim;chave;versao;fonte";
const char* const kSeedSP[] = {
    "insert into tabela_ibpt (ncm, tabela, descricao, aliqnac, uf, data) values "
    "('11111111', 0, 'ANTIGA SP 1', 1, 'SP', '2023-01-01')",
    "insert into tabela_ibpt (ncm, tabela, descricao, aliqnac, uf, data) values "
    "('22222222', 0, 'ANTIGA SP 2', 2, 'SP', '2023-01-01')",
    "insert into tabela_ibpt (ncm, tabela, descricao, aliqnac, uf, data) values "
    "('33333333', 0, 'MINAS', 3, 'MG', '2023-02-01')",
    // The record of the state's table, which goes only with its rows.
    "insert into IBPT_VERSAO (uf, versao, linhas) values ('SP', '23.1.A', 2)",
};
const char* const kRecordSP = "select versao || '/' || linhas from IBPT_VERSAO where uf = 'SP'";
constexpr int kLines = 300;
// The server goes when this many rows have been written.
constexpr int kKillAt = 40;

// Every column of the state's rows, as Firebird writes them out, in one order.
const char* const kStateRows =
    "select ncm, ex, tabela, descricao, aliqnac, aliqimp, aliqestadual, aliqmunicipal, uf, data "
    "from tabela_ibpt where uf = 'SP' order by ncm";

// Remote blocks of a few rows while it lives.
struct SmallBlocks {
    size_t saved = MaxRemoteBatchBytes;
    SmallBlocks() { MaxRemoteBatchBytes = 1500; }
    ~SmallBlocks() { MaxRemoteBatchBytes = saved; }
};

// Runs f from the import's pending messages once the progress has passed `rows` rows.
void WhenProgressReaches(const vcl::TProgressBar& bar, int rows, std::function<void()> f) {
    auto step = std::make_shared<std::function<void()>>();
    *step = [&bar, rows, f, step] {
        if (bar.Position() >= rows) {
            f();
            *step = nullptr;  // breaks the cycle
        } else {
            vcl::Application().QueueCall([step] { if (*step) (*step)(); });
        }
    };
    vcl::Application().QueueCall([step] { if (*step) (*step)(); });
}

// A TCP relay in front of the SQL web server. Armed, it kills the server once it has passed on
// the headers and 64 KB of an answer's body, then passes on what the dead server's socket still
// gives and closes: the answer cut where the server died. Its receive buffer towards the server
// is small, so little of the answer is on its way when the server goes.
class KillingRelay {
public:
    explicit KillingRelay(int serverPort)
        : FServerPort(serverPort), FListen([this](int& fd, const std::string& request) { Serve(fd, request); }) {}
    int Port() const { return FListen.Port(); }
    std::string BaseURL() const { return FListen.BaseURL(); }
    // The next answer is cut: victim is killed in its middle.
    void Arm(pid_t victim) { FVictim = victim; }
    bool Killed() const { return FKilled; }
    // Of the cut answer: the length its header gives, and the body bytes passed on.
    long long Announced() const { return FAnnounced; }
    long long Passed() const { return FPassed; }

private:
    // The module's request is whole (HTTP/1.0, its body as long as its header says) once the
    // listener hands it over; the answer goes back as it comes.
    void Serve(int& client, const std::string& request) {
        const int server = socket(AF_INET, SOCK_STREAM, 0);
        const int small = 16384;
        setsockopt(server, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(FServerPort));
        if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            !vendrola::test::RawHttpServer::WriteAll(server, request)) {
            close(server);
            return;
        }
        const pid_t victim = FVictim.exchange(0);
        std::string head;
        long long body = 0;
        bool inBody = false, cut = false;
        char buf[16384];
        for (;;) {
            const ssize_t n = read(server, buf, sizeof buf);
            if (n <= 0) break;
            size_t skip = 0;
            if (!inBody) {
                head.append(buf, static_cast<size_t>(n));
                const size_t end = head.find("\r\n\r\n");
                if (end != std::string::npos) {
                    inBody = true;
                    skip = static_cast<size_t>(n) - (head.size() - end - 4);
                    const size_t cl = head.find("Content-Length: ");
                    if (cl != std::string::npos && cl < end && victim > 0)
                        FAnnounced = std::atoll(head.c_str() + cl + 16);
                }
            }
            if (inBody) body += n - static_cast<ssize_t>(skip);
            if (!vendrola::test::RawHttpServer::WriteAll(client, std::string(buf, static_cast<size_t>(n)))) break;
            if (victim > 0 && inBody && !cut && body >= 65536) {
                cut = true;
                kill(victim, SIGKILL);
                FKilled = true;
            }
            if (cut) FPassed = body;
        }
        close(server);
    }

    int FServerPort;
    std::atomic<pid_t> FVictim{0};
    std::atomic<bool> FKilled{false};
    std::atomic<long long> FAnnounced{0}, FPassed{0};
    vendrola::test::RawHttpServer FListen;  // last: its thread ends before the members it uses go
};

class ServerStoppedTest : public testing::Test {
protected:
    void SetUp() override {
        TDialogDriver::Instance().Reset();
        vcl::SetDialogBackend(nullptr);
        vcl::FormatSettings.ShortDateFormat = "dd/mm/yyyy";
        vcl::FormatSettings.DateSeparator = '/';
        vcl::FormatSettings.DecimalSeparator = ',';
        char tmpl[] = "/tmp/vendrola_faults_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        FDir = tmpl;
        std::filesystem::create_directories(FDir + "/KVT/Bin");
        setenv("VENDROLA_DRIVE_C", FDir.c_str(), 1);
        std::ofstream f(FDir + "/table.csv", std::ios::binary);
        f << kTitleLine << "\r\n";
        for (int i = 0; i < kLines; ++i)
            f << (10000000 + i) << ";;0;ITEM " << i
              << ";4,20;6,36;12,00;0,00;01/01/2024;31/01/2024;A1B2C3;24.1.A;IBPT\r\n";
    }
    void TearDown() override {
        page.reset();
        DBSuporte.SetConnected(false);
        unsetenv("VENDROLA_DRIVE_C");
        std::filesystem::remove_all(FDir);
        TDialogDriver::Instance().Reset();
    }

    void WriteSettings(const std::string& lines) {
        std::ofstream(FDir + "/KVT/Bin/KVT.ini", std::ios::binary) << "[General]\r\n" << lines;
    }
    void Connect(const std::string& databaseName, const std::string& user, const std::string& password) {
        DBSuporte.AlwaysConnected = true;
        DBSuporte.DatabaseName = databaseName;
        DBSuporte.Params.Clear();
        DBSuporte.Params.Add("user_name=" + user);
        DBSuporte.Params.Add("password=" + password);
        DBSuporte.SetConnected(true);
    }
    void OpenPage() {
        window.SetBounds(0, 0, 1000, 600);
        pager.SetParent(&window);
        sheet.SetPageControl(&pager);
        page = std::make_unique<TIBPTPage>(sheet, DBSuporte);
        page->ProgressInterval = std::chrono::milliseconds(0);
        // Inside the table's period: no question about an expired table.
        page->Today = [] { return vcl::EncodeDate(2024, 1, 2); };
        page->RefreshIBPTList();
    }
    void Import(const char* uf) {
        std::string file = FDir + "/table.csv";
        Dialogs().OnOpenDialog = [file](const vcl::TFileDialogOptions&, std::string& name) {
            name = file;
            return true;
        };
        Dialogs().OnInput = [uf](const vcl::headless::TRecordedInput& in, std::string& v) {
            v = in.Prompt == "Informa a UF:" ? uf : "02/01/2024";
            return true;
        };
        page->BtImportar.Click();
    }
    // The support schema with the seed rows; the state's rows as they then stand.
    std::vector<vendrola::test::Row> Seed(TempDatabase& db) {
        db.CreateSupportSchema();
        for (const char* s : kSeedSP) db.Exec(s);
        auto rows = db.Rows(kStateRows);
        db.Detach();
        return rows;
    }
    // The SQL web server for db, the settings pointing at it, and the page open on it.
    std::unique_ptr<SqlWebServerProcess> OpenRemotePage(const TempDatabase& db) {
        auto web = std::make_unique<SqlWebServerProcess>(std::vector<std::string>{db.DatabaseName()});
        WriteSettings("WebServerActive=1\r\nURLBase=" + web->BaseURL() + "\r\n");
        Connect(db.DatabaseName(), db.User(), db.Password());
        OpenPage();
        return web;
    }
    TDialogDriver& Dialogs() { return TDialogDriver::Instance(); }
    // Where in a SELECT's exchange the server is killed.
    enum class KillPoint { WhileFirebirdRuns, MidAnswer };
    void KillDuringSelect(KillPoint when, bool compressed, std::string& text);
    std::string BoxTexts() {
        std::string s;
        for (auto& m : Dialogs().Messages) s += "[" + m.Text + "]";
        return s;
    }
    // The page after a failure: not importing, its button works, no "Pronto".
    void ExpectPageAlive() {
        EXPECT_FALSE(page->Importing());
        EXPECT_TRUE(page->BtImportar.Enabled());
        EXPECT_NE(page->LImportar.Caption(), "Pronto");
    }

    std::string FDir;
    TInfoIBDatabase DBSuporte;
    vcl::TForm window;
    vcl::TPageControl pager;
    vcl::TTabSheet sheet;
    std::unique_ptr<TIBPTPage> page;
};

TEST_F(ServerStoppedTest, WebServerKilledDuringARemoteImport) {
    TempDatabase db(TempDatabase::Mode::Server);
    const auto before = Seed(db);
    const std::vector<std::string> served{db.DatabaseName()};
    auto web = OpenRemotePage(db);
    const int port = web->Port();
    const int shown = page->Grade1.RowCount();
    // Blocks of a few rows, so that the server goes between two of them.
    SmallBlocks small;

    WhenProgressReaches(page->PbImportar, kKillAt, [&] { kill(web->Pid(), SIGKILL); });
    Import("SP");
    ASSERT_EQ(Dialogs().Messages.size(), 1u) << BoxTexts();
    EXPECT_EQ(Dialogs().Messages[0].Type, vcl::TMsgDlgType::mtError);
    // Refused, or reset when the connection got in just before the process was gone.
    EXPECT_NE(Dialogs().Messages[0].Text.find("127.0.0.1:" + std::to_string(port)), std::string::npos)
        << BoxTexts();
    ExpectPageAlive();
    EXPECT_EQ(page->Grade1.RowCount(), shown) << "the grid changed after the failure";
    // The state's rows as they were; the rows written before the failure wait under the
    // pending UF, out of the state's sight.
    EXPECT_EQ(db.Rows(kStateRows), before);
    EXPECT_GT(db.Int("select count(*) from tabela_ibpt where uf = '" + IBPTPendingUF("SP") + "'"), 0);
    EXPECT_EQ(db.Value(kRecordSP), "23.1.A/2");
    db.Detach();

    // The server back on its address: the same import goes through from the same page, and
    // what the failed one left is gone.
    web->Stop();
    web = std::make_unique<SqlWebServerProcess>(served, std::vector<std::string>{"--port", std::to_string(port)});
    Dialogs().Messages.clear();
    Import("SP");
    EXPECT_TRUE(Dialogs().Messages.empty()) << BoxTexts();
    EXPECT_EQ(page->LImportar.Caption(), "Pronto");
    EXPECT_EQ(db.Int("select count(*) from tabela_ibpt where uf = 'SP'"), kLines);
    EXPECT_EQ(db.Int("select count(*) from tabela_ibpt where uf = '" + IBPTPendingUF("SP") + "'"), 0);
    EXPECT_EQ(db.Int("select count(*) from tabela_ibpt where uf = 'MG'"), 1);
    EXPECT_EQ(db.Value(kRecordSP), "24.1.A/" + std::to_string(kLines));
    db.Detach();
}

TEST_F(ServerStoppedTest, ARefusedValueAtLine5001OfARemoteImport) {
    TempDatabase db(TempDatabase::Mode::Server);
    const auto before = Seed(db);
    auto web = OpenRemotePage(db);
    SmallBlocks small;

    // The real MG table with "x1" in the integer column EX of line 5,001.
    vcl::TStringList lines;
    lines.LoadFromFile(std::string(VENDROLA_FIXTURES) + "/ibpt/TabelaIBPTaxMG24.1.A.csv");
    ASSERT_GT(lines.Count(), 5001);
    std::string bad = lines[5000];
    const size_t ex = bad.find(';');
    bad = bad.substr(0, ex + 1) + "x1" + bad.substr(bad.find(';', ex + 1));
    lines.SetStrings(5000, bad);
    lines.SaveToFile(FDir + "/table.csv");

    Import("SP");
    ASSERT_EQ(Dialogs().Messages.size(), 1u) << BoxTexts();
    EXPECT_NE(Dialogs().Messages[0].Text.find("conversion error from string \"x1\""), std::string::npos)
        << BoxTexts();
    ExpectPageAlive();
    EXPECT_EQ(db.Rows(kStateRows), before);
    EXPECT_EQ(db.Int("select count(*) from tabela_ibpt where uf = '" + IBPTPendingUF("SP") + "'"), 0);
    EXPECT_EQ(db.Count("tabela_ibpt"), 3);
    db.Detach();
}

TEST_F(ServerStoppedTest, ImportingProcessKilledMidRemoteImport) {
    TempDatabase db(TempDatabase::Mode::Server);
    const auto before = Seed(db);
    auto web = std::make_unique<SqlWebServerProcess>(std::vector<std::string>{db.DatabaseName()});
    const std::string ini = FDir + "/KVT.ini";
    std::ofstream(ini, std::ios::binary) << "[General]\r\nWebServerActive=1\r\nURLBase="
                                         << web->BaseURL() << "\r\nDBSuporte=" << db.DatabaseName()
                                         << "\r\n";
    const std::string table = std::string(VENDROLA_FIXTURES) + "/ibpt/TabelaIBPTaxMG24.1.A.csv";
    auto start = [&] {
        pid_t pid = fork();
        if (pid == 0) {
            const std::string out = FDir + "/cli.out";
            freopen(out.c_str(), "a", stdout);
            freopen(out.c_str(), "a", stderr);
            const std::string password = db.Password(), name = db.DatabaseName();
            execl(VENDROLA_CLI_EXE, VENDROLA_CLI_EXE, "--ini", ini.c_str(), "--db", name.c_str(),
                  "--user", "SYSDBA", "--password", password.c_str(), "import-ibpt",
                  table.c_str(), "--uf", "SP", "--vigencia", "02/01/2024",
                  "--aceitar-vencida", nullptr);  // the real file's period is long over
            _exit(127);
        }
        return pid;
    };
    auto pending = [&] {
        int64_t n = db.Int("select count(*) from tabela_ibpt where uf = '" + IBPTPendingUF("SP") + "'");
        db.Detach();
        return n;
    };

    // Killed once a fair part of the 12,097 rows went in, long before the last of them.
    pid_t cli = start();
    ASSERT_GT(cli, 0);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pending() < 1000 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(waitpid(cli, &status, WNOHANG), 0) << "vendrola-cli ended before it was killed";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(cli, SIGKILL);
    ASSERT_EQ(waitpid(cli, &status, 0), cli);
    ASSERT_TRUE(WIFSIGNALED(status)) << "vendrola-cli ended before it was killed";
    EXPECT_EQ(db.Rows(kStateRows), before);
    EXPECT_EQ(db.Value(kRecordSP), "23.1.A/2");
    const int64_t left = pending();
    EXPECT_GE(left, 1000);
    EXPECT_LT(left, 12097);

    // The next import removes what the killed one left and puts the whole table in.
    cli = start();
    ASSERT_EQ(waitpid(cli, &status, 0), cli);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(db.Int("select count(*) from tabela_ibpt where uf = 'SP'"), 12097);
    EXPECT_EQ(db.Value(kRecordSP), "24.1.A/12097");
    EXPECT_EQ(pending(), 0);
    EXPECT_EQ(db.Int("select count(*) from tabela_ibpt where uf = 'MG'"), 1);
    db.Detach();
}

// The SQL web server killed while it runs a SELECT, or in the middle of writing its answer, the
// answer asked for compressed or not; text is the error box's text with the address it names
// written "127.0.0.1:PORT".
void ServerStoppedTest::KillDuringSelect(KillPoint when, bool compressed, std::string& text) {
    TempDatabase db(TempDatabase::Mode::Server);
    db.CreateSupportSchema();
    for (const char* s : kSeedSP) db.Exec(s);
    db.Detach();
    const std::vector<std::string> served{db.DatabaseName()};
    auto web = std::make_unique<SqlWebServerProcess>(served);
    const int port = web->Port();
    std::unique_ptr<KillingRelay> relay;
    if (when == KillPoint::MidAnswer) relay = std::make_unique<KillingRelay>(port);
    const std::string key = compressed ? "WebServerCompressed=1\r\n" : "";
    WriteSettings("WebServerActive=1\r\nURLBase=" + (relay ? relay->BaseURL() : web->BaseURL()) +
                  "\r\n" + key);
    Connect(db.DatabaseName(), db.User(), db.Password());
    EXPECT_EQ(DBSuporte.InfoMultiTierProps().Compressed, compressed);

    TInfoIBTransaction tr;
    TInfoIBQuery q;
    q.SetDatabase(&DBSuporte);
    q.SetTransaction(&tr);
    tr.SetDefaultDatabase(&DBSuporte);
    vcl::TForm form;
    vcl::TButton open(&form);
    std::string sql = "select * from tabela_ibpt";
    open.OnClick = [&](vcl::TControl&) {
        q.Close();
        q.SQL().SetText(sql);
        q.OpenQuery();
    };
    open.Click();
    ASSERT_TRUE(Dialogs().Messages.empty()) << BoxTexts();
    ASSERT_TRUE(q.Active());
    ASSERT_EQ(q.RecordCount(), 3);

    std::atomic<bool> killed{false};
    std::thread watcher;
    if (when == KillPoint::WhileFirebirdRuns) {
        // A SELECT that keeps the server busy for seconds; it is killed while Firebird runs it.
        sql = "select count(*) from rdb$types a, rdb$types b, rdb$types c";
        watcher = std::thread([&] {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < deadline) {
                int64_t running = db.Int(
                    "select count(*) from mon$statements where mon$state = 1 and "
                    "mon$attachment_id <> current_connection and mon$sql_text containing 'rdb$types c'");
                if (running > 0) {
                    kill(web->Pid(), SIGKILL);
                    killed = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    } else {
        // An answer of megabytes even compressed (random text), cut by the server's death.
        std::string uuids;
        for (int i = 0; i < 10; ++i) uuids += (i ? " || " : "") + std::string("uuid_to_char(gen_uuid())");
        sql = "select cast(" + uuids + " as varchar(360)) as t from rdb$types a, rdb$types b";
        relay->Arm(web->Pid());
    }
    open.Click();
    if (watcher.joinable()) watcher.join();
    if (relay) {
        killed = relay->Killed();
        if (compressed) {
            // Tens of thousands of rows: the answer goes as it is fetched, with no length.
            EXPECT_EQ(relay->Announced(), 0) << "a large compressed answer waited for its whole body";
            EXPECT_GT(relay->Passed(), 0);
        } else {
            EXPECT_GT(relay->Announced(), 4 << 20) << "the answer is not big enough to be cut";
            EXPECT_LT(relay->Passed(), relay->Announced()) << "the whole answer came before the server died";
        }
    }
    db.Detach();
    ASSERT_TRUE(killed) << "the server was never killed";
    ASSERT_EQ(Dialogs().Messages.size(), 1u) << BoxTexts();
    EXPECT_EQ(Dialogs().Messages[0].Type, vcl::TMsgDlgType::mtError);
    text = Dialogs().Messages[0].Text;
    const std::string address = "127.0.0.1:" + std::to_string(relay ? relay->Port() : port);
    EXPECT_NE(text.find(address), std::string::npos) << BoxTexts();
    if (text.find(address) != std::string::npos) text.replace(text.find(address), address.size(), "127.0.0.1:PORT");
    EXPECT_FALSE(q.Active());
    EXPECT_THROW(q.Open(), vcl::EDatabaseError) << "the earlier rows came back";

    // Back on its address: the same button, the same query, the rows.
    web->Stop();
    web = std::make_unique<SqlWebServerProcess>(served, std::vector<std::string>{"--port", std::to_string(port)});
    Dialogs().Messages.clear();
    sql = "select * from tabela_ibpt";
    open.Click();
    EXPECT_TRUE(Dialogs().Messages.empty()) << BoxTexts();
    EXPECT_TRUE(q.Active());
    EXPECT_EQ(q.RecordCount(), 3);
    Dialogs().Messages.clear();
    q.Close();
    DBSuporte.SetConnected(false);  // the next connect reads the settings again
}

// Killed before its answer and in the middle of it: the compressed answer gives the box the
// uncompressed one gives (byte counts aside).
TEST_F(ServerStoppedTest, WebServerKilledDuringASelect) {
    const struct {
        const char* Name;
        KillPoint When;
        const char* Says;
    } cases[] = {{"while Firebird runs it", KillPoint::WhileFirebirdRuns, "127.0.0.1:PORT"},
                 {"in the middle of its answer", KillPoint::MidAnswer,
                  "Falha na comunicação com 127.0.0.1:PORT: "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string plain, compressed;
        ASSERT_NO_FATAL_FAILURE(KillDuringSelect(c.When, false, plain));
        ASSERT_NO_FATAL_FAILURE(KillDuringSelect(c.When, true, compressed));
        EXPECT_NE(plain.find(c.Says), std::string::npos) << plain;
        const std::regex digits("[0-9]+");
        EXPECT_EQ(std::regex_replace(compressed, digits, "N"), std::regex_replace(plain, digits, "N"))
            << "a compressed answer cut off by the server's death reads otherwise";
    }
}

// A database of the private server's own, with the support tables and the seed rows.
// charset: the database's default character set; textType: how tabela_ibpt's text columns are
// declared (empty: as the schema declares them).
void CreateOnPrivateServer(const PrivateFirebird& fb, const std::string& name,
                           const std::string& charset = "WIN1252", const std::string& textType = "") {
    vcl::TIBDatabase db;
    db.DatabaseName = name;
    db.Params.Add("user_name=SYSDBA");
    db.Params.Add("password=" + fb.Password());
    // This server refuses CREATE DATABASE with a WIN1252 connection (attaching with one works),
    // so the default character set comes afterwards.
    db.Params.Add("lc_ctype=NONE");
    db.CreateDatabase();
    vcl::TIBTransaction tr;
    tr.SetDefaultDatabase(&db);
    std::ifstream schema(test::SchemaSqlPath());
    std::string text((std::istreambuf_iterator<char>(schema)), std::istreambuf_iterator<char>());
    std::vector<std::string> statements = {"alter database set default character set " + charset};
    for (const std::string& s : test::SplitSqlScript(text)) statements.push_back(s);
    if (!textType.empty()) {
        statements.push_back("drop table tabela_ibpt");
        statements.push_back("create table tabela_ibpt (NCM varchar(10) " + textType +
                             ", EX integer, TABELA integer, DESCRICAO varchar(500) " + textType +
                             ", ALIQNAC double precision, ALIQIMP double precision, ALIQESTADUAL "
                             "double precision, ALIQMUNICIPAL double precision, UF varchar(2) " +
                             textType + ", DATA date)");
    }
    for (const std::string& s : statements) {
        tr.StartTransaction();
        vcl::TIBQuery q;
        q.SetDatabase(&db);
        q.SetTransaction(&tr);
        q.SQL.SetText(s);
        q.ExecSQL();
        tr.Commit();
    }
    tr.StartTransaction();
    for (const char* s : kSeedSP) {
        vcl::TIBQuery q;
        q.SetDatabase(&db);
        q.SetTransaction(&tr);
        q.SQL.SetText(s);
        q.ExecSQL();
    }
    tr.Commit();
    db.SetConnected(false);
}

std::vector<test::Row> RowsOn(const PrivateFirebird& fb, const std::string& name, const std::string& sql) {
    vcl::TIBDatabase db;
    db.DatabaseName = name;
    db.Params.Add("user_name=SYSDBA");
    db.Params.Add("password=" + fb.Password());
    vcl::TIBTransaction tr;
    tr.SetDefaultDatabase(&db);
    vcl::TIBQuery q;
    q.SetDatabase(&db);
    q.SetTransaction(&tr);
    q.SQL.SetText(sql);
    vcl::TDataPacket p = q.Fetch();
    std::vector<test::Row> rows;
    for (size_t r = 0; r < p.RowCount(); ++r) {
        test::Row row;
        for (int c = 0; c < p.FieldCount(); ++c) row.push_back(vcl::VarToStr(p.Value(r, c)));
        rows.push_back(row);
    }
    tr.Commit();
    return rows;
}

class FirebirdKilledTest : public ServerStoppedTest,
                           public testing::WithParamInterface<std::pair<const char*, const char*>> {};

// Our schema, and a store's: a UTF8 database whose text columns ignore case and accents.
TEST_P(FirebirdKilledTest, FirebirdKilledDuringADirectImport) {
    PrivateFirebird fb;
    const std::string name = fb.DatabaseName(fb.DataDir() + "/suporte.fdb");
    CreateOnPrivateServer(fb, name, GetParam().first, GetParam().second);
    WriteSettings("WebServerActive=0\r\n");
    Connect(name, "SYSDBA", fb.Password());
    OpenPage();
    const int shown = page->Grade1.RowCount();
    ASSERT_EQ(shown, 3);

    WhenProgressReaches(page->PbImportar, kKillAt, [&] { fb.Kill(); });
    Import("SP");
    ASSERT_EQ(Dialogs().Messages.size(), 1u) << BoxTexts();
    EXPECT_EQ(Dialogs().Messages[0].Type, vcl::TMsgDlgType::mtError);
    EXPECT_FALSE(Dialogs().Messages[0].Text.empty());
    ExpectPageAlive();
    EXPECT_EQ(page->Grade1.RowCount(), shown) << "the grid changed after the failure";

    // The server back: the import was one transaction, so the state's rows are the old ones.
    fb.Start();
    const std::vector<test::Row> expected = {{"11111111", "ANTIGA SP 1"}, {"22222222", "ANTIGA SP 2"}};
    EXPECT_EQ(RowsOn(fb, name, "select ncm, descricao from tabela_ibpt where uf = 'SP' order by ncm"), expected);
    EXPECT_EQ(RowsOn(fb, name, "select count(*) from tabela_ibpt where uf = 'MG'"),
              (std::vector<test::Row>{{"1"}}));
    // What the import left under the pending UF (its one committed row) is not shown.
    DBSuporte.SetConnected(false);
    Connect(name, "SYSDBA", fb.Password());
    page->RefreshIBPTList();
    EXPECT_EQ(page->Grade1.RowCount(), shown);
    EXPECT_EQ(RowsOn(fb, name, kRecordSP), (std::vector<test::Row>{{"23.1.A/2"}}));

    // A new connection and the same import goes through.
    DBSuporte.SetConnected(false);
    Connect(name, "SYSDBA", fb.Password());
    Dialogs().Messages.clear();
    Import("SP");
    EXPECT_TRUE(Dialogs().Messages.empty()) << BoxTexts();
    EXPECT_EQ(RowsOn(fb, name, "select count(*) from tabela_ibpt where uf = 'SP'"),
              (std::vector<test::Row>{{std::to_string(kLines)}}));
    EXPECT_EQ(RowsOn(fb, name, "select count(*) from tabela_ibpt where uf = '" + IBPTPendingUF("SP") + "'"),
              (std::vector<test::Row>{{"0"}}));
    EXPECT_EQ(RowsOn(fb, name, kRecordSP), (std::vector<test::Row>{{"24.1.A/" + std::to_string(kLines)}}));
}

INSTANTIATE_TEST_SUITE_P(Tables, FirebirdKilledTest,
                         testing::Values(std::pair<const char*, const char*>{"WIN1252", ""},
                                         std::pair<const char*, const char*>{
                                             "UTF8", "character set utf8 collate unicode_ci_ai"}),
                         [](const auto& i) { return std::string(*i.param.second ? "UnicodeCiAi" : "Schema"); });

}  // namespace
