// vendrola-cli.exe, the Windows build of the command-line runner, under Wine in remote mode
// against the real sqlwebserver on a sample database made by sampledb; and in direct mode
// (fbclient.dll to the local Firebird server) beside sampledb.exe, against what the native
// programs do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sys/wait.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/sys/Encoding.h"
#include "tests/data_remote/SqlWebServerProcess.h"
#include "tests/support/ServerUser.h"
#include "tests/support/TempDatabase.h"
#include "tests/support/ZipWriter.h"
#include "tests/wine/ModuleModes.h"
#include "tests/wine/WineRunner.h"

namespace {

using winetest::ShellQuote;

// The title line and the first 50 records of the real MG table: one statement per row goes over
// HTTP in remote mode.
void WriteMgHead(const std::string& path) {
    std::ifstream in(std::string(VENDROLA_FIXTURES) + "/ibpt/TabelaIBPTaxMG24.1.A.csv", std::ios::binary);
    std::ofstream out(path, std::ios::binary);
    std::string line;
    for (int i = 0; i < 51 && std::getline(in, line); ++i) out << line << "\n";
}

class ToolsWineTest : public ::testing::Test {
protected:
    void SetUp() override {
        cli_ = winetest::Win32Exe("vendrola-cli.exe");
        if (!winetest::FileExists(cli_)) GTEST_SKIP() << "no win32 build of vendrola-cli";
        dir_ = winetest::TestDir("ToolsWine");
        db_ = dir_ + "/sample.fdb";
        std::string cmd = std::string("'") + SAMPLEDB_EXE + "' --db '" + db_ + "' >/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        // An embedded file: the server checks the cli's credentials against its own.
        server_ = std::make_unique<vendrola::test::SqlWebServerProcess>(
            std::vector<std::string>{db_}, std::vector<std::string>{}, true,
            vendrola::test::SqlWebServerProcess::Environment{{"SQLWEBSERVER_USER", "SYSDBA"},
                                                             {"SQLWEBSERVER_PASSWORD", "x"}});
        ini_ = dir_ + "/KVT.ini";
        std::ofstream(ini_, std::ios::binary)
            << winetest::RemoteKvtIni(server_->BaseURL(), db_);
    }
    void TearDown() override { server_.reset(); }

    winetest::TWineResult Cli(std::vector<std::string> args) {
        std::vector<std::string> all = {"--ini", winetest::ToWindowsPath(ini_), "--db", "host",
                                        "--user", "SYSDBA"};
        all.insert(all.end(), args.begin(), args.end());
        winetest::TWineOptions o;
        o.TimeoutMs = 120000;
        o.Env = {{"VENDROLA_PASSWORD", "x"}};
        return winetest::RunWine(cli_, all, o);
    }

    std::string cli_, dir_, db_, ini_;
    std::unique_ptr<vendrola::test::SqlWebServerProcess> server_;
};

TEST_F(ToolsWineTest, CheckImportAndExportInRemoteMode) {
    // A day inside the sample's SP table (16.1.A, to 30/06/2016), as Wine's locale writes it.
    winetest::TWineResult r = Cli({"check", "--hoje", "6/1/2016"});
    ASSERT_EQ(r.ExitCode, 0) << r.Describe();
    // The console gets Windows-1252, as the program sets it.
    EXPECT_NE(r.Out.find("Centro de Custos: 63 n\xF3s na \xE1rvore"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("Tabela IBPT: 11594 linhas"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("Parametriza\xE7\xF5" "es Fiscal: 44 linhas"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("Filtros: 5 lojas, 7 CST ICMS, 2 CST IPI, 4 CST PIS"), std::string::npos) << r.Out;

    // A small file. Wine's locale reads dates as M/D/YYYY.
    std::string small = dir_ + "/mg.csv";
    WriteMgHead(small);
    r = Cli({"import-ibpt", winetest::ToWindowsPath(small), "--uf", "mg", "--vigencia", "1/20/2024",
             "--aceitar-vencida"});
    ASSERT_EQ(r.ExitCode, 0) << r.Describe();
    EXPECT_NE(r.Out.find("UF MG importada; a tabela IBPT tem 11644 linhas"), std::string::npos) << r.Out;
    EXPECT_NE(r.Err.find("50/50 Pronto"), std::string::npos) << r.Err;

    r = Cli({"import-ibpt", winetest::ToWindowsPath(small), "--uf", "mg", "--vigencia", "20/01/2024"});
    EXPECT_EQ(r.ExitCode, 1) << r.Describe();
    EXPECT_NE(r.Out.find("Erro: '20/01/2024' is not a valid date"), std::string::npos) << r.Out;

    // Two states from one ZIP through the Windows build (its ZIP reader, its temporary files),
    // then one state's rows as CSV.
    {
        const std::string bytes = winetest::ReadFile(small);
        vendrola::test::TZipWriter w;
        w.Add("TabelaIBPTaxSP26.1.E.csv", bytes);
        w.Add("tabelas/TabelaIBPTaxRJ26.1.E.csv", bytes, false);
        std::ofstream(dir_ + "/tabelas.zip", std::ios::binary) << w.Bytes();
    }
    r = Cli({"import-ibpt", winetest::ToWindowsPath(dir_ + "/tabelas.zip"), "--vigencia",
             "1/20/2024", "--aceitar-vencida"});
    ASSERT_EQ(r.ExitCode, 0) << r.Describe();
    EXPECT_NE(r.Out.find("UF SP (TabelaIBPTaxSP26.1.E.csv): 50 linhas importadas, 0 linhas rejeitadas"),
              std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("UF RJ (tabelas/TabelaIBPTaxRJ26.1.E.csv): 50 linhas importadas"),
              std::string::npos) << r.Out;
    r = Cli({"export-ibpt", winetest::ToWindowsPath(dir_ + "/rj.csv"), "--uf", "rj"});
    ASSERT_EQ(r.ExitCode, 0) << r.Describe();
    const std::string csv = winetest::ReadFile(dir_ + "/rj.csv");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 51) << csv.substr(0, 300);
    EXPECT_NE(csv.find(";RJ;20/01/2024\r\n"), std::string::npos) << csv.substr(0, 300);

    std::string tree = dir_ + "/arvore.txt";
    r = Cli({"export-tree", winetest::ToWindowsPath(tree)});
    ASSERT_EQ(r.ExitCode, 0) << r.Describe();
    std::string text = winetest::ReadFile(tree);
    EXPECT_EQ(text.rfind("CENTRO DE CUSTOS\r\n\t01 - ADMINISTRATIVO\r\n", 0), 0u) << text.substr(0, 80);
}

// The lines of a program's output without paths or dates (their forms differ between the two
// systems), as UTF-8 with LF: the Windows programs print Windows-1252 and CR LF.
std::string CountLines(const std::string& out, bool cp1252) {
    std::istringstream in(cp1252 ? vcl::Cp1252ToUtf8(out) : out);
    std::string kept;
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (l.find('/') != std::string::npos || l.find('\\') != std::string::npos) continue;
        kept += l + "\n";
    }
    return kept;
}

struct TNativeRun {
    int Status = -1;
    std::string Out;
};

// A native program with the password in the environment; stdout and stderr together.
TNativeRun RunNative(const std::string& cmd, const std::string& dir) {
    const std::string out = dir + "/native.out";
    TNativeRun r;
    int st = std::system((cmd + " >" + ShellQuote(out) + " 2>&1").c_str());
    r.Status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.Out = winetest::ReadFile(out);
    return r;
}

// sampledb.exe builds the sample through the local server and vendrola-cli.exe checks, imports
// and exports it, each as the native program does the same on a database of its own: the same
// counts, the same tree export byte for byte.
TEST(ToolsWineDirect, SampledbAndCliThroughTheFirebirdServerAsTheNativePrograms) {
    const std::string sampledbExe = winetest::Win32Exe("sampledb.exe"),
                      cliExe = winetest::Win32Exe("vendrola-cli.exe");
    ASSERT_TRUE(winetest::FileExists(sampledbExe) && winetest::FileExists(cliExe))
        << "build the win32 tree first";
    vendrola::test::TempDatabase admin(vendrola::test::TempDatabase::Mode::Server);
    vendrola::test::TServerUser user(admin);
    user.GrantCreateDatabase();
    const std::string dir = vendrola::test::SharedTempDir();
    struct TRemoveDir {
        std::string Dir;
        ~TRemoveDir() { std::filesystem::remove_all(Dir); }
    } removeDir{dir};
    setenv("VENDROLA_PASSWORD", user.Password().c_str(), 1);
    setenv("VENDROLA_DB_PASSWORD", user.Password().c_str(), 1);
    winetest::TWineOptions opt;
    opt.TimeoutMs = 120000;
    opt.Env = {{"VENDROLA_PASSWORD", user.Password()}, {"VENDROLA_DB_PASSWORD", user.Password()}};

    // Both programs' databases, each with a settings file naming it.
    struct TSide {
        std::string Db, Ini;
    } win{vendrola::test::ServerDatabaseName(dir + "/wine.fdb"), dir + "/wine.ini"},
        nat{vendrola::test::ServerDatabaseName(dir + "/native.fdb"), dir + "/native.ini"};
    for (const TSide* side : {&win, &nat})
        std::ofstream(side->Ini, std::ios::binary) << winetest::DirectKvtIni(side->Db);
    auto wine = [&](const std::string& exe, std::vector<std::string> args) {
        return winetest::RunWine(exe, args, opt);
    };
    auto cliWine = [&](std::vector<std::string> args) {
        std::vector<std::string> all = {"--ini", winetest::ToWindowsPath(win.Ini), "--db", win.Db,
                                        "--user", user.Name()};
        all.insert(all.end(), args.begin(), args.end());
        return wine(cliExe, all);
    };
    auto cliNative = [&](const std::string& args) {
        return RunNative(ShellQuote(VENDROLA_CLI_EXE) + " --ini " + ShellQuote(nat.Ini) + " --db " +
                             ShellQuote(nat.Db) + " --user " + user.Name() + " " + args,
                         dir);
    };

    winetest::TWineResult w = wine(sampledbExe, {"--db", win.Db, "--user", user.Name()});
    ASSERT_EQ(w.ExitCode, 0) << w.Describe();
    TNativeRun n = RunNative(
        ShellQuote(SAMPLEDB_EXE) + " --db " + ShellQuote(nat.Db) + " --user " + user.Name(), dir);
    ASSERT_EQ(n.Status, 0) << n.Out;
    EXPECT_NE(n.Out.find("Centro_Custos=62 Filiais_PF=4 Parametros_Fiscal=44 tabela_ibpt=11594"),
              std::string::npos) << n.Out;
    EXPECT_EQ(CountLines(w.Out + w.Err, true), CountLines(n.Out, false)) << w.Describe();

    // A day inside the sample's SP table (16.1.A, to 30/06/2016), in the short date format
    // of each side.
    w = cliWine({"check", "--hoje", "6/1/2016"});
    ASSERT_EQ(w.ExitCode, 0) << w.Describe();
    n = cliNative("check --hoje 01/06/2016");
    ASSERT_EQ(n.Status, 0) << n.Out;
    EXPECT_NE(n.Out.find("Tabela IBPT: 11594 linhas"), std::string::npos) << n.Out;
    EXPECT_EQ(CountLines(w.Out + w.Err, true), CountLines(n.Out, false));

    // The same 50 records of MG; Wine's locale reads the date as M/D/YYYY, Linux as DD/MM/YYYY.
    const std::string small = dir + "/mg.csv";
    WriteMgHead(small);
    // The fixture's period is long over (and Wine's English locale reads none of its dates).
    w = cliWine({"import-ibpt", winetest::ToWindowsPath(small), "--uf", "mg", "--vigencia", "1/20/2024",
                 "--aceitar-vencida"});
    ASSERT_EQ(w.ExitCode, 0) << w.Describe();
    n = cliNative("import-ibpt " + ShellQuote(small) + " --uf mg --vigencia 20/01/2024 --aceitar-vencida");
    ASSERT_EQ(n.Status, 0) << n.Out;
    EXPECT_NE(n.Out.find("UF MG importada; a tabela IBPT tem 11644 linhas"), std::string::npos) << n.Out;
    EXPECT_EQ(CountLines(w.Out + w.Err, true), CountLines(n.Out, false)) << w.Describe();

    const std::string winTree = dir + "/arvore-wine.txt", natTree = dir + "/arvore-native.txt";
    w = cliWine({"export-tree", winetest::ToWindowsPath(winTree)});
    ASSERT_EQ(w.ExitCode, 0) << w.Describe();
    n = cliNative("export-tree " + ShellQuote(natTree));
    ASSERT_EQ(n.Status, 0) << n.Out;
    const std::string tree = winetest::ReadFile(natTree);
    EXPECT_EQ(tree.rfind("CENTRO DE CUSTOS\r\n\t01 - ADMINISTRATIVO\r\n", 0), 0u) << tree.substr(0, 80);
    EXPECT_EQ(winetest::ReadFile(winTree), tree);

    unsetenv("VENDROLA_PASSWORD");
    unsetenv("VENDROLA_DB_PASSWORD");
}

}  // namespace
