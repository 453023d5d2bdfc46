// Vendrola.dll seen from a host: this program loads it by name, calls its exports with the
// host's register convention and exports SetLibOpen/ResetLibOpen itself, as the host does.
// Without C:\KVT\Bin\KVT.ini every connection is direct, and direct mode fails at connect under
// Wine (no Firebird client in the prefix): the start-up error path.
#include <windows.h>
#include <oleauto.h>
#include <commctrl.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "tests/win32/support/WinTestUtil.h"

using namespace wtest;

namespace {

std::mutex gMu;
std::vector<std::string> gEvents;
HWND gHost = nullptr;  // the window the module opens in
// Set by a test: what SetLibOpen does besides recording.
enum class THostFault { None, Raise, AccessFault } gFault = THostFault::None;
const char* FaultName(THostFault f) {
    return f == THostFault::Raise ? "Raise" : f == THostFault::AccessFault ? "AccessFault" : "None";
}
void PrintTo(THostFault f, std::ostream* os) { *os << FaultName(f); }
// What the module's window looked like when SetLibOpen came.
std::string gCaptionAtSetLibOpen;
bool gBoxAtSetLibOpen = false;

void Event(const std::string& e) {
    std::lock_guard<std::mutex> g(gMu);
    gEvents.push_back(e);
}
std::vector<std::string> Events() {
    std::lock_guard<std::mutex> g(gMu);
    return gEvents;
}
void ClearEvents() {
    std::lock_guard<std::mutex> g(gMu);
    gEvents.clear();
}

HWND NewestModuleWindow() { return GetWindow(gHost, GW_CHILD); }  // top of the z-order

}  // namespace

extern "C" __declspec(dllexport) void __attribute__((regparm(1))) SetLibOpen(int32_t entry) {
    Event("SetLibOpen " + std::to_string(entry));
    gCaptionAtSetLibOpen = TextOf(NewestModuleWindow());
    gBoxAtSetLibOpen = false;
    for (HWND h : TopLevelWindows(GetCurrentProcessId()))
        if (IsWindowVisible(h) && TextOf(h) == "Informação") gBoxAtSetLibOpen = true;
    if (gFault == THostFault::Raise) RaiseException(0x0EEDFADE, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    if (gFault == THostFault::AccessFault) *static_cast<volatile int*>(nullptr) = 1;
}

extern "C" __declspec(dllexport) void __attribute__((regparm(1))) ResetLibOpen(int32_t entry) {
    Event("ResetLibOpen " + std::to_string(entry));
}

namespace {

HMODULE Module() {
    static HMODULE m = LoadLibraryW(L"Vendrola.dll");
    return m;
}
const void* Export(const char* name) {
    return reinterpret_cast<const void*>(GetProcAddress(Module(), name));
}

std::set<BSTR> gFreed;
void WINAPI FreeHook(BSTR s) {
    gFreed.insert(s);
    SysFreeString(s);
}

// CallProc(caption, parent, entry, arg4, database, user, password, arg8): the five stack
// arguments in push order 4, 5, 6, 7, 8.
struct TCallProcResult {
    TRegCallCheck Check;
    uint32_t ChainBefore = 0, ChainAfter = 0;  // fs:0, the structured-exception chain
};
TCallProcResult CallProc(uint32_t caption, int32_t entry, uint32_t database, uint32_t user,
                         uint32_t password, uint32_t arg4 = 0xDEADBEEF,
                         uint32_t arg8 = 0xFFFFFFF3) {
    TCallProcResult r;
    r.ChainBefore = __readfsdword(0);
    RegCall(Export("CallProc"), caption, reinterpret_cast<uint32_t>(gHost), entry,
            {arg4, database, user, password, arg8}, &r.Check);
    r.ChainAfter = __readfsdword(0);
    return r;
}

void NewPosition() { RegCall(Export("NewPosition"), 0x1234, 0x5678, 0x9ABC); }

RECT ClientOf(HWND h) {
    RECT r;
    GetClientRect(h, &r);
    return r;
}
// The window's rectangle in its parent's client coordinates.
RECT RectInParent(HWND h) {
    RECT r;
    GetWindowRect(h, &r);
    MapWindowPoints(HWND_DESKTOP, GetParent(h), reinterpret_cast<POINT*>(&r), 2);
    return r;
}
bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
std::string Show(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
           "," + std::to_string(r.bottom);
}

void CloseModuleWindow(HWND w) {
    SendMessageW(w, WM_CLOSE, 0, 0);
    Pump(200, [&] { return !IsWindow(w); });
}

class ShellTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
        wc.lpszClassName = L"TestHost";
        RegisterClassW(&wc);
        gHost = CreateWindowExW(0, L"TestHost", L"host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                                0, 0, 900, 600, nullptr, nullptr, wc.hInstance, nullptr);
        ShowWindow(gHost, SW_SHOW);
        Pump(50);
    }
    void SetUp() override {
        ASSERT_TRUE(Module()) << "Vendrola.dll not found beside the test program";
        ClearEvents();
        gFault = THostFault::None;
        SetWindowPos(gHost, nullptr, 0, 0, 900, 600, SWP_NOMOVE | SWP_NOZORDER);
    }
    void TearDown() override {
        // Nothing of one test may reach the next.
        while (HWND w = NewestModuleWindow()) {
            CloseModuleWindow(w);
            if (IsWindow(w)) DestroyWindow(w);
        }
    }
};

// ---- the binary interface ----

int ThreadsOfThisProcess() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 te{};
    te.dwSize = sizeof te;
    int n = 0;
    for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te))
        if (te.th32OwnerProcessID == GetCurrentProcessId()) ++n;
    CloseHandle(snap);
    return n;
}

// First of all, before anything else loads the library.
TEST(ShellLoad, LoadingCreatesNoWindowAndNoThread) {
    ASSERT_EQ(GetModuleHandleW(L"Vendrola.dll"), nullptr);
    size_t windows = TopLevelWindows(GetCurrentProcessId()).size();
    int threads = ThreadsOfThisProcess();
    ASSERT_TRUE(Module());
    EXPECT_EQ(TopLevelWindows(GetCurrentProcessId()).size(), windows);
    EXPECT_EQ(ThreadsOfThisProcess(), threads);
}

TEST_F(ShellTest, ExportTableNamesTheModuleAndItsSixOrdinals) {
    TPEInfo pe = ReadPE(ExeDir() + "Vendrola.dll");
    ASSERT_TRUE(pe.Ok);
    EXPECT_TRUE(pe.Dll);
    EXPECT_EQ(pe.Machine, 0x14C);  // i386
    EXPECT_EQ(pe.ExportName, "Vendrola.dll");
    std::vector<std::pair<std::string, uint32_t>> got;
    for (auto& e : pe.Exports) got.push_back({e.Name, e.Ordinal});
    std::sort(got.begin(), got.end(), [](auto& a, auto& b) { return a.second < b.second; });
    std::vector<std::pair<std::string, uint32_t>> want = {
        {"CategoryIcon", 1}, {"SelectIcon", 2},  {"Category", 3},
        {"Description", 4},  {"NewPosition", 5}, {"CallProc", 6}};
    EXPECT_EQ(got, want);
    for (auto& w : want)
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(Module(), w.first.c_str())),
                  reinterpret_cast<void*>(GetProcAddress(Module(), MAKEINTRESOURCEA(w.second))))
            << w.first;
}

TEST_F(ShellTest, ImportsOnlyLibrariesWindowsShips) {
    TPEInfo pe = ReadPE(ExeDir() + "Vendrola.dll");
    ASSERT_TRUE(pe.Ok);
    const std::set<std::string> system = {
        "KERNEL32.DLL", "MSVCRT.DLL", "USER32.DLL",   "GDI32.DLL",   "COMCTL32.DLL",
        "COMDLG32.DLL", "OLEAUT32.DLL", "OLE32.DLL",  "ADVAPI32.DLL", "SHELL32.DLL",
        "UXTHEME.DLL",  "MSIMG32.DLL", "WINHTTP.DLL", "WS2_32.DLL",  "SHLWAPI.DLL"};
    for (std::string dll : pe.Imports) {
        std::transform(dll.begin(), dll.end(), dll.begin(), ::toupper);
        EXPECT_TRUE(system.count(dll)) << "imports " << dll;
    }
}

TEST_F(ShellTest, CarriesTheCommonControls6Manifest) {
    // Resource type 24, ID 2: the one an activation context of a DLL is made from.
    HRSRC r = FindResourceW(Module(), MAKEINTRESOURCEW(2), MAKEINTRESOURCEW(24));
    ASSERT_TRUE(r);
    HGLOBAL g = LoadResource(Module(), r);
    std::string xml(static_cast<const char*>(LockResource(g)), SizeofResource(Module(), r));
    EXPECT_NE(xml.find("Microsoft.Windows.Common-Controls"), std::string::npos) << xml;
    EXPECT_NE(xml.find("6.0.0.0"), std::string::npos) << xml;
    EXPECT_NE(xml.find("6595b64144ccf1df"), std::string::npos) << xml;
}

TEST_F(ShellTest, InformationalExportsBeforeAnyCallProc) {
    // Garbage in every register: none of them takes an argument.
    TRegCallCheck c1, c2;
    EXPECT_EQ(RegCall(Export("SelectIcon"), 0xAAAA5555, 0x1111, 0x2222, {}, &c1), 47u);
    EXPECT_EQ(RegCall(Export("CategoryIcon"), 0x13, 0xFFFFFFFF, 0, {}, &c2), 5u);
    EXPECT_TRUE(c1.Clean());
    EXPECT_TRUE(c2.Clean());

    ASSERT_TRUE(PatchImport(Module(), "oleaut32.dll", "SysFreeString",
                            reinterpret_cast<void*>(&FreeHook)));
    struct TCase {
        const char* Export;
        const char* Text;
    } cases[] = {{"Description", "Vendrola"}, {"Category", "Manutenção"}};
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.Export);
        BSTR var = nullptr;
        TRegCallCheck check;
        RegCall(Export(tc.Export), reinterpret_cast<uint32_t>(&var), 0x77, 0x88, {}, &check);
        EXPECT_TRUE(check.Clean());
        ASSERT_NE(var, nullptr);
        EXPECT_EQ(Narrow(std::wstring(var, SysStringLen(var))), tc.Text);
        EXPECT_EQ(SysStringByteLen(var), 2 * strlen(tc.Text));
        EXPECT_EQ(var[SysStringLen(var)], L'\0');

        // The string the variable held is freed and replaced.
        BSTR previous = var;
        gFreed.clear();
        RegCall(Export(tc.Export), reinterpret_cast<uint32_t>(&var), 0, 0);
        EXPECT_TRUE(gFreed.count(previous));
        EXPECT_NE(var, nullptr);
        EXPECT_EQ(Narrow(std::wstring(var, SysStringLen(var))), tc.Text);
        SysFreeString(var);

        // No result variable at all: nothing to write, nothing raised.
        RegCall(Export(tc.Export), 0, 0, 0);
    }

    // NewPosition before the first CallProc: there is no window to act on.
    NewPosition();
    EXPECT_EQ(NewestModuleWindow(), nullptr);
    EXPECT_TRUE(Events().empty());
}

// ---- opening, the handshake and closing ----

TEST_F(ShellTest, CallProcOpensTheWindowTellsTheHostFirstAndReportsTheFailureOnce) {
    TBoxWatcher boxes;
    THostString caption("Vendas"), db("127.0.0.1:/dados/kvt.fdb"), user("CAIXA"), pass("segredo");
    auto r = CallProc(caption.Ptr(), 7, db.Ptr(), user.Ptr(), pass.Ptr());
    EXPECT_TRUE(r.Check.Clean()) << "stack left " << r.Check.StackLeft;
    EXPECT_EQ(r.ChainAfter, r.ChainBefore);

    // SetLibOpen came once the window existed, before its caption was set and before any
    // message; then the connect failed and was reported in exactly one information box.
    EXPECT_EQ(Events(), std::vector<std::string>{"SetLibOpen 7"});
    EXPECT_EQ(gCaptionAtSetLibOpen, "Formulário Padrão");
    EXPECT_FALSE(gBoxAtSetLibOpen);
    Pump(300);
    auto seen = boxes.Boxes();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Title, "Informação");
    EXPECT_EQ(seen[0].Buttons, std::vector<std::string>{"OK"});
    EXPECT_FALSE(seen[0].Text().empty());

    // The window stays: a child of the host window, filling it, captioned, answering.
    HWND w = NewestModuleWindow();
    ASSERT_TRUE(w);
    EXPECT_TRUE(IsWindowVisible(w));
    EXPECT_TRUE(GetWindowLongW(w, GWL_STYLE) & WS_CHILD);
    EXPECT_EQ(TextOf(w), "Vendas");
    EXPECT_TRUE(SameRect(RectInParent(w), ClientOf(gHost)))
        << Show(RectInParent(w)) << " in " << Show(ClientOf(gHost));
    DWORD_PTR res;
    EXPECT_TRUE(SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &res));
    // Start-up stopped before choosing the first page: the second, active since creation,
    // stays; a click on another tab still works.
    HWND tabs = FindWindowBy(w, "SysTabControl32", "");
    ASSERT_TRUE(tabs);
    EXPECT_EQ(TabSelected(tabs), 1);
    RECT tr;
    SendMessageW(tabs, TCM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&tr));
    LPARAM at = MAKELPARAM((tr.left + tr.right) / 2, (tr.top + tr.bottom) / 2);
    SendMessageW(tabs, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(tabs, WM_LBUTTONUP, 0, at);
    Pump(100);
    EXPECT_EQ(TabSelected(tabs), 2);

    // NewPosition makes it fill the host window again after the host changed size.
    SetWindowPos(gHost, nullptr, 0, 0, 700, 450, SWP_NOMOVE | SWP_NOZORDER);
    NewPosition();
    Pump(50);
    EXPECT_TRUE(SameRect(RectInParent(w), ClientOf(gHost)))
        << Show(RectInParent(w)) << " in " << Show(ClientOf(gHost));
    EXPECT_TRUE(IsWindowVisible(w));
    // The pager inside follows.
    HWND pager = FindWindowBy(w, "SysTabControl32", "");
    ASSERT_TRUE(pager);
    EXPECT_TRUE(SameRect(RectInParent(pager), ClientOf(w)))
        << Show(RectInParent(pager)) << " in " << Show(ClientOf(w));

    // Closing tells the host with the same number; afterwards NewPosition does nothing.
    CloseModuleWindow(w);
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(Events(), (std::vector<std::string>{"SetLibOpen 7", "ResetLibOpen 7"}));
    NewPosition();
    EXPECT_EQ(NewestModuleWindow(), nullptr);
    EXPECT_EQ(boxes.Count(), 1u);
    // The informational exports answer as ever.
    EXPECT_EQ(RegCall(Export("SelectIcon"), 1, 2, 3), 47u);
    BSTR title = nullptr;
    RegCall(Export("Description"), reinterpret_cast<uint32_t>(&title), 0, 0);
    ASSERT_TRUE(title);
    EXPECT_EQ(Narrow(title), "Vendrola");
    SysFreeString(title);
}

TEST_F(ShellTest, NullStringsReadAsEmptyAndArguments4And8AreIgnored) {
    // The same call with zeros and with garbage in arguments 4 and 8 behaves the same.
    for (uint32_t garbage : {0u, 0xCCCCCCCCu}) {
        SCOPED_TRACE(garbage);
        ClearEvents();
        TBoxWatcher boxes;
        auto r = CallProc(0, 3, 0, 0, 0, garbage, garbage);
        EXPECT_TRUE(r.Check.Clean());
        Pump(300);
        EXPECT_EQ(boxes.Count(), 1u);
        HWND w = NewestModuleWindow();
        ASSERT_TRUE(w);
        EXPECT_EQ(TextOf(w), "");
        CloseModuleWindow(w);
        EXPECT_EQ(Events(), (std::vector<std::string>{"SetLibOpen 3", "ResetLibOpen 3"}));
    }
}

TEST_F(ShellTest, HostMayFreeItsStringsAsSoonAsCallProcReturns) {
    TBoxWatcher boxes;
    HWND w;
    {
        THostString caption("Caixa Ação"), db("x:/y.fdb"), user("ANA"), pass("p");
        CallProc(caption.Ptr(), 5, db.Ptr(), user.Ptr(), pass.Ptr());
        caption.Free();
        db.Free();
        user.Free();
        pass.Free();
        w = NewestModuleWindow();
    }
    ASSERT_TRUE(w);
    NewPosition();
    InvalidateRect(w, nullptr, TRUE);
    Pump(100);
    EXPECT_EQ(TextOf(w), "Caixa Ação");
    CloseModuleWindow(w);
    EXPECT_EQ(Events(), (std::vector<std::string>{"SetLibOpen 5", "ResetLibOpen 5"}));
}

TEST_F(ShellTest, SecondCallProcOpensAnotherWindowThatOwnsTheState) {
    TBoxWatcher boxes;
    THostString c1("primeira"), c2("segunda"), empty("");
    CallProc(c1.Ptr(), 11, empty.Ptr(), empty.Ptr(), empty.Ptr());
    HWND first = NewestModuleWindow();
    CallProc(c2.Ptr(), 12, empty.Ptr(), empty.Ptr(), empty.Ptr());
    HWND second = NewestModuleWindow();
    ASSERT_TRUE(first && second);
    ASSERT_NE(first, second);
    EXPECT_TRUE(IsWindow(first));
    EXPECT_EQ(TextOf(second), "segunda");

    // NewPosition acts on the newest window only.
    RECT firstBefore = RectInParent(first);
    SetWindowPos(gHost, nullptr, 0, 0, 640, 420, SWP_NOMOVE | SWP_NOZORDER);
    NewPosition();
    Pump(50);
    EXPECT_TRUE(SameRect(RectInParent(second), ClientOf(gHost)));
    EXPECT_TRUE(SameRect(RectInParent(first), firstBefore));

    // Closing either window hands back the newest number.
    CloseModuleWindow(first);
    CloseModuleWindow(second);
    EXPECT_EQ(Events(), (std::vector<std::string>{"SetLibOpen 11", "SetLibOpen 12",
                                                  "ResetLibOpen 12", "ResetLibOpen 12"}));
}

class ShellHostFaultTest : public ShellTest, public ::testing::WithParamInterface<THostFault> {};

TEST_P(ShellHostFaultTest, AnErrorInsideSetLibOpenDoesNotStopStartup) {
    gFault = GetParam();
    TBoxWatcher boxes;
    THostString caption("Vendas"), db("x:/y.fdb"), user("ANA"), pass("p");
    auto r = CallProc(caption.Ptr(), 9, db.Ptr(), user.Ptr(), pass.Ptr());
    gFault = THostFault::None;
    EXPECT_TRUE(r.Check.Clean());
    EXPECT_EQ(r.ChainAfter, r.ChainBefore);
    Pump(300);
    // Start-up went on: the caption was set after SetLibOpen, and the only box is the one of
    // the failed connect, not one about the host's error.
    HWND w = NewestModuleWindow();
    ASSERT_TRUE(w);
    EXPECT_EQ(TextOf(w), "Vendas");
    auto seen = boxes.Boxes();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Text().find("0EEDFADE"), std::string::npos) << seen[0].Text();
    EXPECT_EQ(seen[0].Text().find("Violação"), std::string::npos) << seen[0].Text();
    CloseModuleWindow(w);
    EXPECT_EQ(Events(), (std::vector<std::string>{"SetLibOpen 9", "ResetLibOpen 9"}));
}

INSTANTIATE_TEST_SUITE_P(Faults, ShellHostFaultTest,
                         ::testing::Values(THostFault::Raise, THostFault::AccessFault),
                         [](const ::testing::TestParamInfo<THostFault>& i) {
                             return std::string(FaultName(i.param));
                         });

TEST_F(ShellTest, AnAccessFaultDuringCallProcEndsInOneInformationBox) {
    TBoxWatcher boxes;
    // A caption pointer into unmapped memory: reading the host string faults.
    auto r = CallProc(0x10, 4, 0, 0, 0);
    EXPECT_TRUE(r.Check.Clean());
    EXPECT_EQ(r.ChainAfter, r.ChainBefore);
    Pump(300);
    auto seen = boxes.Boxes();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Title, "Informação");
    EXPECT_EQ(seen[0].Text().rfind("Violação de acesso no endereço ", 0), 0u) << seen[0].Text();
    EXPECT_NE(seen[0].Text().find("Leitura do endereço 0000000C"), std::string::npos)
        << seen[0].Text();
    // Nothing was opened and the host was not told.
    EXPECT_EQ(NewestModuleWindow(), nullptr);
    EXPECT_TRUE(Events().empty());
    // The module still works afterwards.
    EXPECT_EQ(RegCall(Export("SelectIcon"), 0, 0, 0), 47u);
}

}  // namespace
