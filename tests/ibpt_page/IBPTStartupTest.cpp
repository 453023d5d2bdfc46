// The IBPT page inside the main window: start-up loads its grid and gives the titles their look.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/ui/Application.h"
#include "platform/ui/headless/DialogDriver.h"
#include "shell/FormPrincipal.h"
#include "tests/support/TempDatabase.h"

using namespace vendrola;

// Starts the main window on a temporary Firebird host database, with a second one, named in a
// KVT.ini under a temporary directory, holding a single IBPT row. Start-up alone must then show
// that row in the grid on the second page, with styled column titles and no message box. The test
// is skipped when no server answers.
TEST(IBPTStartup, StartUpLoadsTheGridOnTheSecondPage) {
    if (!test::EnsureFirebirdServer()) GTEST_SKIP() << "no Firebird server on localhost";
    // The driver is shared by the whole process, so boxes left by an earlier test would fail the
    // empty check below.
    vcl::headless::TDialogDriver::Instance().Reset();
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/vendrola_ibptstart_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string driveC = tmpl;
    std::filesystem::create_directories(driveC + "/KVT/Bin");
    setenv("VENDROLA_DRIVE_C", driveC.c_str(), 1);
    {
        // The inner scope destroys both databases before the directory is removed.
        test::TempDatabase host(test::TempDatabase::Mode::Server);
        test::TempDatabase support(test::TempDatabase::Mode::Server);
        support.CreateSupportSchema();
        support.Exec("insert into tabela_ibpt (ncm, descricao, aliqnac, uf, data) values"
                     " ('101011000', 'Serviço', 13.45, 'MG', '2024-03-15')");
        support.Detach();
        std::ofstream(driveC + "/KVT/Bin/KVT.ini", std::ios::binary)
            << "[General]\r\nDBSuporte=" << support.DatabaseName() << "\r\n";

        TFormPrincipal& w = TFormPrincipal::Open(nullptr);
        w.Startup({"Vendas", host.DatabaseName(), host.User(), host.Password()});
        EXPECT_TRUE(vcl::headless::TDialogDriver::Instance().Messages.empty());
        ASSERT_TRUE(w.FIBPT);
        TIBPTPage& p = *w.FIBPT;
        EXPECT_EQ(p.Grade1.Parent(), &w.AdvOfficePage1);
        EXPECT_EQ(w.AdvOfficePage1.Caption(), "Tabela IBPT");
        EXPECT_EQ(w.AdvOfficePage1.PageIndex(), 1);
        ASSERT_EQ(p.Grade1.RowCount(), 1);
        // Column comes first, then row: (4, 1) is aliqnac of the only data row, 13.45 shown with a
        // decimal comma.
        EXPECT_EQ(p.Grade1.CellText(0, 1), "101011000");
        EXPECT_EQ(p.Grade1.CellText(4, 1), "13,45");
        for (int c = 0; c < p.Grade1.Columns().Count(); ++c) {
            const vcl::TColumnTitle& t = p.Grade1.Columns()[c].Title();
            EXPECT_EQ(t.Color(), vcl::RGBToColor(86, 125, 176)) << c;
            EXPECT_EQ(t.Font().Color, vcl::clWhite) << c;
            EXPECT_EQ(t.Font().Style, vcl::fsBold) << c;
            EXPECT_EQ(t.Font().Name, "Arial") << c;
        }
        // Pending messages run before the list is checked, so that work queued by closing is done.
        w.Close();
        vcl::Application().ProcessMessages();
        EXPECT_TRUE(TFormPrincipal::OpenWindows().empty());
    }
    unsetenv("VENDROLA_DRIVE_C");
    std::filesystem::remove_all(driveC);
}
