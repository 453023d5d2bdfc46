// The main window as drawn, after a complete start-up (the native side writes KVT.ini: remote
// mode with the SQL web server in front of a sample support database, or direct mode to it):
//   shell_ui_wprog.exe [gtest flags] USER PASSWORD ROWS_CC ROWS_IBPT ROWS_FISCAL [HOSTDB]
// PASSWORD "-" takes VENDROLA_PASSWORD. Reads the tab captions and the tree from the controls and
// the grid titles from the screen. With HOSTDB (the host's database in direct mode) it also
// counts, while the module is open and again inside ResetLibOpen, the attachments to that
// database besides its own.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "data/GetSQLValue.h"
#include "data/InfoIBDatabase.h"
#include "tests/win32/support/WinTestUtil.h"

using namespace wtest;

namespace {
std::string gUser, gPassword, gHostDb = "kvt:D:\\KVT\\Dados\\KVT.FDB";
bool gCountHostAttachments = false;
int gRowsCostCentres = 0, gRowsIBPT = 0, gRowsFiscal = 0;
std::string gAttachmentsAtReset = "not called";

// Attachments to the host's database other than the one this asks on (the test's user sees only
// its own, which are the module's).
std::string HostAttachments() {
    try {
        vendrola::TInfoIBDatabase db;
        db.DatabaseName = gHostDb;
        db.Params.Add("user_name=" + gUser);
        db.Params.Add("password=" + gPassword);
        return vendrola::GetSQLValue(
            db, "select count(*) from mon$attachments where mon$attachment_id <> current_connection"
                " and mon$system_flag = 0");
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}
}  // namespace

extern "C" __declspec(dllexport) void __attribute__((regparm(1))) SetLibOpen(int32_t) {}
extern "C" __declspec(dllexport) void __attribute__((regparm(1))) ResetLibOpen(int32_t) {
    if (gCountHostAttachments) gAttachmentsAtReset = HostAttachments();
}

namespace {

HWND VisibleChild(HWND parent, const std::string& cls) {
    for (HWND h : Descendants(parent))
        if (ClassOf(h) == cls && IsWindowVisible(h)) return h;
    return nullptr;
}

void ClickTab(HWND tab, int index) {
    RECT r;
    SendMessageW(tab, TCM_GETITEMRECT, index, reinterpret_cast<LPARAM>(&r));
    LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    SendMessageW(tab, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(tab, WM_LBUTTONUP, 0, at);
    Pump(300);
}

// The title row of the visible grid: steel blue behind white text.
void ExpectModuleTitles(HWND page, const char* which) {
    SCOPED_TRACE(which);
    HWND grid = VisibleChild(page, "SysListView32");
    ASSERT_TRUE(grid);
    HWND header = FindWindowBy(grid, "SysHeader32", "");
    ASSERT_TRUE(header);
    RedrawWindow(grid, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Pump(200);
    RECT r;
    GetClientRect(header, &r);
    EXPECT_GT(r.bottom, 0);
    EXPECT_TRUE(AnyPixel(header, r, RGB(86, 125, 176)));
    EXPECT_TRUE(AnyPixel(header, r, RGB(255, 255, 255)));
}

TEST(MainWindow, AfterStartup) {
    HMODULE dll = LoadLibraryW(L"Vendrola.dll");
    ASSERT_TRUE(dll);
    HWND host = CreateHostWindow(L"UiTestHost", L"KVT", 1000, 700);
    Pump(50);

    TBoxWatcher boxes;
    CallModule(dll, host, 1, "Vendrola", gHostDb, gUser, gPassword, "");
    Pump(500);
    for (auto& b : boxes.Boxes()) ADD_FAILURE() << "box " << b.Title << ": " << b.Text();

    HWND w = GetWindow(host, GW_CHILD);
    ASSERT_TRUE(w);
    HWND tab = FindWindowBy(w, "SysTabControl32", "");
    ASSERT_TRUE(tab);
    EXPECT_EQ(TabCaptions(tab), (std::vector<std::string>{"Centro de Custos", "Tabela IBPT",
                                                          "Parametrizações Fiscal"}));
    EXPECT_EQ(TabSelected(tab), 0);

    // First page: the tree with only its collapsed root showing.
    HWND tree = VisibleChild(w, "SysTreeView32");
    ASSERT_TRUE(tree);
    auto items = TreeItems(tree);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].Text, "CENTRO DE CUSTOS");
    EXPECT_FALSE(items[0].Expanded);
    EXPECT_EQ(static_cast<int>(items.size()), 1 + gRowsCostCentres);

    ClickTab(tab, 1);
    EXPECT_EQ(TabSelected(tab), 1);
    HWND ibpt = VisibleChild(w, "SysListView32");
    ASSERT_TRUE(ibpt);
    EXPECT_EQ(ListViewRows(ibpt), gRowsIBPT);
    ExpectModuleTitles(w, "IBPT");

    ClickTab(tab, 2);
    EXPECT_EQ(TabSelected(tab), 2);
    HWND fiscal = VisibleChild(w, "SysListView32");
    ASSERT_TRUE(fiscal);
    EXPECT_NE(fiscal, ibpt);
    EXPECT_EQ(ListViewRows(fiscal), gRowsFiscal);
    ExpectModuleTitles(w, "fiscal");

    // The module holds the host's database while open, and has let it go when the host hears of
    // the closing.
    if (gCountHostAttachments) {
        std::string open = HostAttachments();
        std::printf("host database attachments while open: %s\n", open.c_str());
        EXPECT_EQ(open, "1");
    }
    SendMessageW(w, WM_CLOSE, 0, 0);
    Pump(300, [&] { return !IsWindow(w); });
    EXPECT_FALSE(IsWindow(w));
    if (gCountHostAttachments) {
        std::printf("host database attachments in ResetLibOpen: %s\n", gAttachmentsAtReset.c_str());
        EXPECT_EQ(gAttachmentsAtReset, "0");
    }
    EXPECT_EQ(boxes.Count(), 0u);
    DestroyWindow(host);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 6) {
        std::fprintf(stderr,
                     "usage: shell_ui_wprog USER PASSWORD|- ROWS_CC ROWS_IBPT ROWS_FISCAL [HOSTDB]\n");
        return 2;
    }
    gUser = argv[1];
    gPassword = PasswordArg(std::string(argv[2]) == "-" ? "" : argv[2]);
    if (argc > 6) {
        gHostDb = argv[6];
        gCountHostAttachments = true;
    }
    gRowsCostCentres = std::atoi(argv[3]);
    gRowsIBPT = std::atoi(argv[4]);
    gRowsFiscal = std::atoi(argv[5]);
    return RUN_ALL_TESTS();
}
