// The cost-centre page of the real Vendrola.dll under Wine on a support database on the local
// Firebird server, in remote mode (the real SQL web server in front of it) and in direct mode
// (fbclient.dll): the Windows program costcentres_wprog drives the page (tree, buttons, dialog,
// pixels); this side prepares the database and the settings file and checks what reached the
// table and the exported file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/TempDatabase.h"
#include "tests/wine/ModuleModes.h"
#include "tests/wine/WineRunner.h"

using namespace winetest;
using vendrola::test::TempDatabase;

namespace {

class CostCentreWineTest : public testing::TestWithParam<TModuleMode> {};

TEST_P(CostCentreWineTest, ClerkFlowOnTheRealModule) {
    const std::string exe = Win32Exe("costcentres_wprog.exe");
    ASSERT_TRUE(FileExists(exe)) << "build the win32 tree first: " << exe;
    TempDatabase db(TempDatabase::Mode::Server);
    db.CreateSupportSchema();
    for (const char* row : {"'01', 'ADMINISTRAÇÃO', 'CRÉDITO', 'SIM'", "'01.001', 'RH', 'DÉBITO', 'NÃO'",
                            "'02', 'VENDAS', 'CRÉDITO', 'NT'", "'03', 'FÁBRICA', 'DÉBITO', 'SIM'"})
        db.Exec(std::string("insert into Centro_Custos (Codigo, Descricao, Deb_Cre, Despesa) values (") +
                row + ")");
    db.Detach();
    TModuleSetup setup(GetParam(), db);

    const std::string dir = TestDir("costcentres_wine_" + ModeName(GetParam()));
    const std::string out = dir + "/centros.txt", shot = dir + "/page.bmp";
    TWineResult r = RunWine(exe, {"--user", setup.User(), "--db", setup.HostDatabase(), "--out",
                                  ToWindowsPath(out), "--shot", ToWindowsPath(shot)},
                            setup.Options(150000, dir));
    ASSERT_FALSE(r.TimedOut) << r.Describe();
    for (const std::string& l : r.FailedChecks()) ADD_FAILURE() << l;
    EXPECT_EQ(r.ExitCode, 0) << r.Describe();
    EXPECT_GE(r.PassedChecks(), 30) << r.Describe();

    std::ifstream f(out, std::ios::binary);
    std::stringstream bytes;
    bytes << f.rdbuf();
    EXPECT_EQ(bytes.str(),
              "CENTRO DE CUSTOS\r\n\t01 - ADMINISTRAÇÃO\r\n\t\t01.001 - RH\r\n\t02 - VENDAS\r\n"
              "\t03 - FÁBRICA\r\n\t04 - NOVO CENTRO\r\n");
    auto rows = db.Rows("select Codigo, Descricao, Deb_Cre, Despesa from Centro_Custos where Codigo = '04'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (vendrola::test::Row{"04", "NOVO CENTRO", "CRÉDITO", "SIM"}));
    EXPECT_EQ(db.Count("Centro_Custos"), 5);
}

INSTANTIATE_TEST_SUITE_P(Modes, CostCentreWineTest,
                         testing::Values(TModuleMode::Remote, TModuleMode::Direct),
                         [](const auto& info) { return ModeName(info.param); });

}  // namespace
