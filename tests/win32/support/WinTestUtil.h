// Helpers of the Windows test programs: calling the module through the host's register
// convention, host strings, reading the PE file, finding and reading windows (also of another
// process), pixels, and a watcher that answers message boxes.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wtest {

// ---- text ----
std::wstring Widen(const std::string& cp1252);
std::string Narrow(const std::wstring& w);  // to Windows-1252
// A date in the user's short date format, as a clerk types it into the module.
std::string ShortDate(int year, int month, int day);

// ---- the host's register convention ----
// What the callee left behind: stack bytes not removed (0 when it removed exactly its
// arguments) and whether EBX, ESI, EDI came back unchanged.
struct TRegCallCheck {
    int32_t StackLeft = 0;
    uint32_t Ebx = 0, Esi = 0, Edi = 0;
    bool Clean() const {
        return StackLeft == 0 && Ebx == 0xB0B0B0B0u && Esi == 0x50505050u && Edi == 0xD0D0D0D0u;
    }
};
// Calls fn with eax, edx, ecx in registers and stack[0..n-1] pushed in that order (the last
// lands next to the return address). Returns EAX.
uint32_t RegCall(const void* fn, uint32_t eax, uint32_t edx, uint32_t ecx,
                 const std::vector<uint32_t>& stack = {}, TRegCallCheck* check = nullptr);

// A string of the host's runtime: refcount, length, characters, zero. The text pointer is what
// the host passes. Free() releases it (and Scribble() overwrites it first) so a test can check
// that nothing kept a pointer into it.
class THostString {
public:
    explicit THostString(const std::string& s);
    ~THostString();
    THostString(const THostString&) = delete;
    THostString& operator=(const THostString&) = delete;
    uint32_t Ptr() const { return reinterpret_cast<uint32_t>(text_); }
    void Scribble();
    void Free();

private:
    char* block_ = nullptr;
    char* text_ = nullptr;
    size_t len_ = 0;
};

// ---- the module in a window of this program, as the host opens it ----
// A shown top-level window (0,0, w x h, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN) of a class of
// its own, for the module to open inside.
HWND CreateHostWindow(const wchar_t* cls, const wchar_t* title, int w, int h,
                      WNDPROC proc = DefWindowProcW, HBRUSH background = nullptr);
// A host window procedure that keeps its child (the module's window) filling the client area.
LRESULT CALLBACK FitChildProc(HWND h, UINT m, WPARAM w, LPARAM l);
// Runs drive on a thread of its own while this (the UI) thread runs its message loop; returns
// when drive has returned.
void RunWhileDriving(const std::function<void()>& drive);
// The module's CallProc(caption, parent, entry, 0, hostDb, user, password, last) in the host's
// register convention, with host strings; `last` null passes 0.
void CallModule(HMODULE dll, HWND parent, int entry, const std::string& caption,
                const std::string& hostDb, const std::string& user, const std::string& password,
                const char* last = nullptr);

// ---- PE file ----
struct TPEExport {
    std::string Name;  // empty when exported by ordinal only
    uint32_t Ordinal = 0;
    uint32_t Rva = 0;
};
struct TPEInfo {
    bool Ok = false;
    bool Dll = false;
    uint16_t Machine = 0;
    std::string ExportName;  // name in the export directory
    std::vector<TPEExport> Exports;
    std::vector<std::string> Imports;  // imported DLL names
};
TPEInfo ReadPE(const std::string& path);

// Replaces the import dll!func of module mod by repl; returns the previous address or null.
void* PatchImport(HMODULE mod, const char* dll, const char* func, void* repl);

// The password a native test handed over: `given` (from --password) when not empty, else the
// environment's VENDROLA_PASSWORD, so that it need not stand on a command line.
std::string PasswordArg(const std::string& given);

// ---- paths ----
std::string ExeDir();  // folder of the running test program, with a trailing backslash

// ---- windows ----
std::string ClassOf(HWND h);
std::string TextOf(HWND h);  // WM_GETTEXT with a timeout, works across processes
std::vector<HWND> Descendants(HWND parent);
std::vector<HWND> TopLevelWindows(DWORD pid = 0);  // 0: every process
// First descendant of parent (or top-level window when parent is null) whose class and text
// match; an empty string matches anything.
HWND FindWindowBy(HWND parent, const std::string& cls, const std::string& text);
// The tallest visible descendant of that class (a page's main grid beside a small list of the
// same class); null when none.
HWND TallestVisible(HWND parent, const std::string& cls);
// Polls pred until it returns a window, pumping this thread's messages meanwhile.
HWND WaitFor(const std::function<HWND()>& pred, int timeoutMs = 10000);
// Runs this thread's message loop for ms milliseconds (or until pred is true).
void Pump(int ms, const std::function<bool()>& pred = nullptr);

// One "ok <name>" or "FAIL <name>: <detail>" line on stdout, flushed, for the native test that
// started the program; CheckFailures() counts the FAIL lines so far.
void Check(bool ok, const std::string& name, const std::string& detail = {});
int CheckFailures();

// One "name=value" line on stdout, flushed: how the programs started by a native test report.
void PutLine(const std::string& name, const std::string& value);
// Bytes as upper-case hex digits, for values whose exact bytes matter in such lines.
std::string HexBytes(const std::string& bytes);

// Screen colour at a client point of h (what was actually drawn).
COLORREF PixelAt(HWND h, int x, int y);
// Whether any pixel of the client rectangle r of h has colour c.
bool AnyPixel(HWND h, const RECT& r, COLORREF c);
// Saves the window as it is on the screen (frame included) as a 24-bit BMP; false when the
// file cannot be written.
bool SaveWindowBmp(HWND h, const std::string& path);

// Items of common controls, read with buffers inside the owning process (works also for a
// control of this process).
std::vector<std::string> TabCaptions(HWND tab);
int TabSelected(HWND tab);
struct TTreeItem {
    std::string Text;
    int Level = 0;
    bool Expanded = false;
    bool Selected = false;
};
std::vector<TTreeItem> TreeItems(HWND tree);  // pre-order, every item (also collapsed ones)
// Tree items of a tree of this process: the first item (pre-order) with this text, an item's
// text, its rectangle in the tree's client coordinates (the text's only, or the whole row).
HTREEITEM TreeFind(HWND tree, const std::string& text);
std::string TreeItemText(HWND tree, HTREEITEM item);
RECT TreeItemRect(HWND tree, HTREEITEM item, bool textOnly = true);
std::string ListViewCell(HWND lv, int row, int col);
int ListViewRows(HWND lv);

// ---- message boxes ----
struct TSeenBox {
    std::string Title;
    std::vector<std::string> Texts;    // static texts, in child order
    std::vector<std::string> Buttons;  // button captions
    std::string Text() const;          // texts joined with "\n"
};
// A thread that finds top-level dialog windows with one of the given titles (of this process,
// or of pid), records them and presses the button whose caption is Answer (or the first button).
class TBoxWatcher {
public:
    explicit TBoxWatcher(std::vector<std::string> titles = {"Informação", "Erro", "Confirmação",
                                                           "Aviso"},
                         DWORD pid = GetCurrentProcessId());
    ~TBoxWatcher();
    std::string Answer = "OK";
    std::vector<TSeenBox> Boxes();
    size_t Count();
    void Clear();

private:
    void Run();
    std::vector<std::string> titles_;
    DWORD pid_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<TSeenBox> seen_;
    std::vector<HWND> handled_;
    std::thread th_;
};

}  // namespace wtest
