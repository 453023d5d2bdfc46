// The fiscal page of the real Vendrola.dll under Wine, black box: fiscal_wprog.exe is the host,
// the module works on a support database on the local Firebird server, in remote mode (the real
// SQL web server, started here, in front of it) and in direct mode (fbclient.dll). The program
// reports what the screen showed; this side judges that and the table afterwards.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>

#include "tests/support/TempDatabase.h"
#include "tests/wine/ModuleModes.h"
#include "tests/wine/WineRunner.h"

using namespace winetest;
using vendrola::test::TempDatabase;

namespace {

class FiscalWine : public testing::TestWithParam<TModuleMode> {};

TEST_P(FiscalWine, StripesBlueRowFilterInsertAndDeleteThroughTheWin32Windows) {
    ASSERT_TRUE(FileExists(Win32Exe("fiscal_wprog.exe"))) << "build the win32 tree first";
    TempDatabase db(TempDatabase::Mode::Server);
    db.CreateSupportSchema();
    const char* seed[] = {
        "insert into Filiais_PF values ('LOJA CENTRO', 'SIM')",
        "insert into Parametros_Fiscal values ('LOJA CENTRO', 0, '00', 0, 0, 0, 0, '50', '01', "
        "1.5, 7.6, 'ANA', 5102, 6102)",
        "insert into Parametros_Fiscal values ('COMERCIAL', 0, '00', 0, 0, 0, 0, '50', '49', 0, 0,"
        " 'ANA', 5405, 6405)",
        "insert into Parametros_Fiscal values ('COMERCIAL', 1, '10', 0, 0, 0, 0, '99', '01', 0, 0,"
        " 'ANA', 5405, 6405)",
        "insert into Parametros_Fiscal values ('IMPORTADORA', 2, '10', 0, 0, 0, 0, '50', '49', 0, 0,"
        " 'ANA', 1, 1)",
        "insert into Parametros_Fiscal values ('LOJA CENTRO', 1, '10', 0, 0, 0, 0, '99', '49', 0, 0,"
        " 'ANA', 2, 2)",
    };
    for (const char* s : seed) db.Exec(s);
    db.Detach();

    TModuleSetup setup(GetParam(), db);
    std::string dir = TestDir("FiscalWine" + ModeName(GetParam()));
    std::string log = dir + "/fiscal.log";
    TWineResult run = RunWine(Win32Exe("fiscal_wprog.exe"),
                              {"--log", ToWindowsPath(log), "--shots", ToWindowsPath(dir), "--db",
                               setup.HostDatabase(), "--user", setup.User()},
                              setup.Options(120000, dir));
    TKeyReport rep{ReadLines(log)};
    ASSERT_FALSE(run.TimedOut) << rep.Text() << run.Describe();
    ASSERT_EQ(rep.Get("BOXES_AFTER_START"), "0") << rep.Text();
    ASSERT_EQ(rep.Get("TAB"), "2") << rep.Text();
    ASSERT_EQ(rep.Get("ROWS_START"), "5") << rep.Text();

    // Stripes: the first row is current (blue), the second white, the third the light 3-D grey.
    auto light = ParseRgb(rep.Get("LIGHT"));
    EXPECT_EQ(ParseRgb(rep.Get("COLOR", 0).substr(2)), std::make_tuple(0, 0, 255)) << rep.Text();
    EXPECT_EQ(ParseRgb(rep.Get("COLOR", 1).substr(2)), std::make_tuple(255, 255, 255)) << rep.Text();
    EXPECT_EQ(ParseRgb(rep.Get("COLOR", 2).substr(2)), light) << rep.Text();
    EXPECT_NE(light, std::make_tuple(255, 255, 255));
    // A click moves the blue bar: row 1 gets its stripe back, row 3 turns blue.
    {
        std::istringstream s(rep.Get("COLOR_AFTER_CLICK"));
        std::string k0, c0, k2, c2;
        s >> k0 >> c0 >> k2 >> c2;
        EXPECT_EQ(ParseRgb(c0), light) << rep.Text();
        EXPECT_EQ(ParseRgb(c2), std::make_tuple(0, 0, 255)) << rep.Text();
    }

    // Unchecking COMERCIAL hides its two rows; checking it again shows them.
    EXPECT_EQ(rep.Get("LISTS"), "4") << rep.Text();
    EXPECT_EQ(rep.Get("ROWS_UNCHECKED"), "3") << rep.Text();
    EXPECT_EQ(rep.Get("ROWS_RECHECKED"), "5") << rep.Text();

    // The insert through the dialog: saved once, the dialog stayed open, Esc closed it.
    EXPECT_EQ(rep.Get("DIALOG"), "found") << rep.Text();
    EXPECT_EQ(rep.Get("DIALOG_SIZE"), "991x520") << rep.Text();
    EXPECT_EQ(rep.Get("DIALOG_FIELDS"), "2 11") << rep.Text();
    EXPECT_EQ(rep.Get("DIALOG_OPEN_AFTER_SAVE"), "1") << rep.Text();
    EXPECT_EQ(rep.Get("DIALOG_CLOSED_BY_ESC"), "1") << rep.Text();
    EXPECT_EQ(rep.Get("BOX", 0), "Informação|Dados Gravado") << rep.Text();
    EXPECT_EQ(rep.Get("ROWS_AFTER_INSERT"), "6") << rep.Text();
    const std::string key =
        "Loja = 'IMPORTADORA' and Origem_Produto = 1 and CST_ICMS = '00' and CST_IPI = '50' and "
        "CST_PISCOFINS = '01'";
    EXPECT_EQ(db.Int("select count(*) from Parametros_Fiscal where " + key), 1);
    EXPECT_DOUBLE_EQ(db.Double("select PIS from Parametros_Fiscal where " + key), 1.65);
    EXPECT_DOUBLE_EQ(db.Double("select COFINS from Parametros_Fiscal where " + key), 7.6);
    EXPECT_EQ(db.Int("select CFOP_Fora from Parametros_Fiscal where " + key), 6102);
    EXPECT_EQ(db.Int("select CPF_FORA from Parametros_Fiscal where " + key), 4);
    EXPECT_EQ(db.Value("select USUARIO from Parametros_Fiscal where " + key), setup.User());

    // The delete after "Sim": the chosen row is gone from the grid and the table.
    std::string deleted = rep.Get("DELETING");
    ASSERT_FALSE(deleted.empty()) << rep.Text();
    auto boxes = rep.All("BOX");
    ASSERT_GE(boxes.size(), 2u) << rep.Text();
    EXPECT_EQ(boxes.back(), "Confirmação|Confirma Excluir Registro Selecionado?|&Sim;&Não;")
        << rep.Text();
    EXPECT_EQ(rep.Get("ROWS_AFTER_DELETE"), "5") << rep.Text();
    std::vector<std::string> keyParts;
    {
        std::istringstream s(deleted);
        std::string part;
        while (std::getline(s, part, '|')) keyParts.push_back(part);
    }
    ASSERT_EQ(keyParts.size(), 5u) << deleted;
    EXPECT_EQ(db.Int("select count(*) from Parametros_Fiscal where Loja = '" + keyParts[0] +
                     "' and Origem_Produto = " + keyParts[1] + " and CST_ICMS = '" + keyParts[2] +
                     "' and CST_IPI = '" + keyParts[3] + "' and CST_PISCOFINS = '" + keyParts[4] +
                     "'"),
              0);
    EXPECT_EQ(db.Count("Parametros_Fiscal"), 5);
    bool after = false;
    for (auto& l : rep.Lines) {
        if (l.rfind("ROWS_AFTER_DELETE ", 0) == 0) after = true;
        if (after && l.rfind("ROW ", 0) == 0) {
            EXPECT_EQ(l.find(deleted), std::string::npos) << l;
        }
    }
    EXPECT_EQ(rep.Lines.empty() ? "" : rep.Lines.back(), "END") << rep.Text();
}

INSTANTIATE_TEST_SUITE_P(Modes, FiscalWine,
                         testing::Values(TModuleMode::Remote, TModuleMode::Direct),
                         [](const auto& info) { return ModeName(info.param); });

}  // namespace
