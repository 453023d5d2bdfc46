// The whole module under Wine on a small support database, in remote mode (the real SQL web
// server in front of it) and in direct mode (fbclient.dll to the local Firebird server): the
// Windows side reads the drawn main window (shell_ui_wprog.exe), or the stand-in host takes a
// screenshot.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/data_remote/SqlWebServerProcess.h"
#include "tests/support/TempDatabase.h"
#include "tests/wine/ModuleModes.h"
#include "tests/wine/WineRunner.h"

using namespace winetest;
using vendrola::test::SqlWebServerProcess;
using vendrola::test::TempDatabase;

namespace {

// Row counts of the sample tables, handed to the Windows program on its command line as the
// numbers to expect.
struct TSample {
    int CostCentres = 0, IBPT = 0, Fiscal = 0;
};

// Creates the schema, inserts the rows one statement at a time and returns how many went into the
// three counted tables. Both the screenshot fixture and the drawn-window test start from these
// rows.
TSample FillSample(TempDatabase& db) {
    db.CreateSupportSchema();
    // The inserts name no columns, so the values follow the column order of the schema that
    // CreateSupportSchema makes; a column added or moved there breaks them.
    const char* centres[] = {
        "insert into Centro_Custos values ('01', 'ADMINISTRAÇÃO', 'D', 'S')",
        "insert into Centro_Custos values ('01.001', 'DIRETORIA', 'D', 'S')",
        "insert into Centro_Custos values ('01.002', 'CONTABILIDADE', 'D', 'S')",
        "insert into Centro_Custos values ('02', 'VENDAS', 'C', 'N')",
        "insert into Centro_Custos values ('02.001', 'LOJA CENTRO', 'C', 'N')",
    };
    for (auto s : centres) db.Exec(s);
    const char* ibpt[] = {
        "insert into tabela_ibpt values ('01012100', 0, 0, 'Cavalos reprodutores de raça pura', "
        "7.85, 9.85, 18, 0, 'SP', '2024-01-01')",
        "insert into tabela_ibpt values ('02013000', 0, 0, 'Carnes desossadas de bovino, frescas', "
        "4.2, 6.1, 12, 0, 'SP', '2024-01-01')",
        "insert into tabela_ibpt values ('22030000', 0, 0, 'Cervejas de malte', 13.45, 15.45, 25, "
        "0, 'SP', '2024-01-01')",
        "insert into tabela_ibpt values ('84713012', 0, 0, 'Computadores portáteis', 13.45, 15.1, "
        "18, 0, 'SP', '2024-01-01')",
    };
    for (auto s : ibpt) db.Exec(s);
    db.Exec("insert into Filiais_PF values ('LOJA CENTRO', 'SIM')");
    db.Exec("insert into Filiais_PF values ('LOJA NORTE', 'SIM')");
    db.Exec("insert into Parametros_Fiscal values ('LOJA CENTRO', 0, '00', 18, 18, 18, 18, '50', "
            "'01', 1.65, 7.6, 'ADMIN', 5102, 6102)");
    db.Exec("insert into Parametros_Fiscal values ('LOJA NORTE', 1, '60', 0, 0, 0, 0, '99', '04', "
            "0, 0, 'ADMIN', 5405, 6404)");
    // Comes after the last insert and before either caller starts the web server or the module on
    // this database.
    db.Detach();
    // Written by hand, not counted: 5 cost centres, 4 IBPT rows, 2 fiscal rows. A row added above
    // needs its number changed here; the two Filiais_PF rows are in none of them.
    return {5, 4, 2};
}

class ShellUiTest : public ::testing::Test {
protected:
    // The order matters: the web server is started with the database's name, and the settings file
    // needs the server's URL. A missing program ends the set-up before any of them is made.
    void SetUp() override {
        for (const char* exe : {"shell_ui_wprog.exe", "kvthost.exe"})
            ASSERT_TRUE(FileExists(Win32Exe(exe))) << exe << ": build the win32 tree first";
        db_ = std::make_unique<TempDatabase>(TempDatabase::Mode::Server);
        sample_ = FillSample(*db_);
        web_ = std::make_unique<SqlWebServerProcess>(std::vector<std::string>{db_->DatabaseName()});
        WriteKvtIni(RemoteKvtIni(web_->BaseURL(), db_->DatabaseName()));
    }
    // Runs even when SetUp stopped early, where resetting the empty pointers does nothing. The
    // server goes before the database it was started on.
    void TearDown() override {
        RemoveKvtIni();
        web_.reset();
        db_.reset();
    }
    std::unique_ptr<TempDatabase> db_;
    std::unique_ptr<SqlWebServerProcess> web_;
    TSample sample_;
};

// Has no set-up of its own: the mode is the parameter, so the test body builds what that mode
// needs.
class ShellUiModeTest : public ::testing::TestWithParam<TModuleMode> {};

// Start-up fills all three pages. In direct mode the host's database is real: the module holds
// it while open and has let it go when ResetLibOpen comes.
TEST_P(ShellUiModeTest, DrawnMainWindowAfterStartup) {
    ASSERT_TRUE(FileExists(Win32Exe("shell_ui_wprog.exe"))) << "build the win32 tree first";
    TempDatabase db(TempDatabase::Mode::Server);
    TSample sample = FillSample(db);
    // Declared after db, so it is destroyed first, while the database object still exists.
    TModuleSetup setup(GetParam(), db);
    // Arguments go by position: user, "-", then the three counts, here 5 4 2. Direct mode adds the
    // host database as a sixth.
    std::vector<std::string> args = {setup.User(), "-", std::to_string(sample.CostCentres),
                                     std::to_string(sample.IBPT), std::to_string(sample.Fiscal)};
    if (GetParam() == TModuleMode::Direct) args.push_back(setup.HostDatabase());
    auto r = RunWine(Win32Exe("shell_ui_wprog.exe"), args, setup.Options(120000));
    EXPECT_EQ(r.ExitCode, 0) << r.Describe();
    // A googletest program also exits with 0 when no test ran or the test was skipped; this line
    // shows that one really passed.
    EXPECT_NE(r.Out.find("[  PASSED  ] 1 test"), std::string::npos) << r.Describe();
}

INSTANTIATE_TEST_SUITE_P(Modes, ShellUiModeTest,
                         ::testing::Values(TModuleMode::Remote, TModuleMode::Direct),
                         [](const auto& info) { return ModeName(info.param); });

// Pictures of the host with the module open, as started and on the other two pages (docs/
// keeps them).
TEST_F(ShellUiTest, HostScreenshotsWithTheModuleOpen) {
    std::string dir = TestDir("ShellUiScreenshot");
    // The empty string is the window as started, giving kvthost.bmp; the others give
    // kvthost-tab1.bmp and kvthost-tab2.bmp.
    for (std::string tab : {"", "1", "2"}) {
        SCOPED_TRACE("tab " + tab);
        std::string bmp = dir + "/kvthost" + (tab.empty() ? "" : "-tab" + tab) + ".bmp";
        std::vector<std::string> args = {
            "--open", "--answer-boxes", "--caption", "Vendrola", "--user", db_->User(),
            "--password", db_->Password(), "--db", "kvt:D:\\KVT\\Dados\\KVT.FDB",
            "--screenshot", ToWindowsPath(bmp), "--close-after", "100"};
        if (!tab.empty()) args.insert(args.end(), {"--tab", tab});
        TWineOptions opt;
        opt.TimeoutMs = 120000;
        opt.Cwd = dir;
        auto r = RunWine(Win32Exe("kvthost.exe"), args, opt);
        EXPECT_EQ(r.ExitCode, 0) << r.Describe();
        // With --answer-boxes a message box would not stop the run, so its absence is checked in
        // the output.
        EXPECT_EQ(r.Out.find("BOX "), std::string::npos) << r.Describe();
        if (!tab.empty()) EXPECT_NE(r.Out.find("tab " + tab), std::string::npos) << r.Describe();
        // Opened at its end, so that tellg gives the file's size.
        std::ifstream f(bmp, std::ios::binary | std::ios::ate);
        ASSERT_TRUE(f) << r.Describe();
        EXPECT_GT(static_cast<long>(f.tellg()), 100000L);  // a 1000x700 picture
    }
}

}  // namespace
