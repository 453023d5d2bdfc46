// The IBPT import on the stores' own databases and servers: case- and accent-insensitive
// collations, UTF8 and NONE databases, readers polling while states are swapped in, two imports
// of one state at once, a swap that fails, and a server that refuses the block form. Every
// database is on the local Firebird server, so that a second process (vendrola-cli, a reader)
// reaches it as the page does, directly or through the real SQL web server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "data/InfoIBDatabase.h"
#include "data/InsertBatch.h"
#include "ibpt/IBPTPage.h"
#include "platform/db/PacketCodec.h"
#include "platform/ibx/IBQuery.h"
#include "platform/ui/Application.h"
#include "platform/ui/Form.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/headless/DialogDriver.h"
#include "shell/CallProc.h"
#include "shell/FormPrincipal.h"
#include "tests/data_remote/LoopbackHttp.h"
#include "tests/data_remote/SqlWebServerProcess.h"
#include "tests/support/TempDatabase.h"

using namespace vendrola;
using vcl::headless::TDialogDriver;
using vendrola::test::SqlWebServerProcess;
using vendrola::test::TempDatabase;

namespace {

// The statement a request to the SQL web server carries (its form field "q").
std::string StatementOf(const std::string& body) {
    std::string q;
    for (const auto& [k, v] : test::DecodeForm(body))
        if (k == "q") q = v;
    return q;
}

// Passes the request on to the SQL web server on webPort and gives back its answer (502 when
// none came); answered runs once the server's answer is in, before it is given back.
void Relay(int webPort, const httplib::Request& req, httplib::Response& res, time_t readTimeoutSeconds = 0,
           const std::function<void()>& answered = {}) {
    httplib::Client c("127.0.0.1", webPort);
    if (readTimeoutSeconds) c.set_read_timeout(readTimeoutSeconds, 0);
    auto r = c.Post(req.path, req.body, req.get_header_value("Content-Type"));
    if (answered) answered();
    if (!r) {
        res.status = 502;
        return;
    }
    res.status = r->status;
    res.set_content(r->body, r->get_header_value("Content-Type"));
}

enum class Mode { Direct, Remote };

// How a store declared its text columns, and its database's default character set.
struct StoreCase {
    const char* Name;
    const char* Charset;
    const char* TextType;  // after each text column's type; empty: the database's default
};
const StoreCase kStores[] = {
    {"WinPtbr", "WIN1252", "character set win1252 collate win_ptbr"},
    {"PtBr", "WIN1252", "character set iso8859_1 collate pt_br"},
    {"UnicodeCiAi", "UTF8", "character set utf8 collate unicode_ci_ai"},
    {"Utf8Database", "UTF8", ""},
    {"NoneDatabase", "NONE", ""},
};

void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.Name; }
void PrintTo(Mode m, std::ostream* os) { *os << (m == Mode::Direct ? "Direct" : "Remote"); }

const char* const kTitleLine =
    "codigo;ex;tipo;descricao;nacionalfederal;importadosfederal;estadual;municipal;"
    "vigenciainicio;vigenciafim;chave;versao;fonte";
const char* const kAllRows =
    "select ncm, ex, tabela, descricao, aliqnac, aliqimp, aliqestadual, aliqmunicipal, uf, data "
    "from tabela_ibpt where uf in ('SP', 'MG') order by uf, ncm, descricao";

// The page, its connection and the servers of one store's support database.
class Store {
public:
    Store(const StoreCase& store, Mode mode) : FMode(mode) {
        TDialogDriver::Instance().Reset();
        vcl::SetDialogBackend(nullptr);
        vcl::FormatSettings.DecimalSeparator = ',';
        vcl::FormatSettings.ThousandSeparator = '.';
        vcl::FormatSettings.ShortDateFormat = "dd/mm/yyyy";
        vcl::FormatSettings.DateSeparator = '/';
        char tmpl[] = "/tmp/vendrola_ibptstore_XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
        Dir = tmpl;
        std::filesystem::create_directories(Dir + "/KVT/Bin");
        setenv("VENDROLA_DRIVE_C", Dir.c_str(), 1);
        db = std::make_unique<TempDatabase>(TempDatabase::Mode::Server, 8192, store.Charset);
        db->CreateSupportSchema();
        const std::string t = store.TextType;
        db->Exec("drop table tabela_ibpt");
        db->Exec("create table tabela_ibpt (NCM varchar(10) " + t + ", EX integer, TABELA integer, "
                 "DESCRICAO varchar(500) " + t + ", ALIQNAC double precision, ALIQIMP double "
                 "precision, ALIQESTADUAL double precision, ALIQMUNICIPAL double precision, "
                 "UF varchar(2) " + t + ", DATA date)");
        for (const char* s :
             {"insert into tabela_ibpt values ('11111111', null, 0, 'AÇÚCAR ANTIGO', 1.25, 2, 3, 4, "
              "'SP', '2023-01-01')",
              "insert into tabela_ibpt values ('22222222', 1, 0, 'Pão de ló', 1, 2.5, 3, 4, 'SP', "
              "'2023-01-01')",
              "insert into tabela_ibpt values ('33333333', null, 0, 'MINAS', 5, 6, 7, 8, 'MG', "
              "'2023-02-01')"})
            db->Exec(s);
        db->Detach();
        if (mode == Mode::Remote) StartWeb();
        WriteSettings();
        window.SetBounds(0, 0, 1000, 600);
        pager.SetParent(&window);
        page = OpenPage(DBSuporte);
    }
    ~Store() {
        page.reset();
        DBSuporte.SetConnected(false);
        web.reset();
        db.reset();
        unsetenv("VENDROLA_DRIVE_C");
        std::filesystem::remove_all(Dir);
        TDialogDriver::Instance().Reset();
    }

    void StartWeb(int port = 0) {
        std::vector<std::string> extra;
        if (port) extra = {"--port", std::to_string(port)};
        web = std::make_unique<SqlWebServerProcess>(std::vector<std::string>{db->DatabaseName()}, extra);
    }
    // KVT.ini: the mode (remotely through url, the web server's unless given) and the support
    // database, for the page and for vendrola-cli.
    void WriteSettings(const std::string& url = {}) {
        std::ofstream f(Dir + "/KVT/Bin/KVT.ini", std::ios::binary);
        f << "[General]\r\n";
        if (FMode == Mode::Remote)
            f << "WebServerActive=1\r\nURLBase=" << (url.empty() ? web->BaseURL() : url) << "\r\n";
        else
            f << "WebServerActive=0\r\n";
        f << "DBSuporte=" << db->DatabaseName() << "\r\n";
    }

    // A page of its own on a connection of its own, as a second window or machine has.
    std::unique_ptr<TIBPTPage> OpenPage(TInfoIBDatabase& conn) {
        conn.AlwaysConnected = true;
        conn.DatabaseName = db->DatabaseName();
        conn.Params.Clear();
        conn.Params.Add("user_name=" + db->User());
        conn.Params.Add("password=" + db->Password());
        conn.SetConnected(true);
        auto sheet = std::make_unique<vcl::TTabSheet>();
        sheet->SetPageControl(&pager);
        auto p = std::make_unique<TIBPTPage>(*sheet, conn);
        sheets.push_back(std::move(sheet));
        p->Today = [] { return vcl::EncodeDate(2024, 1, 2); };
        p->ProgressInterval = std::chrono::milliseconds(0);
        p->RefreshIBPTList();
        return p;
    }

    // A table of n lines whose descriptions carry tag; bad (1-based) gets "x1" in EX.
    std::string WriteTable(const std::string& name, int n, const std::string& tag, int bad = 0) {
        const std::string path = Dir + "/" + name;
        std::ofstream f(path, std::ios::binary);
        f << kTitleLine << "\r\n";
        for (int i = 1; i <= n; ++i)
            f << (10000000 + i) << ";" << (i == bad ? "x1" : "") << ";0;" << tag << " " << i
              << " AÇÃO;4,20;6,36;12,00;0,00;01/01/2024;31/01/2024;A1B2C3;24.1.A;IBPT\r\n";
        return path;
    }

    void Import(TIBPTPage& p, const std::string& file, const std::string& uf = "SP") {
        Dialogs().OnOpenDialog = [file](const vcl::TFileDialogOptions&, std::string& name) {
            name = file;
            return true;
        };
        Dialogs().OnInput = [uf](const vcl::headless::TRecordedInput& in, std::string& v) {
            v = in.Prompt == "Informa a UF:" ? uf : "02/01/2024";
            return true;
        };
        p.BtImportar.Click();
    }

    // vendrola-cli importing file for SP, its output in out.
    pid_t StartCli(const std::string& file, const std::string& out) {
        const std::string ini = Dir + "/KVT/Bin/KVT.ini";
        const std::string name = db->DatabaseName(), password = db->Password();
        pid_t pid = fork();
        if (pid == 0) {
            freopen(out.c_str(), "w", stdout);
            freopen((out + ".err").c_str(), "w", stderr);
            execl(VENDROLA_CLI_EXE, VENDROLA_CLI_EXE, "--ini", ini.c_str(), "--db", name.c_str(),
                  "--user", "SYSDBA", "--password", password.c_str(), "import-ibpt", file.c_str(),
                  "--uf", "SP", "--vigencia", "02/01/2024", "--aceitar-vencida", nullptr);
            _exit(127);
        }
        return pid;
    }

    int64_t Int(const std::string& sql) {
        const int64_t n = db->Int(sql);
        db->Detach();
        return n;
    }
    std::vector<test::Row> Rows(const std::string& sql) {
        auto r = db->Rows(sql);
        db->Detach();
        return r;
    }
    int64_t Pending() { return Int("select count(*) from tabela_ibpt where uf = '" + IBPTPendingUF("SP") + "'"); }
    // Rows the other process has written so far: remotely its committed blocks; directly what
    // its open transaction inserted.
    int64_t WrittenByOthers() {
        if (FMode == Mode::Remote) return Pending();
        return Int("select coalesce(sum(r.mon$record_inserts), 0) from mon$attachments a join "
                   "mon$record_stats r on r.mon$stat_id = a.mon$stat_id where "
                   "a.mon$remote_process containing 'vendrola-cli'");
    }
    // The UFs the page's grid shows.
    std::set<std::string> GridStates(TIBPTPage& p) {
        std::set<std::string> ufs;
        for (p.Qry_IBPT.First(); !p.Qry_IBPT.Eof(); p.Qry_IBPT.Next())
            ufs.insert(p.Qry_IBPT.FieldByName("UF").AsString());
        return ufs;
    }
    TDialogDriver& Dialogs() { return TDialogDriver::Instance(); }
    std::string BoxTexts() {
        std::string s;
        for (auto& m : Dialogs().Messages) s += "[" + m.Text + "]";
        return s;
    }
    static std::string ReadAll(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

    Mode FMode;
    std::string Dir;
    std::unique_ptr<TempDatabase> db;
    std::unique_ptr<SqlWebServerProcess> web;
    TInfoIBDatabase DBSuporte;
    vcl::TForm window;
    vcl::TPageControl pager;
    std::vector<std::unique_ptr<vcl::TTabSheet>> sheets;
    std::unique_ptr<TIBPTPage> page;
};

// Remote blocks of a few rows while it lives.
struct SmallBlocks {
    size_t saved = MaxRemoteBatchBytes;
    explicit SmallBlocks(size_t bytes = 1500) { MaxRemoteBatchBytes = bytes; }
    ~SmallBlocks() { MaxRemoteBatchBytes = saved; }
};

// Runs f from the import's pending messages once the page's bar has passed `rows` rows.
void WhenProgressReaches(const TIBPTPage& p, int rows, std::function<void()> f) {
    auto step = std::make_shared<std::function<void()>>();
    *step = [&p, rows, f, step] {
        if (p.PbImportar.Position() >= rows) {
            f();
            *step = nullptr;
        } else {
            vcl::Application().QueueCall([step] { if (*step) (*step)(); });
        }
    };
    vcl::Application().QueueCall([step] { if (*step) (*step)(); });
}

// Every caption of the page's progress label while an import lets messages run, until the
// watch is stopped (or goes).
class LabelWatch {
public:
    LabelWatch(const TIBPTPage& p, std::set<std::string>& seen) {
        auto step = FStep;
        *FStep = [&p, &seen, step] {
            seen.insert(p.LImportar.Caption());
            vcl::Application().QueueCall([step] { if (*step) (*step)(); });
        };
        vcl::Application().QueueCall([step] { if (*step) (*step)(); });
    }
    ~LabelWatch() { Stop(); }
    // Breaks the step's hold on itself: the call still queued then does nothing.
    void Stop() { *FStep = nullptr; }

private:
    std::shared_ptr<std::function<void()>> FStep = std::make_shared<std::function<void()>>();
};

std::string ModeText(Mode m) { return m == Mode::Direct ? "Direct" : "Remote"; }

// --- every collation and character set, both modes ------------------------------------------------

class IBPTStoreTest : public testing::TestWithParam<std::tuple<StoreCase, Mode>> {};

TEST_P(IBPTStoreTest, OnlyAWholeImportChangesTheState) {
    const auto& [kind, mode] = GetParam();
    Store s(kind, mode);
    const auto before = s.Rows(kAllRows);
    ASSERT_EQ(before.size(), 3u);
    SmallBlocks small(6000);

    // A refused value: the box with Firebird's reason, the state as it was.
    s.Import(*s.page, s.WriteTable("bad.csv", 300, "RUIM", 250));
    ASSERT_EQ(s.Dialogs().Messages.size(), 1u) << s.BoxTexts();
    EXPECT_NE(s.Dialogs().Messages[0].Text.find("x1"), std::string::npos) << s.BoxTexts();
    EXPECT_EQ(s.Rows(kAllRows), before);
    EXPECT_EQ(s.Pending(), 0);

    // The importing process killed half-way, and remotely the web server killed: the state as
    // it was, byte for byte; what was left pending is never shown.
    const std::string big = s.WriteTable("big.csv", 12000, "GRANDE");
    std::vector<std::string> kills = {"cli"};
    if (mode == Mode::Remote) kills.push_back("web");
    for (const std::string& victim : kills) {
        SCOPED_TRACE(victim);
        const pid_t cli = s.StartCli(big, s.Dir + "/cli.out");
        ASSERT_GT(cli, 0);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (s.WrittenByOthers() < 1000 && std::chrono::steady_clock::now() < deadline) {
            ASSERT_EQ(waitpid(cli, &status, WNOHANG), 0) << "vendrola-cli ended first: "
                                                         << Store::ReadAll(s.Dir + "/cli.out");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (victim == "cli") {
            kill(cli, SIGKILL);
            ASSERT_EQ(waitpid(cli, &status, 0), cli);
            ASSERT_TRUE(WIFSIGNALED(status)) << "vendrola-cli ended before it was killed";
        } else {
            const int port = s.web->Port();
            kill(s.web->Pid(), SIGKILL);
            ASSERT_EQ(waitpid(cli, &status, 0), cli);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
            s.web->Stop();
            s.StartWeb(port);
        }
        EXPECT_EQ(s.Rows(kAllRows), before);
        s.page->RefreshIBPTList();
        EXPECT_EQ(s.GridStates(*s.page), (std::set<std::string>{"SP", "MG"}));
        EXPECT_EQ(s.page->Qry_IBPT.RecordCount(), 3);
    }

    // A good import: exactly the file's rows for SP, MG untouched, nothing pending.
    s.Dialogs().Messages.clear();
    s.Import(*s.page, s.WriteTable("good.csv", 300, "NOVO"));
    EXPECT_TRUE(s.Dialogs().Messages.empty()) << s.BoxTexts();
    EXPECT_EQ(s.Int("select count(*) from tabela_ibpt where uf = 'SP'"), 300);
    EXPECT_EQ(s.Int("select count(*) from tabela_ibpt where uf = 'SP' and descricao like 'NOVO %'"), 300);
    EXPECT_EQ(s.Int("select count(*) from tabela_ibpt where uf = 'SP' and data = '2024-01-02'"), 300);
    EXPECT_EQ(s.Rows("select descricao from tabela_ibpt where ncm = '10000007'"),
              (std::vector<test::Row>{{std::string("NOVO 7 AÇÃO")}}));
    EXPECT_EQ(s.Rows("select ncm, descricao, uf from tabela_ibpt where uf = 'MG'"),
              (std::vector<test::Row>{{std::string("33333333"), std::string("MINAS"), std::string("MG")}}));
    EXPECT_EQ(s.Pending(), 0);
    EXPECT_EQ(s.Int("select count(*) from tabela_ibpt"), 301);
    EXPECT_EQ(s.GridStates(*s.page), (std::set<std::string>{"SP", "MG"}));
    EXPECT_EQ(s.page->Qry_IBPT.RecordCount(), 301);
}

// The grid's statement against the list of pending UFs, under the store's collation: every
// two-digit UF that is pending is hidden, every other UF (digits or not, short, blank, null) shown.
TEST_P(IBPTStoreTest, TheGridHidesEveryPendingUFAndNothingElse) {
    const auto& [kind, mode] = GetParam();
    Store s(kind, mode);
    std::vector<std::string> ufs = {"5", "1A", "sp", " 3", "9 ", "DF", "A1", "0"};
    for (int i = 0; i < 100; ++i) ufs.push_back(std::string(1, static_cast<char>('0' + i / 10)) + static_cast<char>('0' + i % 10));
    std::set<std::string> shown = {"SP", "MG", ""};
    int visible = 3, hidden = 0;
    for (const std::string& uf : ufs) {
        s.db->Exec("insert into tabela_ibpt values ('44444444', null, 0, 'X', 0, 0, 0, 0, '" + uf + "', '2023-03-01')");
        if (IsPendingUF(uf)) {
            ++hidden;
        } else {
            shown.insert(uf);
            ++visible;
        }
    }
    s.db->Exec("insert into tabela_ibpt values ('55555555', null, 0, 'SEM UF', 0, 0, 0, 0, null, '2023-03-01')");
    ++visible;
    s.db->Detach();
    ASSERT_EQ(hidden, 37);
    s.page->RefreshIBPTList();
    EXPECT_EQ(s.page->Qry_IBPT.RecordCount(), visible);
    EXPECT_EQ(s.GridStates(*s.page), shown);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, IBPTStoreTest,
    testing::Combine(testing::ValuesIn(kStores), testing::Values(Mode::Direct, Mode::Remote)),
    [](const testing::TestParamInfo<std::tuple<StoreCase, Mode>>& i) {
        return std::string(std::get<0>(i.param).Name) + "_" + ModeText(std::get<1>(i.param));
    });

// --- the rest, on a case- and accent-insensitive store, both modes ------------------------------

class IBPTStoreModeTest : public testing::TestWithParam<Mode> {
protected:
    Mode GetMode() const { return GetParam(); }
};

// Counts of SP read by a second client in snapshot transactions (directly its own attachment,
// remotely through the web server) every few milliseconds until stop.
class CountReader {
public:
    // viaPage: directly, the rows of SP in the grid of an IBPT page of the reader's own,
    // reloaded each time.
    CountReader(Store& s, Mode mode, bool viaPage = false) {
        FThread = std::thread([this, &s, mode, viaPage] {
            const std::string sql = "select count(*) from tabela_ibpt where uf = 'SP'";
            if (viaPage) {
                TInfoIBDatabase conn;
                conn.DatabaseName = s.db->DatabaseName();
                conn.Params.Add("user_name=" + s.db->User());
                conn.Params.Add("password=" + s.db->Password());
                conn.SetConnected(true);
                vcl::TPageControl pager;
                vcl::TTabSheet sheet;
                sheet.SetPageControl(&pager);
                {
                    TIBPTPage grid(sheet, conn);
                    while (!FStop) {
                        grid.RefreshIBPTList();
                        int n = 0;
                        for (grid.Qry_IBPT.First(); !grid.Qry_IBPT.Eof(); grid.Qry_IBPT.Next())
                            n += grid.Qry_IBPT.FieldByName("UF").AsString() == "SP";
                        Add(std::to_string(n));
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    }
                }
                conn.SetConnected(false);
                return;
            }
            if (mode == Mode::Remote) {
                httplib::Client c("127.0.0.1", s.web->Port());
                const httplib::Params form = {{"db", s.db->DatabaseName()}, {"u", s.db->User()},
                                              {"p", s.db->Password()}, {"z", "false"}, {"q", sql}};
                while (!FStop) {
                    auto r = c.Post("/ikvtwebserver.dll/sql", form);
                    if (r && r->status == 200) {
                        try {
                            Add(vcl::VarToStr(vcl::PacketFromXml(r->body).Value(0, 0)));
                        } catch (const std::exception& e) {
                            Add(std::string("error: ") + e.what());
                        }
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                return;
            }
            vcl::TIBDatabase conn;
            conn.DatabaseName = s.db->DatabaseName();
            for (const auto& l : s.db->ParamsLines()) conn.Params.Add(l);
            conn.SetConnected(true);
            vcl::TIBTransaction tr;
            tr.SetDefaultDatabase(&conn);
            for (const char* p : {"concurrency", "read", "nowait"}) tr.Params.Add(p);
            vcl::TIBQuery q;
            q.SetDatabase(&conn);
            q.SetTransaction(&tr);
            q.SQL.SetText(sql);
            while (!FStop) {
                tr.StartTransaction();
                Add(vcl::VarToStr(q.Fetch().Value(0, 0)));
                tr.Commit();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            conn.SetConnected(false);
        });
    }
    ~CountReader() { Stop(); }
    void Stop() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
    }
    std::map<std::string, int> Seen() {
        std::lock_guard<std::mutex> g(FLock);
        return FSeen;
    }

private:
    void Add(const std::string& v) {
        std::lock_guard<std::mutex> g(FLock);
        ++FSeen[v];
    }
    std::atomic<bool> FStop{false};
    std::mutex FLock;
    std::map<std::string, int> FSeen;
    std::thread FThread;
};

TEST_P(IBPTStoreModeTest, AReaderSeesTheOldRowsOrTheNewNeverAMix) {
    Store s(kStores[0], GetMode());
    // Remotely four or five blocks per import. 150 to 140 rows is less than a tenth fewer: no
    // warning box.
    SmallBlocks small(4000);
    const std::string a = s.WriteTable("a.csv", 140, "A"), b = s.WriteTable("b.csv", 150, "B");
    // Directly also the grid of a second page (remotely its SELECT is one of the server's).
    std::vector<std::unique_ptr<CountReader>> readers;
    readers.push_back(std::make_unique<CountReader>(s, GetMode()));
    if (GetMode() == Mode::Direct) readers.push_back(std::make_unique<CountReader>(s, GetMode(), true));
    for (int i = 0; i < 20; ++i) {
        s.Import(*s.page, i % 2 ? b : a);
        ASSERT_TRUE(s.Dialogs().Messages.empty()) << s.BoxTexts();
    }
    for (auto& reader : readers) {
        reader->Stop();
        int reads = 0;
        for (const auto& [count, times] : reader->Seen()) {
            reads += times;
            EXPECT_TRUE(count == "2" || count == "140" || count == "150") << count << " seen " << times << " times";
        }
        EXPECT_GE(reads, 20);
    }
    EXPECT_EQ(s.Int("select count(*) from tabela_ibpt where uf = 'SP'"), 150);
}

TEST_P(IBPTStoreModeTest, OfTwoImportsOfOneStateAtOnceOneLands) {
    Store s(kStores[0], GetMode());
    SmallBlocks small(2500);
    const std::string a = s.WriteTable("a.csv", 300, "A"), b = s.WriteTable("b.csv", 200, "B");
    // A second window, on a connection of its own, imports the state while the first is half
    // way through.
    TInfoIBDatabase other;
    auto second = s.OpenPage(other);
    WhenProgressReaches(*s.page, 150, [&] { s.Import(*second, b); });
    s.Import(*s.page, a);

    const std::string message = IBPTConcurrentImportMessage("SP");
    ASSERT_EQ(s.Dialogs().Messages.size(), 1u) << s.BoxTexts();
    EXPECT_EQ(s.Dialogs().Messages[0].Text, message);
    // Remotely the later import removed the earlier one's pending rows and landed; directly
    // the earlier one holds the state's rows and lands.
    const bool remote = GetMode() == Mode::Remote;
    EXPECT_EQ(s.page->LImportar.Caption() == "Pronto", !remote);
    EXPECT_EQ(second->LImportar.Caption() == "Pronto", remote);
    const char* landed = remote ? "B %" : "A %";
    const int rows = remote ? 200 : 300;
    EXPECT_EQ(s.Int("select count(*) from tabela_ibpt where uf = 'SP'"), rows);
    EXPECT_EQ(s.Int(std::string("select count(*) from tabela_ibpt where uf = 'SP' and descricao like '") +
                    landed + "'"),
              rows);
    EXPECT_EQ(s.Pending(), 0);
    second.reset();
    other.SetConnected(false);
}

TEST_P(IBPTStoreModeTest, TwoMachinesImportingOneStateTenTimes) {
    Store s(kStores[0], GetMode());
    const std::string a = s.WriteTable("a.csv", 3000, "A"), b = s.WriteTable("b.csv", 2000, "B");
    // The state as a set of whole tables: 'O' the old rows, 'A' or 'B' one import's.
    auto state = [&s]() -> char {
        const int64_t n = s.Int("select count(*) from tabela_ibpt where uf = 'SP'");
        const int64_t fromA = s.Int("select count(*) from tabela_ibpt where uf = 'SP' and descricao like 'A %'");
        const int64_t fromB = s.Int("select count(*) from tabela_ibpt where uf = 'SP' and descricao like 'B %'");
        if (n == 2 && fromA == 0 && fromB == 0) return 'O';
        if (n == 3000 && fromA == 3000) return 'A';
        if (n == 2000 && fromB == 2000) return 'B';
        ADD_FAILURE() << "not whole: " << n << " rows, " << fromA << " of A, " << fromB << " of B";
        return '?';
    };
    char before = 'O';
    int met = 0, neither = 0;
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE(run);
        const std::string outA = s.Dir + "/a.out", outB = s.Dir + "/b.out";
        const pid_t pa = s.StartCli(a, outA), pb = s.StartCli(b, outB);
        int sa = 0, sb = 0;
        ASSERT_EQ(waitpid(pa, &sa, 0), pa);
        ASSERT_EQ(waitpid(pb, &sb, 0), pb);
        ASSERT_TRUE(WIFEXITED(sa) && WIFEXITED(sb));
        const bool landedA = WEXITSTATUS(sa) == 0, landedB = WEXITSTATUS(sb) == 0;
        const char now = state();
        // Only an import that said it landed changed the state.
        if (landedA && !landedB) EXPECT_EQ(now, 'A');
        if (landedB && !landedA) EXPECT_EQ(now, 'B');
        if (landedA && landedB) EXPECT_TRUE(now == 'A' || now == 'B');
        if (!landedA && !landedB) EXPECT_EQ(now, before);
        before = now;
        for (const auto& [landed, out] : {std::pair{landedA, outA}, std::pair{landedB, outB}}) {
            if (landed) continue;
            ++met;
            // The clerk's message: Portuguese (the output is UTF-8), no Firebird text.
            const std::string text = Store::ReadAll(out);
            EXPECT_NE(text.find("outra importa"), std::string::npos) << text;
            EXPECT_NE(text.find("de SP foi feita ao mesmo tempo"), std::string::npos) << text;
            for (const char* english : {"conflict", "deadlock", "conversion error", "truncation"})
                EXPECT_EQ(text.find(english), std::string::npos) << text;
        }
        // Rows are left pending only when both swaps met each other and neither landed.
        if (landedA || landedB) EXPECT_EQ(s.Pending(), 0);
        neither += !landedA && !landedB;
    }
    // Mostly one of the two lands (both fail only when each swap met the other's clean-up).
    EXPECT_LE(neither, 5);
    // An import alone lands and removes whatever was left pending.
    const pid_t alone = s.StartCli(b, s.Dir + "/alone.out");
    int st = 0;
    ASSERT_EQ(waitpid(alone, &st, 0), alone);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << Store::ReadAll(s.Dir + "/alone.out");
    EXPECT_EQ(state(), 'B');
    EXPECT_EQ(s.Pending(), 0);
    RecordProperty("met", met);
    RecordProperty("neither", neither);
    std::printf("%d of 20 imports met the other one; in %d of 10 runs neither landed\n", met, neither);
}

TEST_P(IBPTStoreModeTest, ASwapThatFailsLeavesTheOldRows) {
    Store s(kStores[0], GetMode());
    const auto before = s.Rows(kAllRows);
    s.db->Exec("create exception e_troca 'troca recusada pelo banco'");
    // Remotely the swap is the UPDATE that takes the pending rows in; directly the commit.
    if (GetMode() == Mode::Remote)
        s.db->Exec("create trigger t_troca for tabela_ibpt before update as begin exception e_troca; end");
    else
        s.db->Exec("create trigger t_troca on transaction commit as begin if (exists(select 1 from "
                   "tabela_ibpt where descricao = 'RECUSAR 1 AÇÃO')) then exception e_troca; end");
    s.db->Detach();
    // An attachment reads the database's triggers when it attaches.
    s.DBSuporte.SetConnected(false);
    s.DBSuporte.SetConnected(true);
    SmallBlocks small(2500);
    s.Import(*s.page, s.WriteTable("t.csv", 200, "RECUSAR"));
    ASSERT_EQ(s.Dialogs().Messages.size(), 1u) << s.BoxTexts();
    EXPECT_NE(s.Dialogs().Messages[0].Text.find("troca recusada pelo banco"), std::string::npos) << s.BoxTexts();
    EXPECT_NE(s.page->LImportar.Caption(), "Pronto");
    EXPECT_EQ(s.Rows(kAllRows), before);
    EXPECT_EQ(s.Pending(), 0);
    EXPECT_EQ(s.Int("select count(*) from tabela_ibpt"), 3);
}

INSTANTIATE_TEST_SUITE_P(Modes, IBPTStoreModeTest, testing::Values(Mode::Direct, Mode::Remote),
                         [](const testing::TestParamInfo<Mode>& i) { return ModeText(i.param); });

// --- a server stricter than ours ------------------------------------------------------------------

// In front of the SQL web server: takes a ":name" outside quotes for a parameter it has no value
// for (an error page, as a server whose data components parse markers gives), and answers 400 to
// a body over 48 KB. Everything else goes on to the server as it came.
class StrictServer {
public:
    // blockStatus: instead, that status for every block of rows (a server that has no route
    // for it, or fails on it), whatever its size.
    // max413: instead, 413 to a body over that many bytes, as a server that takes smaller forms.
    explicit StrictServer(int webPort, int blockStatus = 0, size_t max413 = 0)
        : FServer([this, webPort, blockStatus, max413](const httplib::Request& req, httplib::Response& res) {
              if (max413 && req.body.size() > max413) {
                  res.status = 413;
                  res.set_content("Too Large", "text/plain");
                  ++Refused;
                  return;
              }
              if (max413) {
              } else if (blockStatus) {
                  const std::string q = StatementOf(req.body);
                  if (q.find("while(p<=e)") != std::string::npos) {
                      res.status = blockStatus;
                      res.set_content("Erro", "text/plain");
                      ++Refused;
                      return;
                  }
              } else if (req.body.size() > 48 * 1024) {
                  res.status = 400;
                  res.set_content("Bad Request", "text/plain");
                  ++Refused;
                  return;
              }
              const std::string q = StatementOf(req.body);
              const std::string marker = blockStatus || max413 ? std::string() : MarkerOutsideQuotes(q);
              if (!marker.empty()) {
                  res.status = 200;
                  res.set_content("<HTML><HEAD><TITLE>KVT.Net</TITLE></HEAD><BODY><p align=center>"
                                  "<strong><font face=Arial color=#990000 size=6>Parameter '" +
                                      marker + "' not found</font></strong></p></BODY></HTML>",
                                  "text/html");
                  ++Refused;
                  return;
              }
              Relay(webPort, req, res);
          }) {}
    std::string BaseURL() const { return FServer.BaseURL(); }
    std::atomic<int> Refused{0};

private:
    static std::string MarkerOutsideQuotes(const std::string& q) {
        bool quoted = false;
        for (size_t i = 0; i < q.size(); ++i) {
            if (q[i] == '\'') quoted = !quoted;
            if (quoted || q[i] != ':' || i + 1 >= q.size()) continue;
            size_t e = i + 1;
            while (e < q.size() && (std::isalnum(static_cast<unsigned char>(q[e])) || q[e] == '_')) ++e;
            if (e > i + 1) return q.substr(i + 1, e - i - 1);
        }
        return {};
    }
    test::LoopbackServer FServer;
};

TEST(IBPTStrictServer, RowsGoOneByOneAllOrNothing) {
    Store s(kStores[0], Mode::Remote);
    StrictServer strict(s.web->Port());
    s.WriteSettings(strict.BaseURL());
    // The settings are read as the connection opens.
    s.DBSuporte.SetConnected(false);
    s.DBSuporte.SetConnected(true);
    // A block refused for its ":v0" (small rows) and one refused for its size (60,000 bytes
    // of rows); then a refused value, row by row: all or nothing still.
    struct Case {
        int Rows;
        const char* Tag;
        int Bad;
        size_t BlockBytes;
    } cases[] = {{150, "PEQUENO", 0, 6000}, {1200, "GRANDE", 0, 60000}, {300, "RUIM", 280, 6000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Tag);
        SmallBlocks blocks(c.BlockBytes);
        const auto before = s.Rows(kAllRows);
        s.Dialogs().Messages.clear();
        const int refusedBefore = strict.Refused;
        std::set<std::string> labels;
        LabelWatch watch(*s.page, labels);
        s.Import(*s.page, s.WriteTable(std::string(c.Tag) + ".csv", c.Rows, c.Tag, c.Bad));
        watch.Stop();
        // The first block, and those sent with it before its answer came.
        EXPECT_GE(strict.Refused, refusedBefore + 1) << "the first block was not refused";
        EXPECT_LE(strict.Refused, refusedBefore + RemoteRequestsInFlight) << "blocks went on after the refusal";
        bool rowByRow = false;
        for (const std::string& l : labels) rowByRow |= l.rfind("Importando linha a linha : ", 0) == 0;
        EXPECT_TRUE(rowByRow) << "the label never said the rows go one by one";
        if (c.Bad) {
            ASSERT_EQ(s.Dialogs().Messages.size(), 1u) << s.BoxTexts();
            EXPECT_NE(s.Dialogs().Messages[0].Text.find("x1"), std::string::npos) << s.BoxTexts();
            EXPECT_EQ(s.Rows(kAllRows), before);
        } else {
            EXPECT_TRUE(s.Dialogs().Messages.empty()) << s.BoxTexts();
            EXPECT_EQ(s.page->LImportar.Caption(), "Pronto");
            EXPECT_EQ(s.Int(std::string("select count(*) from tabela_ibpt where uf = 'SP' and descricao like '") +
                            c.Tag + " %'"),
                      c.Rows);
            EXPECT_EQ(s.Int("select count(*) from tabela_ibpt where uf = 'SP'"), c.Rows);
        }
        EXPECT_EQ(s.Pending(), 0);
    }
}

TEST(IBPTStrictServer, ABlockAnswered404Or500GoesRowByRow) {
    Store s(kStores[0], Mode::Remote);
    SmallBlocks blocks(6000);
    for (int status : {404, 500}) {
        SCOPED_TRACE(status);
        StrictServer strict(s.web->Port(), status);
        s.WriteSettings(strict.BaseURL());
        s.DBSuporte.SetConnected(false);
        s.DBSuporte.SetConnected(true);
        s.Dialogs().Messages.clear();
        const std::string tag = "S" + std::to_string(status);
        s.Import(*s.page, s.WriteTable(tag + ".csv", 120, tag));
        EXPECT_GE(strict.Refused, 1);
        EXPECT_LE(strict.Refused, RemoteRequestsInFlight) << "blocks went on after the refusal";
        EXPECT_TRUE(s.Dialogs().Messages.empty()) << s.BoxTexts();
        EXPECT_EQ(s.page->LImportar.Caption(), "Pronto");
        EXPECT_EQ(s.Int("select count(*) from tabela_ibpt where uf = 'SP' and descricao like '" + tag + " %'"), 120);
        EXPECT_EQ(s.Int("select count(*) from tabela_ibpt where uf = 'SP'"), 120);
        EXPECT_EQ(s.Pending(), 0);
    }
}

TEST(IBPTStrictServer, A413HalvesTheBlocks) {
    Store s(kStores[0], Mode::Remote);
    // Blocks of these rows come to about 7.7 KB (the text of their values is the limit).
    StrictServer strict(s.web->Port(), 0, 4000);
    s.WriteSettings(strict.BaseURL());
    s.DBSuporte.SetConnected(false);
    s.DBSuporte.SetConnected(true);
    SmallBlocks blocks(60000);
    std::set<std::string> labels;
    LabelWatch watch(*s.page, labels);
    s.Import(*s.page, s.WriteTable("h.csv", 1500, "METADE"));
    watch.Stop();
    EXPECT_TRUE(s.Dialogs().Messages.empty()) << s.BoxTexts();
    EXPECT_GE(strict.Refused, 1);
    // Smaller blocks (the limit is counted before shared columns are set apart), not rows one
    // by one.
    EXPECT_LT(MaxRemoteBatchBytes, 60000u);
    for (const std::string& l : labels) EXPECT_EQ(l.find("linha a linha"), std::string::npos) << l;
    EXPECT_EQ(s.Int("select count(*) from tabela_ibpt where uf = 'SP' and descricao like 'METADE %'"), 1500);
    EXPECT_EQ(s.Pending(), 0);
}

// --- blocks under way at once ----------------------------------------------------------------------

// In front of the SQL web server: records the most blocks of rows under way at once, and with hold
// keeps each block until four are in at once (or none more came for 300 ms) and lets them on
// together, so that the client's blocks really are under way at once. A block carrying a refused value ("x1") goes on at once and
// the others it came with 200 ms later, so that they land after its answer. max413: 413 to a body
// over that many bytes, at once.
class BlockGate {
public:
    BlockGate(int webPort, bool hold, size_t max413 = 0)
        : FHold(hold), FServer([this, webPort, max413](const httplib::Request& req, httplib::Response& res) {
              if (max413 && req.body.size() > max413) {
                  res.status = 413;
                  res.set_content("Too Large", "text/plain");
                  ++Refused;
                  return;
              }
              const std::string q = StatementOf(req.body);
              const bool block = q.find("while(p<=e)") != std::string::npos;
              if (block) Hold(q.find("2:x1") != std::string::npos);
              Relay(webPort, req, res, 60, [&] {
                  if (block) Done();
              });
          }) {}
    std::string BaseURL() const { return FServer.BaseURL(); }
    int MostAtOnce() {
        std::lock_guard<std::mutex> g(FLock);
        return FMost;
    }
    // Blocks that came in and are not answered yet.
    int Active() {
        std::lock_guard<std::mutex> g(FLock);
        return FActive;
    }
    std::atomic<int> Refused{0};

private:
    // Until this block may go on; active counts the blocks between here and their answer.
    void Hold(bool refused) {
        std::unique_lock<std::mutex> g(FLock);
        const int group = FGeneration;
        FMost = std::max(FMost, ++FActive);
        if (refused) FRefusedGroup = group;
        if (FHold && ++FWaiting >= 4) {
            ++FGeneration;
            FCv.notify_all();
        } else if (FHold) {
            while (FGeneration == group)
                if (FCv.wait_for(g, std::chrono::milliseconds(300)) == std::cv_status::timeout &&
                    FGeneration == group) {
                    ++FGeneration;  // the last ones of the import: no fourth is coming
                    FCv.notify_all();
                }
        }
        if (FHold) --FWaiting;
        const bool late = !refused && FRefusedGroup == group;
        g.unlock();
        if (late) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    void Done() {
        std::lock_guard<std::mutex> g(FLock);
        --FActive;
    }

    std::mutex FLock;
    std::condition_variable FCv;
    bool FHold;
    int FActive = 0, FWaiting = 0, FMost = 0, FGeneration = 0, FRefusedGroup = -1;
    test::LoopbackServer FServer;
};

// The same imports with one block at a time and with four under way at once: the same rows, the
// same box, the same progress, nothing pending left; a refused value among blocks under way leaves
// the state as it was; a 413 halves the blocks under way.
TEST(IBPTBlocksInFlight, TheSameOutcomeAsOneBlockAtATime) {
    struct Case {
        const char* Tag;
        int Rows;
        int Bad;
        size_t Max413;
    } cases[] = {{"TODAS", 1500, 0, 0}, {"RECUSADA", 1500, 700, 0}, {"METADE", 1500, 0, 4000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Tag);
        struct Outcome {
            std::vector<test::Row> Rows;
            std::string Boxes;
            std::set<std::string> Labels;
            int Most = 0;
            int Position = 0;
            size_t BlockBytes = 0;
        } outcome[2];
        for (int inFlight : {1, 4}) {
            Store s(kStores[0], Mode::Remote);
            BlockGate gate(s.web->Port(), inFlight > 1, c.Max413);
            s.WriteSettings(gate.BaseURL());
            s.DBSuporte.SetConnected(false);
            s.DBSuporte.SetConnected(true);
            const int savedInFlight = RemoteRequestsInFlight;
            RemoteRequestsInFlight = inFlight;
            SmallBlocks blocks(c.Max413 ? 60000 : 6000);
            const auto before = s.Rows(kAllRows);
            Outcome& o = outcome[inFlight > 1];
            LabelWatch watch(*s.page, o.Labels);
            s.Import(*s.page, s.WriteTable("t.csv", c.Rows, c.Tag, c.Bad));
            watch.Stop();
            RemoteRequestsInFlight = savedInFlight;
            // Nothing of the import is under way any more (what is pending now stays), and
            // nothing is.
            EXPECT_EQ(gate.Active(), 0) << "blocks were left under way";
            EXPECT_EQ(s.Pending(), 0);
            o.Rows = s.Rows(kAllRows);
            o.Boxes = s.BoxTexts();
            o.Most = gate.MostAtOnce();
            o.Position = s.page->PbImportar.Position();
            o.BlockBytes = MaxRemoteBatchBytes;
            if (c.Bad) {
                EXPECT_EQ(o.Rows, before);
                EXPECT_NE(o.Boxes.find("x1"), std::string::npos) << o.Boxes;
            } else {
                EXPECT_TRUE(o.Boxes.empty()) << o.Boxes;
                EXPECT_EQ(s.Int(std::string("select count(*) from tabela_ibpt where uf = 'SP' and descricao like '") +
                                c.Tag + " %'"),
                          c.Rows);
                EXPECT_EQ(s.page->LImportar.Caption(), "Pronto");
            }
            if (c.Max413) EXPECT_GE(gate.Refused, 1);
        }
        EXPECT_EQ(outcome[0].Most, 1);
        EXPECT_EQ(outcome[1].Most, 4) << "the blocks did not go together";
        EXPECT_EQ(outcome[1].Rows, outcome[0].Rows);
        EXPECT_EQ(outcome[1].Boxes, outcome[0].Boxes);
        // Halved blocks, not rows one by one (blocks sent together may each halve the limit).
        if (c.Max413) EXPECT_LE(outcome[1].BlockBytes, outcome[0].BlockBytes * 11 / 10);
        if (c.Max413) EXPECT_LT(outcome[1].BlockBytes, 60000u / 2);
        // The bar moves as rows are taken, to the last one when nothing failed.
        EXPECT_GT(outcome[1].Labels.size(), 10u);
        for (const std::string& l : outcome[1].Labels) EXPECT_EQ(l.find("linha a linha"), std::string::npos) << l;
        if (!c.Bad) EXPECT_EQ(outcome[1].Position, c.Rows);
    }
}

// --- start-up ---------------------------------------------------------------------------------------

TEST(IBPTStoreStartup, AnErrorPageAtStartUpShowsItsOneBox) {
    Store s(kStores[0], Mode::Remote);
    s.page.reset();
    s.DBSuporte.SetConnected(false);
    s.db->Exec("drop table tabela_ibpt");
    s.db->Detach();
    s.Dialogs().Messages.clear();
    RunCallProc(nullptr, 9, {"Vendas", s.db->DatabaseName(), s.db->User(), s.db->Password()});
    ASSERT_EQ(s.Dialogs().Messages.size(), 1u) << s.BoxTexts();
    EXPECT_EQ(s.Dialogs().Messages[0].Type, vcl::TMsgDlgType::mtError);
    EXPECT_NE(s.Dialogs().Messages[0].Text.find("TABELA_IBPT"), std::string::npos) << s.BoxTexts();
    for (auto& w : TFormPrincipal::OpenWindows()) w->Close();
    vcl::Application().ProcessMessages();
}


}  // namespace
