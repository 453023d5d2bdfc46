// The test helpers themselves: register-convention calls, the message-box watcher and the
// remote reads of common controls, checked against windows and functions of this program.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include "tests/win32/support/WinTestUtil.h"

using namespace wtest;

namespace {
// Each test builds a case whose outcome is known beforehand, runs a wtest helper on it and
// compares. The two calling tests hand RegCall a function defined here; Callee8 also leaves its
// arguments in gSeen, which the test reads once the call has returned. The window tests create
// real controls in this process, fill them with ordinary messages and read them back through the
// helpers.
uint32_t gSeen[8];
// Receives like the host's convention: three registers, five stack words declared reversed.
extern "C" uint32_t __attribute__((regparm(3), stdcall))
Callee8(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a8, uint32_t a7, uint32_t a6,
        uint32_t a5, uint32_t a4) {
    // Undoes the reversed declaration: the last word passed, 8, lies nearest the return address
    // and so arrives as the first stack parameter, a8. In v it is back at index 7, which makes
    // gSeen[i] equal i + 1.
    uint32_t v[8] = {a1, a2, a3, a4, a5, a6, a7, a8};
    memcpy(gSeen, v, sizeof v);
    return a1 + a8;
}
// Without stdcall the caller must remove a4, so the one stack word is still there on return: 4
// bytes in StackLeft.
extern "C" uint32_t __attribute__((regparm(3))) CdeclLeaves(uint32_t a1, uint32_t a2,
                                                            uint32_t a3, uint32_t a4) {
    return a4;
}
}  // namespace

TEST(Harness, RegCallPassesRegistersAndStackInDeclarationOrder) {
    TRegCallCheck check;
    uint32_t r = RegCall(reinterpret_cast<void*>(&Callee8), 1, 2, 3, {4, 5, 6, 7, 8}, &check);
    EXPECT_EQ(r, 9u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(gSeen[i], uint32_t(i + 1)) << i;
    EXPECT_TRUE(check.Clean()) << check.StackLeft;
}

TEST(Harness, RegCallNoticesACalleeThatLeavesItsArguments) {
    TRegCallCheck check;
    EXPECT_EQ(RegCall(reinterpret_cast<void*>(&CdeclLeaves), 1, 2, 3, {44}, &check), 44u);
    EXPECT_EQ(check.StackLeft, 4);
    EXPECT_FALSE(check.Clean());
}

TEST(Harness, WatcherReadsAndAnswersAMessageBox) {
    // Must exist before MessageBoxW, which blocks this thread until the box is answered.
    TBoxWatcher w({"Informação"});
    w.Answer = "OK";
    int r = MessageBoxW(nullptr, Widen("Banco indisponível").c_str(), Widen("Informação").c_str(),
                        MB_OK | MB_ICONINFORMATION);
    EXPECT_EQ(r, IDOK);
    auto boxes = w.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Title, "Informação");
    EXPECT_NE(boxes[0].Text().find("Banco indisponível"), std::string::npos) << boxes[0].Text();
}

TEST(Harness, ReadsTabsAndTreeItems) {
    InitCommonControls();
    HWND top = CreateWindowExW(0, L"STATIC", L"harness", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                               400, 300, nullptr, nullptr, nullptr, nullptr);
    HWND tab = CreateWindowExW(0, WC_TABCONTROLW, L"", WS_CHILD | WS_VISIBLE, 0, 0, 300, 30, top,
                               nullptr, nullptr, nullptr);
    const char* caps[] = {"Centro de Custos", "Tabela IBPT", "Parametrizações Fiscal"};
    for (int i = 0; i < 3; ++i) {
        std::wstring w = Widen(caps[i]);
        TCITEMW it{};
        it.mask = TCIF_TEXT;
        // pszText is not const, hence the writable copy; SendMessageW returns only after the
        // control has handled it, so w lives long enough.
        it.pszText = &w[0];
        SendMessageW(tab, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&it));
    }
    SendMessageW(tab, TCM_SETCURSEL, 1, 0);
    EXPECT_EQ(TabCaptions(tab), std::vector<std::string>(caps, caps + 3));
    EXPECT_EQ(TabSelected(tab), 1);

    HWND tree = CreateWindowExW(0, WC_TREEVIEWW, L"", WS_CHILD | WS_VISIBLE, 0, 40, 300, 200,
                                top, nullptr, nullptr, nullptr);
    // Returns the new item's handle, to be passed as parent for the next level; TVI_LAST keeps
    // siblings in the order added.
    auto add = [&](HTREEITEM parent, const char* text) {
        std::wstring w = Widen(text);
        TVINSERTSTRUCTW ins{};
        ins.hParent = parent;
        ins.hInsertAfter = TVI_LAST;
        ins.item.mask = TVIF_TEXT;
        ins.item.pszText = &w[0];
        return reinterpret_cast<HTREEITEM>(
            SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins)));
    };
    HTREEITEM root = add(TVI_ROOT, "CENTRO DE CUSTOS");
    HTREEITEM a = add(root, "1 - ADMINISTRAÇÃO");
    add(a, "1.01 - DIRETORIA");
    auto items = TreeItems(tree);
    // All three count although the root is collapsed. Levels start at 0 for the root, so "1.01 -
    // DIRETORIA" is at 2.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].Text, "CENTRO DE CUSTOS");
    EXPECT_EQ(items[2].Text, "1.01 - DIRETORIA");
    EXPECT_EQ(items[2].Level, 2);
    EXPECT_FALSE(items[0].Expanded);
    EXPECT_EQ(FindWindowBy(top, "SysTreeView32", ""), tree);
    // Takes the child tab and tree with it.
    DestroyWindow(top);
}

LRESULT CALLBACK PaintBlue(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_PAINT) {
        PAINTSTRUCT ps;
        // BeginPaint also validates the update region; without it WM_PAINT would keep coming.
        HDC dc = BeginPaint(h, &ps);
        HBRUSH b = CreateSolidBrush(RGB(86, 125, 176));
        FillRect(dc, &ps.rcPaint, b);
        DeleteObject(b);
        EndPaint(h, &ps);
        return 0;
    }
    return DefWindowProcW(h, m, w, l);
}

TEST(Harness, PixelsShowWhatWasPainted) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = PaintBlue;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"HarnessBlue";
    RegisterClassW(&wc);
    // A popup without a border has a client area of the full 50 by 50, matching r below; topmost
    // keeps ordinary windows from covering the pixels.
    HWND top = CreateWindowExW(WS_EX_TOPMOST, L"HarnessBlue", L"", WS_POPUP | WS_VISIBLE, 10, 10,
                               50, 50, nullptr, nullptr, wc.hInstance, nullptr);
    UpdateWindow(top);
    Pump(100);
    RECT r{0, 0, 50, 50};
    EXPECT_EQ(PixelAt(top, 20, 20), RGB(86, 125, 176));
    EXPECT_TRUE(AnyPixel(top, r, RGB(86, 125, 176)));
    // A colour never painted, so an AnyPixel that always said yes would fail here.
    EXPECT_FALSE(AnyPixel(top, r, RGB(1, 2, 3)));
    DestroyWindow(top);
}
