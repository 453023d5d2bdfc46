// kvthost: a small stand-in for the KVT host application. It loads a module DLL by name, lists
// it in a menu under the category and title the module reports (with its two icon numbers),
// opens it with CallProc inside its client window, calls NewPosition when resized, and exports
// SetLibOpen/ResetLibOpen, logging every call. Built a second time without the exports
// (kvthost_noexports.exe) to play a host that lacks them.
//
//   kvthost.exe [options]
//     --dll NAME          module to load (default Vendrola.dll, found as the host would)
//     --ini FILE          settings of this host: [Host] Caption, Entry, Database, User, Password
//     --caption TEXT  --entry N  --db NAME  --user NAME  --password TEXT   (override the INI)
//     --log FILE          append the log there too (it always goes to stdout)
//     --open              open the module at once instead of waiting for the menu
//     --raise             SetLibOpen raises a host exception (code 0x0EEDFADE)
//     --answer-boxes      log every message box of the process ("BOX title|text") and press OK
//     --resize WxH        after opening, resize the host window (NewPosition follows)
//     --close-after MS    after opening, send the close request to the module's window
//     --quit-after MS     end the host that long after opening (default: runs until closed)
//     --tab N             after opening, click the module's tab N (0 = first) as a user would
//     --screenshot FILE   after opening (and resizing), save the host window as a BMP
#include <windows.h>
#include <oleauto.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Drives a module DLL through its exports from a Win32 message loop and logs each step. main reads
// the options into gOpt, loads the DLL, asks it for its texts and icons, and then builds the
// window whose MainProc does the rest. The menu command and the start timer both lead to
// OpenModule, but only the timer's branch, reached with --open, goes on to resize, click a tab,
// take the screenshot and arm the close and quit timers. With --answer-boxes a second thread runs
// WatchBoxes, because the main thread is held inside a message box while one is open.
struct TOptions {
    std::string Dll = "Vendrola.dll";
    std::string Caption = "Vendrola";
    int32_t Entry = 1;
    std::string Database, User, Password;
    std::string Log, Screenshot;
    bool Open = false, Raise = false, AnswerBoxes = false;
    // A width of 0 means no resize; only the width is tested before both are used.
    int ResizeW = 0, ResizeH = 0;
    // Milliseconds, with -1 for off. 0 is a real delay, so the tests are >= 0 and not > 0.
    int CloseAfter = -1, QuitAfter = -1;
    int Tab = -1;
};

const char* const kUsage =
    "  kvthost.exe [options]\n"
    "    --dll NAME          module to load (default Vendrola.dll, found as the host would)\n"
    "    --ini FILE          settings of this host: [Host] Caption, Entry, Database, User, Password\n"
    "    --caption TEXT  --entry N  --db NAME  --user NAME  --password TEXT   (override the INI)\n"
    "    --log FILE          append the log there too (it always goes to stdout)\n"
    "    --open              open the module at once instead of waiting for the menu\n"
    "    --raise             SetLibOpen raises a host exception (code 0x0EEDFADE)\n"
    "    --answer-boxes      log every message box of the process (\"BOX title|text\") and press OK\n"
    "    --resize WxH        after opening, resize the host window (NewPosition follows)\n"
    "    --close-after MS    after opening, send the close request to the module's window\n"
    "    --quit-after MS     end the host that long after opening (default: runs until closed)\n"
    "    --tab N             after opening, click the module's tab N (0 = first) as a user would\n"
    "    --screenshot FILE   after opening (and resizing), save the host window as a BMP\n";

TOptions gOpt;
// The main thread and the WatchBoxes thread both call Log; the lock keeps their lines whole and in
// the same order on stdout and in the file.
std::mutex gLogMutex;
FILE* gLogFile = nullptr;

void Log(const std::string& line) {
    std::lock_guard<std::mutex> g(gLogMutex);
    std::fprintf(stdout, "%s\n", line.c_str());
    // Flushed line by line, so what was logged is already out if the module brings the process
    // down.
    std::fflush(stdout);
    if (gLogFile) {
        // The file is opened in binary mode, which translates nothing, so the carriage return is
        // written here.
        std::fprintf(gLogFile, "%s\r\n", line.c_str());
        std::fflush(gLogFile);
    }
}

// Converts UTF-16 to Windows-1252. A negative n means zero-terminated text; a given n counts
// characters without a terminator, so zeros inside the text survive. The first API call only
// measures and the second fills. Null gives an empty string, and so does n = 0, where both calls
// return 0.
std::string Narrow(const wchar_t* w, int n = -1) {
    if (!w) return {};
    if (n < 0) n = lstrlenW(w);
    int len = WideCharToMultiByte(1252, 0, w, n, nullptr, 0, nullptr, nullptr);
    std::string s(len, '\0');
    WideCharToMultiByte(1252, 0, w, n, &s[0], len, nullptr, nullptr);
    return s;
}
std::wstring Widen(const std::string& s) {
    int n = MultiByteToWideChar(1252, 0, s.data(), (int)s.size(), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(1252, 0, s.data(), (int)s.size(), &w[0], n);
    return w;
}

// The host runtime's strings: reference count, length, characters, zero.
class THostString {
public:
    // Builds the block by hand. For "abc" it takes 8 + 3 + 1 = 12 bytes: the count 1 at offset 0,
    // the length 3 at offset 4, the characters from offset 8 and the zero at offset 11.
    explicit THostString(const std::string& s) {
        block_ = static_cast<char*>(std::malloc(8 + s.size() + 1));
        int32_t rc = 1, len = (int32_t)s.size();
        std::memcpy(block_, &rc, 4);
        std::memcpy(block_ + 4, &len, 4);
        std::memcpy(block_ + 8, s.data(), s.size());
        block_[8 + s.size()] = 0;
    }
    ~THostString() {
        // Freed as soon as the call returns, as the host's temporaries are; scribbled first so
        // that a module keeping a pointer would show it.
        int32_t len;
        std::memcpy(&len, block_ + 4, 4);
        std::memset(block_ + 8, '#', len);
        std::free(block_);
    }
    // Points past the header, so the callee finds the length 4 bytes before the text and the count
    // 8 bytes before it. The pointer is good only while this object lives.
    const char* Text() const { return block_ + 8; }

private:
    // Start of the allocation, which is what free needs. This object is its sole owner, so hand
    // out Text() and do not copy the object.
    char* block_;
};

// The module's exports, called with the host's register convention (regparm(3) with the stack
// arguments declared in reverse, callee pops them).
#define HOST_CALL __attribute__((regparm(3), stdcall))
using TIntFunc = int32_t(HOST_CALL*)();
using TStrFunc = void(HOST_CALL*)(BSTR*);
using TVoidFunc = void(HOST_CALL*)();
using TCallProc = void(HOST_CALL*)(const char* caption, HWND parent, int32_t entry,
                                   const char* arg8, const char* password, const char* user,
                                   const char* database, uint32_t arg4);

HMODULE gModule = nullptr;
// Stays null when the DLL has no such export; the host still runs and OpenModule logs the lack.
TCallProc gCallProc = nullptr;
TVoidFunc gNewPosition = nullptr;
// gClient is the parent handed to CallProc, and gMain is also read by the WatchBoxes thread, which
// starts only after it is set.
HWND gMain = nullptr, gClient = nullptr;
const UINT_PTR kMenuOpen = 100;

// Returns null for a missing export, which callers must test. Nothing checks T against the real
// function: since the callee pops its stack arguments, a wrong signature corrupts the stack. The
// step through void* allows the cast between unrelated function types.
template <class T>
T Proc(const char* name) {
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(gModule, name)));
}

// The module allocates the string and hands it over through the out parameter, so it is freed
// here. A missing export and a null string both give an empty result.
std::string CallStr(const char* name) {
    auto f = Proc<TStrFunc>(name);
    if (!f) return {};
    BSTR s = nullptr;
    f(&s);
    std::string r = Narrow(s, s ? (int)SysStringLen(s) : 0);
    SysFreeString(s);
    return r;
}

// Looked up afresh on each call, so it turns null once the module's window is gone. It takes the
// topmost child of gClient, which relies on the module creating its window directly under the
// parent it was given.
HWND ModuleWindow() { return GetWindow(gClient, GW_CHILD); }

// Gives left, top, width and height relative to the parent's client area. With that area's origin
// at screen 100,80, a window from 110,90 to 410,290 reads "10,10,300,200". A RECT is mapped as two
// POINTs, hence the 2.
std::string RectText(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    MapWindowPoints(HWND_DESKTOP, GetParent(h), reinterpret_cast<POINT*>(&r), 2);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%ld,%ld,%ld,%ld", r.left, r.top, r.right - r.left,
                  r.bottom - r.top);
    return buf;
}

void OpenModule() {
    if (!gCallProc) {
        Log("CallProc missing");
        return;
    }
    Log("CallProc " + std::to_string(gOpt.Entry));
    {
        // These live in an inner block so that they are destroyed right after CallProc returns,
        // before the window is looked at.
        THostString caption(gOpt.Caption), db(gOpt.Database), user(gOpt.User),
            password(gOpt.Password), unused("");
        // The first three arguments travel in registers and the other five on the stack in
        // reverse, so this order must change only together with TCallProc and the module.
        gCallProc(caption.Text(), gClient, gOpt.Entry, unused.Text(), password.Text(),
                  user.Text(), db.Text(), 0);
    }
    // CallProc returns nothing, so a child window under gClient is the sign that it opened
    // something.
    HWND w = ModuleWindow();
    if (w) {
        Log("CallProc returned; window \"" + [&] {
            wchar_t buf[512];
            int n = GetWindowTextW(w, buf, 512);
            return Narrow(buf, n);
        }() + "\" " + RectText(w));
    } else {
        Log("CallProc returned; no window");
    }
}

// Copies the pixels from the screen and not from the window, so whatever covers the window is in
// the picture too.
bool SaveScreenshot(HWND h, const std::string& file) {
    RECT r;
    GetWindowRect(h, &r);
    int w = r.right - r.left, ht = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = ht;  // bottom-up, as BMP files are
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, ht, screen, r.left, r.top, SRCCOPY);
    // GDI may still hold the copy in its batch; it must be carried out before bits is read
    // directly.
    GdiFlush();
    // BMP rows are padded to a multiple of 4 bytes: a width of 1001 needs 3003 bytes, and (3003 +
    // 3) & ~3 gives 3004. The DIB section pads the same way, so its memory can be written as it
    // is.
    int stride = ((w * 3 + 3) & ~3);
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;
    // 24-bit pixels need no colour table, so they start right after the two headers, at 14 + 40 =
    // 54.
    fh.bfOffBits = sizeof(fh) + sizeof(bi.bmiHeader);
    fh.bfSize = fh.bfOffBits + stride * ht;
    bool ok = false;
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(&fh, sizeof fh, 1, f);
        std::fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, f);
        std::fwrite(bits, stride, ht, f);
        // Closing writes out what is still buffered, so a failure at that point is reported as
        // well.
        ok = std::fclose(f) == 0;
    }
    // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
    // back first.
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return ok;
}

// Message boxes of this process: log title and texts, press OK (or the first button).
void WatchBoxes(std::atomic<bool>* stop) {
    // Boxes already answered. A box stays on screen until its click is processed, and the next
    // sweep would otherwise log it again.
    std::vector<HWND> handled;
    DWORD me = GetCurrentProcessId();
    while (!*stop) {
        HWND h = nullptr;
        // With a null parent this walks the top-level windows, h being the one to continue after.
        while ((h = FindWindowExW(nullptr, h, nullptr, nullptr)) != nullptr) {
            DWORD pid = 0;
            GetWindowThreadProcessId(h, &pid);
            if (pid != me || !IsWindowVisible(h) || h == gMain) continue;
            bool seen = false;
            for (HWND x : handled) seen = seen || x == h;
            if (seen) continue;
            wchar_t title[256];
            // An ordinary text query to another thread's window would wait for that thread; this
            // one reads the title without its help.
            DWORD_PTR n = InternalGetWindowText(h, title, 256);  // no message sent
            std::string t = Narrow(title, (int)n);
            // Only windows with one of these four titles count as message boxes. Narrow returns
            // Windows-1252 bytes, so the literals must be compiled in that encoding for the
            // accented ones to match.
            if (t != "Informação" && t != "Erro" && t != "Confirmação" && t != "Aviso") continue;
            // Gives the box time to create its texts and buttons before they are read.
            Sleep(100);
            std::string texts;
            HWND ok = nullptr, first = nullptr;
            HWND c = nullptr;
            while ((c = FindWindowExW(h, c, nullptr, nullptr)) != nullptr) {
                wchar_t cls[64], text[1024];
                GetClassNameW(c, cls, 64);
                // The text comes from the thread that owns the box; the limit of one second per
                // control keeps this thread from hanging with it.
                SendMessageTimeoutW(c, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text),
                                    SMTO_ABORTIFHUNG, 1000, &n);
                std::string s = Narrow(text, (int)n);
                LONG style = GetWindowLongW(c, GWL_STYLE);
                // The low four bits of the style are the button kind. 0 and 1 are the plain and
                // the default push button; check boxes and radio buttons are higher, and their
                // captions are logged as text.
                if (lstrcmpiW(cls, L"Button") == 0 && (style & 0x0F) <= BS_DEFPUSHBUTTON) {
                    if (!first) first = c;
                    if (s == "OK") ok = c;
                } else if (!s.empty()) {
                    // Writes a backslash and an n, not a line break, so one box stays on one log
                    // line: the texts "A" and "B" in a box titled Erro give BOX Erro|A\nB.
                    if (!texts.empty()) texts += "\\n";
                    for (char ch : s) {
                        if (ch == '\r') continue;
                        if (ch == '\n') texts += "\\n"; else texts += ch;
                    }
                }
            }
            Log("BOX " + t + "|" + texts);
            handled.push_back(h);
            if (!ok) ok = first;
            // Posted, not sent: the click may open a further box, and waiting for it here would
            // block the one thread that answers boxes.
            if (ok) PostMessageW(ok, BM_CLICK, 0, 0); else PostMessageW(h, WM_CLOSE, 0, 0);
        }
        Sleep(30);
    }
}

// EnumChildWindows callback: TRUE continues the search, FALSE ends it at the first tab control. p
// carries the address of the caller's HWND, which stays null when none is found.
BOOL CALLBACK FindTab(HWND h, LPARAM p) {
    wchar_t cls[64];
    GetClassNameW(h, cls, 64);
    if (lstrcmpiW(cls, L"SysTabControl32") != 0) return TRUE;
    *reinterpret_cast<HWND*>(p) = h;
    return FALSE;
}

void ClickModuleTab(int index) {
    HWND tab = nullptr;
    if (HWND w = ModuleWindow()) EnumChildWindows(w, FindTab, reinterpret_cast<LPARAM>(&tab));
    if (!tab) {
        Log("no tab control");
        return;
    }
    RECT r;
    // The control fills r through a plain pointer, which works because the module lives in this
    // process. The rectangle is in the tab control's own coordinates, as the mouse messages below
    // expect.
    SendMessageW(tab, 0x130A /* TCM_GETITEMRECT */, index, reinterpret_cast<LPARAM>(&r));
    LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    // Mouse messages make the control notify its parent of the page change; setting the selected
    // tab by message would not.
    SendMessageW(tab, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(tab, WM_LBUTTONUP, 0, at);
    Log("tab " + std::to_string(index));
}

// Timer ids, which come back as wp in WM_TIMER.
const UINT_PTR kTimerStart = 1, kTimerClose = 2, kTimerQuit = 3;

LRESULT CALLBACK MainProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_SIZE: {
            RECT r;
            GetClientRect(h, &r);
            // gClient is null while the main window is still being created. It is resized before
            // NewPosition is called, so the module finds the new size in its parent.
            if (gClient) MoveWindow(gClient, 0, 0, r.right, r.bottom, TRUE);
            if (gNewPosition) gNewPosition();
            return 0;
        }
        case WM_COMMAND:
            if (LOWORD(wp) == kMenuOpen) OpenModule();
            return 0;
        case WM_TIMER:
            // Win32 timers repeat, so each is stopped first to make it fire once. This must come
            // before the work, which pumps messages and would let the same timer fire again inside
            // it.
            KillTimer(h, wp);
            if (wp == kTimerStart) {
                OpenModule();
                if (gOpt.ResizeW > 0) {
                    // Sends WM_SIZE before it returns, so MainProc has already run nested, and the
                    // client window and the module have been told, when the sizes are logged
                    // below. The size given is that of the outer window, frame included.
                    SetWindowPos(h, nullptr, 0, 0, gOpt.ResizeW, gOpt.ResizeH,
                                 SWP_NOMOVE | SWP_NOZORDER);
                    if (HWND w = ModuleWindow()) {
                        RECT c;
                        GetClientRect(gClient, &c);
                        Log("resized; window " + RectText(w) + " client " +
                            std::to_string(c.right) + "," + std::to_string(c.bottom));
                    }
                }
                if (gOpt.Tab >= 0) ClickModuleTab(gOpt.Tab);
                if (!gOpt.Screenshot.empty()) {
                    // Let the module paint first.
                    for (int i = 0; i < 50; ++i) {
                        // The main loop cannot run during this timer message, so messages are
                        // pumped by hand: 50 rounds of 10 ms, about half a second.
                        MSG m;
                        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
                            TranslateMessage(&m);
                            DispatchMessageW(&m);
                        }
                        Sleep(10);
                    }
                    Log(SaveScreenshot(h, gOpt.Screenshot) ? "screenshot " + gOpt.Screenshot
                                                           : "screenshot failed");
                }
                // Both delays count from here, after the resize, the tab click and the screenshot,
                // and not from the program's start.
                if (gOpt.CloseAfter >= 0) SetTimer(h, kTimerClose, gOpt.CloseAfter, nullptr);
                if (gOpt.QuitAfter >= 0) SetTimer(h, kTimerQuit, gOpt.QuitAfter, nullptr);
            } else if (wp == kTimerClose) {
                HWND w = ModuleWindow();
                Log(w ? "closing module window" : "no module window to close");
                if (w) {
                    // Returns once the module has handled the close; the loop below then allows up
                    // to 200 rounds of 10 ms, about two seconds, for the window to go.
                    SendMessageW(w, WM_CLOSE, 0, 0);
                    // The module may free its window from the message loop, after the close.
                    for (int i = 0; i < 200 && IsWindow(w); ++i) {
                        MSG m;
                        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
                            TranslateMessage(&m);
                            DispatchMessageW(&m);
                        }
                        if (IsWindow(w)) Sleep(10);
                    }
                }
                Log(IsWindow(w) ? "module window still open" : "module window closed");
                // Without --quit-after nothing else would end the run; with it, the quit timer
                // does.
                if (gOpt.QuitAfter < 0) PostMessageW(h, WM_CLOSE, 0, 0);
            } else if (wp == kTimerQuit) {
                PostMessageW(h, WM_CLOSE, 0, 0);
            }
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

// A missing file or key yields def. The buffer cuts values at 1023 characters.
std::string IniValue(const std::string& file, const char* key, const std::string& def) {
    char buf[1024];
    GetPrivateProfileStringA("Host", key, def.c_str(), buf, sizeof buf, file.c_str());
    return buf;
}

void ParseOptions(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the following argument and moves i past it. At the end of the line it yields an
        // empty string, which atoi turns into 0.
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--ini") {
            std::string f = next();
            char full[MAX_PATH];
            // GetPrivateProfileString looks for a bare file name in the Windows directory, so the
            // name is made absolute first.
            GetFullPathNameA(f.c_str(), MAX_PATH, full, nullptr);
            // Arguments are applied from left to right and the current value serves as the
            // default. An option therefore overrides the INI when it comes after --ini; before it,
            // it stands only where the INI lacks the key.
            gOpt.Caption = IniValue(full, "Caption", gOpt.Caption);
            gOpt.Entry = std::atoi(IniValue(full, "Entry", std::to_string(gOpt.Entry)).c_str());
            gOpt.Database = IniValue(full, "Database", gOpt.Database);
            gOpt.User = IniValue(full, "User", gOpt.User);
            gOpt.Password = IniValue(full, "Password", gOpt.Password);
        } else if (a == "--dll") gOpt.Dll = next();
        else if (a == "--caption") gOpt.Caption = next();
        else if (a == "--entry") gOpt.Entry = std::atoi(next().c_str());
        else if (a == "--db") gOpt.Database = next();
        else if (a == "--user") gOpt.User = next();
        else if (a == "--password") gOpt.Password = next();
        else if (a == "--log") gOpt.Log = next();
        else if (a == "--screenshot") gOpt.Screenshot = next();
        else if (a == "--open") gOpt.Open = true;
        else if (a == "--raise") gOpt.Raise = true;
        else if (a == "--answer-boxes") gOpt.AnswerBoxes = true;
        else if (a == "--close-after") gOpt.CloseAfter = std::atoi(next().c_str());
        else if (a == "--quit-after") gOpt.QuitAfter = std::atoi(next().c_str());
        else if (a == "--tab") gOpt.Tab = std::atoi(next().c_str());
        else if (a == "--resize") {
            std::string v = next();
            // "800x600" gives 800 and 600. Text that does not start with a number leaves both at
            // 0, so no resize takes place.
            std::sscanf(v.c_str(), "%dx%d", &gOpt.ResizeW, &gOpt.ResizeH);
        } else if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
    }
}

}  // namespace

#ifndef KVTHOST_NO_EXPORTS
// The host callbacks the module looks up by name, one 32-bit integer in EAX.
extern "C" __declspec(dllexport) void __attribute__((regparm(1))) SetLibOpen(int32_t entry) {
    Log("SetLibOpen " + std::to_string(entry));
    if (gOpt.Raise) {
        Log("SetLibOpen raising");
        // Logged beforehand because control does not come back here: the exception unwinds into
        // the module that made the call.
        RaiseException(0x0EEDFADE, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    }
}
extern "C" __declspec(dllexport) void __attribute__((regparm(1))) ResetLibOpen(int32_t entry) {
    Log("ResetLibOpen " + std::to_string(entry));
}
#endif

int main(int argc, char** argv) {
    // Must come first: the log file and the DLL name are both taken from gOpt.
    ParseOptions(argc, argv);
    if (!gOpt.Log.empty()) gLogFile = std::fopen(gOpt.Log.c_str(), "ab");

    gModule = LoadLibraryA(gOpt.Dll.c_str());
    if (!gModule) {
        Log("LoadLibrary failed " + std::to_string(GetLastError()));
        return 2;
    }
    // These exports are called before the host has any window.
    std::string category = CallStr("Category"), title = CallStr("Description");
    auto selectIcon = Proc<TIntFunc>("SelectIcon");
    auto categoryIcon = Proc<TIntFunc>("CategoryIcon");
    // -1 in the log and the menu stands for an export the DLL does not have.
    int icon = selectIcon ? selectIcon() : -1, catIcon = categoryIcon ? categoryIcon() : -1;
    gCallProc = Proc<TCallProc>("CallProc");
    gNewPosition = Proc<TVoidFunc>("NewPosition");
    Log("Category " + category + " (icon " + std::to_string(catIcon) + ")");
    Log("Description " + title + " (icon " + std::to_string(icon) + ")");

    WNDCLASSW wc{};
    wc.lpfnWndProc = MainProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
    wc.lpszClassName = L"TKVTHost";
    RegisterClassW(&wc);

    HMENU bar = CreateMenu(), cat = CreatePopupMenu();
    // The tab character puts the icon number in the menu's right-hand column. kMenuOpen is the id
    // that MainProc receives in WM_COMMAND.
    AppendMenuW(cat, MF_STRING, kMenuOpen,
                Widen(title + "\t(ícone " + std::to_string(icon) + ")").c_str());
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(cat),
                Widen(category + " (ícone " + std::to_string(catIcon) + ")").c_str());

    gMain = CreateWindowExW(0, L"TKVTHost", L"KVT", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0,
                            1000, 700, nullptr, bar, wc.hInstance, nullptr);
    // A bare static control serves as the module's parent. Its 100 by 100 is provisional, as it is
    // fitted to the main window below; clipping its children keeps it from painting over the
    // module.
    gClient = CreateWindowExW(WS_EX_CLIENTEDGE, L"STATIC", L"",
                              WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 100, 100, gMain,
                              nullptr, wc.hInstance, nullptr);
    ShowWindow(gMain, SW_SHOW);
    UpdateWindow(gMain);
    {
        RECT r;
        GetClientRect(gMain, &r);
        MoveWindow(gClient, 0, 0, r.right, r.bottom, TRUE);
    }

    // The watcher holds the address of this flag, so the flag must outlive the thread, which is
    // joined before main returns.
    std::atomic<bool> stop{false};
    std::thread watcher;
    if (gOpt.AnswerBoxes) watcher = std::thread(WatchBoxes, &stop);
    // Opening through a timer lets CallProc run from inside the message loop, as it does when the
    // menu is used.
    if (gOpt.Open) SetTimer(gMain, kTimerStart, 10, nullptr);

    MSG m;
    // Ends on WM_QUIT, which gives 0, and also on an error, which gives -1.
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    // The watcher must be stopped and joined before the log file is closed, since it writes there
    // too.
    stop = true;
    if (watcher.joinable()) watcher.join();
    Log("host closed");
    if (gLogFile) std::fclose(gLogFile);
    return 0;
}
