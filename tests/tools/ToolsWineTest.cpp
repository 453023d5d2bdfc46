// vendrola-cli.exe, the Windows build of the command-line runner, under Wine in remote mode
// against the real sqlwebserver on a sample database made by sampledb.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "tests/data_remote/SqlWebServerProcess.h"
#include "tests/support/TempDatabase.h"
#include "tests/support/ZipWriter.h"
#include "tests/wine/WineRunner.h"

namespace {

class ToolsWineTest : public ::testing::Test {
protected:
    void SetUp() override {
        cli_ = winetest::Win32Exe("vendrola-cli.exe");
        if (!winetest::FileExists(cli_)) GTEST_SKIP() << "no win32 build of vendrola-cli";
        dir_ = winetest::TestDir("ToolsWine");
        db_ = dir_ + "/sample.fdb";
        std::string cmd = std::string("'") + SAMPLEDB_EXE + "' --db '" + db_ + "' >/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        server_ = std::make_unique<vendrola::test::SqlWebServerProcess>();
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
    winetest::TWineResult r = Cli({"check"});
    ASSERT_EQ(r.ExitCode, 0) << r.Describe();
    // The console gets Windows-1252, as the program sets it.
    EXPECT_NE(r.Out.find("Centro de Custos: 63 n\xF3s na \xE1rvore"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("Tabela IBPT: 11594 linhas"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("Parametriza\xE7\xF5" "es Fiscal: 44 linhas"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("Filtros: 5 lojas, 7 CST ICMS, 2 CST IPI, 4 CST PIS"), std::string::npos) << r.Out;

    // A small file: one statement per row goes over HTTP. Wine's locale reads dates as M/D/YYYY.
    std::string small = dir_ + "/mg.csv";
    {
        std::ifstream in(std::string(VENDROLA_FIXTURES) + "/ibpt/TabelaIBPTaxMG24.1.A.csv", std::ios::binary);
        std::ofstream out(small, std::ios::binary);
        std::string line;
        for (int i = 0; i < 51 && std::getline(in, line); ++i) out << line << "\n";
    }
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

}  // namespace
