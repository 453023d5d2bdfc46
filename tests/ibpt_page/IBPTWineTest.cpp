// The IBPT page of the real Vendrola.dll under Wine, black box: ibpt_wprog.exe is the host, the
// module works on a support database on the local Firebird server, in remote mode (the real SQL
// web server, started here, in front of it) and in direct mode (fbclient.dll). A real IBPT file
// goes in through the open dialog and the two input boxes; this side judges what the screen
// showed and the table, record for record against the native build's import of the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <tuple>

#include "data/InfoIBDatabase.h"
#include "ibpt/IBPTPage.h"
#include "platform/sys/Classes.h"
#include "platform/ui/Form.h"
#include "platform/ui/PageControl.h"
#include "tests/support/TempDatabase.h"
#include "tests/wine/ModuleModes.h"
#include "tests/wine/WineRunner.h"

using namespace winetest;
using vendrola::test::Row;
using vendrola::test::TempDatabase;

namespace {

// "row col r,g,b white" lines of one key: (row, col) -> (colour, white text).
std::map<std::pair<int, int>, std::pair<std::tuple<int, int, int>, bool>> Cells(
    const TKeyReport& rep, const std::string& key) {
    std::map<std::pair<int, int>, std::pair<std::tuple<int, int, int>, bool>> m;
    for (const std::string& l : rep.All(key)) {
        int row = -1, col = -1, white = 0;
        char rgb[32] = {};
        if (std::sscanf(l.c_str(), "%d %d %31s %d", &row, &col, rgb, &white) == 4)
            m[{row, col}] = {ParseRgb(rgb), white == 1};
    }
    return m;
}

std::pair<std::tuple<int, int, int>, bool> At(
    const std::map<std::pair<int, int>, std::pair<std::tuple<int, int, int>, bool>>& m, int row,
    int col) {
    auto it = m.find({row, col});
    return it == m.end() ? std::make_pair(std::make_tuple(-1, -1, -1), false) : it->second;
}

// The first rows and the last row of the grid sorted by description, as the headless page shows
// them on the same table (the same code, directly on the database).
std::vector<std::string> HeadlessSortedDescriptions(const TempDatabase& db, int first) {
    char tmpl[] = "/tmp/vendrola_ibptwine_c_XXXXXX";
    if (!mkdtemp(tmpl)) return {};
    const char* old = std::getenv("VENDROLA_DRIVE_C");
    const std::string saved = old ? old : "";
    setenv("VENDROLA_DRIVE_C", tmpl, 1);  // no settings file: direct
    std::vector<std::string> out;
    {
        vendrola::TInfoIBDatabase conn;
        conn.DatabaseName = db.DatabaseName();
        conn.Params.Add("user_name=" + db.User());
        conn.Params.Add("password=" + db.Password());
        conn.SetConnected(true);
        vcl::TForm window;
        vcl::TPageControl pager;
        vcl::TTabSheet sheet;
        window.SetBounds(0, 0, 1000, 600);
        pager.SetParent(&window);
        sheet.SetPageControl(&pager);
        vendrola::TIBPTPage page(sheet, conn);
        page.RefreshIBPTList();
        page.Grade1.ClickTitle(1);
        for (int r = 1; r <= first; ++r) out.push_back(page.Grade1.CellText(1, r));
        out.push_back(page.Grade1.CellText(1, page.Grade1.RowCount()));
    }
    if (old) setenv("VENDROLA_DRIVE_C", saved.c_str(), 1); else unsetenv("VENDROLA_DRIVE_C");
    std::filesystem::remove_all(tmpl);
    return out;
}

const char* const kStateRows =
    "select ncm, ex, tabela, descricao, aliqnac, aliqimp, aliqestadual, aliqmunicipal, uf, data"
    " from tabela_ibpt where uf = 'MG'";

// The rows of MG that the native vendrola-cli writes importing file with the same answers
// (Linux reads the date as DD/MM/YYYY), sorted: the table has no key and no order of its own.
std::vector<Row> NativeImport(const std::string& file, const std::string& dir) {
    TempDatabase ref;
    ref.CreateSupportSchema();
    ref.Detach();
    const std::string ini = dir + "/native-KVT.ini";
    std::ofstream(ini, std::ios::binary) << DirectKvtIni(ref.DatabaseName());
    const std::string cmd = "VENDROLA_PASSWORD=x " + ShellQuote(VENDROLA_CLI_EXE) + " --ini " + ShellQuote(ini) +
                            " --db " + ShellQuote(ref.DatabaseName()) + " --user SYSDBA import-ibpt " +
                            ShellQuote(file) + " --uf mg --vigencia 15/03/2024 >" + ShellQuote(dir + "/native.out") +
                            " 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << ReadFile(dir + "/native.out");
    std::vector<Row> rows = ref.Rows(kStateRows);
    std::sort(rows.begin(), rows.end());
    return rows;
}

class IBPTWine : public testing::TestWithParam<TModuleMode> {};

TEST_P(IBPTWine, ImportARealFileWatchTheProgressSortAndPaintThroughTheWin32Windows) {
    ASSERT_TRUE(FileExists(Win32Exe("ibpt_wprog.exe"))) << "build the win32 tree first";
    TempDatabase db(TempDatabase::Mode::Server);
    db.CreateSupportSchema();
    const char* seed[] = {
        "insert into tabela_ibpt (ncm, ex, tabela, descricao, aliqnac, aliqimp, aliqestadual,"
        " aliqmunicipal, uf, data) values ('11111111', NULL, 0, 'ANTIGA MG', 1, 2, 3, 4, 'MG',"
        " '2023-01-01')",
        "insert into tabela_ibpt (ncm, ex, tabela, descricao, aliqnac, aliqimp, aliqestadual,"
        " aliqmunicipal, uf, data) values ('22222222', NULL, 0, 'PAULISTA', 1, 2, 3, 4, 'SP',"
        " '2023-01-01')",
        "insert into tabela_ibpt (ncm, ex, tabela, descricao, aliqnac, aliqimp, aliqestadual,"
        " aliqmunicipal, uf, data) values ('33333333', NULL, 0, 'CARIOCA', 5, 6, 7, 8, 'RJ',"
        " '2023-02-01')",
    };
    for (const char* s : seed) db.Exec(s);
    db.Detach();

    std::string dir = TestDir("IBPTWine" + ModeName(GetParam()));
    // A file name with a blank and an accent, as users keep them.
    const std::string file = dir + "/Tabela IBPT Minas Gerais.csv";
    // Its period made to last, so that no question about an expired table comes up whatever
    // the day the test runs.
    {
        std::string bytes = vcl::ReadFileBytes(std::string(VENDROLA_FIXTURES) +
                                               "/ibpt/TabelaIBPTaxMG24.1.A.csv");
        for (size_t at = 0; (at = bytes.find(";29/02/2024;", at)) != std::string::npos; at += 12)
            bytes.replace(at, 12, ";31/12/2999;");
        vcl::WriteFileBytes(file, bytes);
    }

    std::string log = dir + "/ibpt.log";
    TWineResult run;
    {
        TModuleSetup setup(GetParam(), db);
        run = RunWine(Win32Exe("ibpt_wprog.exe"),
                      {"--log", ToWindowsPath(log), "--shots", ToWindowsPath(dir), "--db",
                       setup.HostDatabase(), "--user", setup.User(), "--file", ToWindowsPath(file),
                       "--uf", "mg"},
                      setup.Options(170000, dir));
    }
    TKeyReport rep{ReadLines(log)};
    ASSERT_FALSE(run.TimedOut) << rep.Text() << run.Describe();
    ASSERT_EQ(rep.Get("BOXES_AFTER_START"), "0") << rep.Text();
    ASSERT_EQ(rep.Get("TAB"), "1") << rep.Text();
    ASSERT_EQ(rep.Get("ROWS_START"), "3") << rep.Text();

    // Stripes by record number; the selected cell (first row, first column) blue with white text.
    const auto window = ParseRgb(rep.Get("WINDOW"));
    const auto light = ParseRgb(rep.Get("LIGHT"));
    const auto blue = std::make_tuple(0, 0, 255);
    EXPECT_NE(window, light);
    auto start = Cells(rep, "CELL_START");
    ASSERT_EQ(start.size(), 6u) << rep.Text();
    EXPECT_EQ(At(start, 0, 0).first, blue) << rep.Text();
    EXPECT_TRUE(At(start, 0, 0).second) << rep.Text();
    EXPECT_EQ(At(start, 0, 1).first, window) << rep.Text();
    EXPECT_EQ(At(start, 1, 0).first, light) << rep.Text();
    EXPECT_EQ(At(start, 1, 1).first, light) << rep.Text();
    EXPECT_EQ(At(start, 2, 0).first, window) << rep.Text();
    EXPECT_FALSE(At(start, 1, 1).second) << rep.Text();

    // The open dialog with the page's filter, the two input boxes.
    EXPECT_NE(rep.Get("OPEN_DIALOG"), "none") << rep.Text();
    auto filters = rep.All("FILTER");
    EXPECT_EQ(filters, (std::vector<std::string>{"Tabela IBPT", "Tabela IBPT (CSV)",
                                                 "Tabelas IBPT (ZIP)", "Todos os Arquivos"}))
        << rep.Text();
    EXPECT_EQ(rep.Get("INPUT1"), "Informa a UF:") << rep.Text();
    EXPECT_EQ(rep.Get("INPUT2"), "Informa a Vigência:") << rep.Text();

    // The progress moved while the rows went in, and ended on "Pronto" with a full bar.
    const int n = 12097;
    auto progress = rep.All("PROGRESS");
    ASSERT_FALSE(progress.empty()) << rep.Text();
    EXPECT_EQ(progress.back(), std::to_string(n) + "/" + std::to_string(n) + " Pronto") << rep.Text();
    int midway = 0, lastPos = -1;
    bool increasing = true;
    for (const std::string& p : progress) {
        int pos = -1, max = -1;
        std::sscanf(p.c_str(), "%d/%d", &pos, &max);
        if (pos < lastPos) increasing = false;
        lastPos = pos;
        if (pos > 0 && pos < n && max == n && p.find(" Importando : ") != std::string::npos)
            ++midway;
    }
    EXPECT_TRUE(increasing) << rep.Text();
    EXPECT_GE(midway, 1) << rep.Text();

    // No box after the import: the real file has no line the reader rejects.
    EXPECT_TRUE(rep.All("BOX").empty()) << rep.Text();
    EXPECT_EQ(rep.Get("ROWS_AFTER_IMPORT"), std::to_string(n + 2)) << rep.Text();
    EXPECT_EQ(db.Int("select count(*) from tabela_ibpt where uf = 'MG'"), n);
    EXPECT_EQ(db.Int("select count(*) from tabela_ibpt where uf = 'MG' and data = '2024-03-15'"), n);
    EXPECT_EQ(db.Int("select count(*) from tabela_ibpt where ncm = '11111111'"), 0);
    EXPECT_EQ(db.Value("select descricao from tabela_ibpt where uf = 'MG' and ncm = '03023500'"),
              "Atuns azuis (thunnus thinnus (…)");
    EXPECT_EQ(db.Int("select count(*) from tabela_ibpt where uf = 'MG' and char_length(ncm) = 9"), 860);
    // Record for record what the native build writes from the same file.
    {
        std::vector<Row> rows = db.Rows(kStateRows), native = NativeImport(file, dir);
        std::sort(rows.begin(), rows.end());
        ASSERT_EQ(native.size(), static_cast<size_t>(n));
        EXPECT_EQ(rows.size(), native.size());
        size_t differing = 0;
        for (size_t i = 0; i < std::min(rows.size(), native.size()); ++i)
            if (rows[i] != native[i] && ++differing <= 3)
                ADD_FAILURE() << "record " << i << " differs from the native import: " << rows[i][0].value_or("NULL")
                              << " / " << native[i][0].value_or("NULL");
        EXPECT_EQ(differing, 0u);
    }
    db.Detach();

    // The title click ordered the grid as the page orders it.
    std::vector<std::string> expected = HeadlessSortedDescriptions(db, 5);
    ASSERT_EQ(expected.size(), 6u);
    for (int r = 0; r < 5; ++r)
        EXPECT_EQ(rep.Get("SORTED " + std::to_string(r)), expected[static_cast<size_t>(r)])
            << rep.Text();
    EXPECT_EQ(rep.Get("SORTED_LAST"), expected[5]) << rep.Text();
    // After a click on the second row's description: that cell is blue, its row's first cell
    // keeps the stripe, the first row its window colour.
    auto sorted = Cells(rep, "CELL_SORTED");
    EXPECT_EQ(At(sorted, 1, 1).first, blue) << rep.Text();
    EXPECT_TRUE(At(sorted, 1, 1).second) << rep.Text();
    EXPECT_EQ(At(sorted, 1, 0).first, light) << rep.Text();
    EXPECT_EQ(At(sorted, 0, 0).first, window) << rep.Text();
    EXPECT_NE(std::find(rep.Lines.begin(), rep.Lines.end(), "END"), rep.Lines.end()) << rep.Text();
}

INSTANTIATE_TEST_SUITE_P(Modes, IBPTWine, testing::Values(TModuleMode::Remote, TModuleMode::Direct),
                         [](const auto& info) { return ModeName(info.param); });

}  // namespace
