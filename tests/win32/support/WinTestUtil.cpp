/*
 * Gives test programs what they need to call a module, drive its windows and report the outcome.
 * CallModule() builds host strings and goes through RegCall() to an assembly stub that loads
 * registers and measures what the callee left. Window searches enumerate handles and filter them
 * by class and text, while Pump() keeps the calling thread's messages moving during waits. Control
 * readers place their item structures in the owning process through TRemoteBuf, and the pixel
 * functions copy from the screen. TBoxWatcher runs a separate thread that records and answers
 * message boxes, sharing its list of seen boxes under a mutex.
 */
#include "tests/win32/support/WinTestUtil.h"

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

namespace wtest {

std::wstring Widen(const std::string& s) {
    // A length of 0 makes the conversion API fail, so empty text is answered here.
    if (s.empty()) return {};
    // The first call measures, the second converts. Passing the length explicitly keeps embedded
    // zeros and leaves the terminator out of n.
    int n = MultiByteToWideChar(1252, 0, s.data(), (int)s.size(), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(1252, 0, s.data(), (int)s.size(), &w[0], n);
    return w;
}

std::string Narrow(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(1252, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
    std::string s(n, '\0');
    WideCharToMultiByte(1252, 0, w.data(), (int)w.size(), &s[0], n, nullptr, nullptr);
    return s;
}

std::string ShortDate(int year, int month, int day) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    // Zeroed, so a date that the API rejects comes back as an empty string.
    wchar_t buf[64] = {};
    GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, buf, 64);
    return Narrow(buf);
}

// ---- register convention ----

extern "C" uint32_t vw_regcall(const void* fn, uint32_t eax, uint32_t edx, uint32_t ecx,
                               uint32_t count, const uint32_t* words, TRegCallCheck* check);

// cdecl wrapper: pushes the stack words in array order, loads the three registers and
// sentinels into EBX/ESI/EDI, calls, then reports what the callee left on the stack.
asm(R"(
    .text
    .globl _vw_regcall
_vw_regcall:
    pushl %ebp
    movl  %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl  28(%ebp), %esi
    movl  24(%ebp), %ecx
    xorl  %ebx, %ebx
1:
    cmpl  %ecx, %ebx
    jge   2f
    pushl (%esi,%ebx,4)
    incl  %ebx
    jmp   1b
2:
    movl  $0xB0B0B0B0, %ebx
    movl  $0x50505050, %esi
    movl  $0xD0D0D0D0, %edi
    movl  12(%ebp), %eax
    movl  16(%ebp), %edx
    movl  20(%ebp), %ecx
    call  *8(%ebp)
    movl  32(%ebp), %ecx
    testl %ecx, %ecx
    jz    3f
    movl  %esp, %edx
    subl  %ebp, %edx
    addl  $12, %edx
    negl  %edx
    movl  %edx, 0(%ecx)
    movl  %ebx, 4(%ecx)
    movl  %esi, 8(%ecx)
    movl  %edi, 12(%ecx)
3:
    leal  -12(%ebp), %esp
    popl  %edi
    popl  %esi
    popl  %ebx
    popl  %ebp
    ret
)");

// The stub saves three registers below EBP, so a clean return leaves ESP at EBP-12. If two words
// were pushed and the callee removed none, ESP is EBP-20 and StackLeft becomes 8. The stub then
// resets ESP from EBP, so a wrong cleanup does not spoil its own return; this relies on the callee
// preserving EBP. A null check skips the report.
uint32_t RegCall(const void* fn, uint32_t eax, uint32_t edx, uint32_t ecx,
                 const std::vector<uint32_t>& stack, TRegCallCheck* check) {
    return vw_regcall(fn, eax, edx, ecx, (uint32_t)stack.size(), stack.data(), check);
}

THostString::THostString(const std::string& s) : len_(s.size()) {
    // Four bytes of refcount, four of length, the text and a zero: "ab" takes 11 bytes, and text_
    // points at offset 8.
    block_ = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, 8 + len_ + 1));
    int32_t rc = 1, len = (int32_t)len_;
    memcpy(block_, &rc, 4);
    memcpy(block_ + 4, &len, 4);
    text_ = block_ + 8;
    memcpy(text_, s.data(), len_);
    text_[len_] = 0;
}
THostString::~THostString() { Free(); }
void THostString::Scribble() {
    if (!block_) return;
    memset(text_, 'X', len_);
    // A huge length makes code that still reads through a kept pointer behave visibly wrong rather
    // than find the old value.
    int32_t bogus = 0x7FFFFFF0;
    memcpy(block_ + 4, &bogus, 4);
}
// Can be called again, by the destructor for instance: the null block_ ends it early. Ptr() gives
// 0 afterwards.
void THostString::Free() {
    if (!block_) return;
    Scribble();
    HeapFree(GetProcessHeap(), 0, block_);
    block_ = text_ = nullptr;
}

// ---- the module in a host window ----

HWND CreateHostWindow(const wchar_t* cls, const wchar_t* title, int w, int h, WNDPROC proc,
                      HBRUSH background) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = background;
    wc.lpszClassName = cls;
    // Registering a name a second time fails and leaves the first class in place, so a later
    // window with the same cls keeps the first proc and background.
    RegisterClassW(&wc);
    HWND host = CreateWindowExW(0, cls, title, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, w, h,
                                nullptr, nullptr, wc.hInstance, nullptr);
    ShowWindow(host, SW_SHOW);
    return host;
}

void CallModule(HMODULE dll, HWND parent, int entry, const std::string& caption,
                const std::string& hostDb, const std::string& user, const std::string& password,
                const char* last) {
    // These live until RegCall() returns and are then scribbled over and freed, so a pointer the
    // module kept would show up as damaged text.
    THostString c(caption), d(hostDb), u(user), p(password), l(last ? last : "");
    // Caption goes in EAX, parent in EDX, entry in ECX; the rest is pushed in order, leaving the
    // last argument next to the return address.
    RegCall(reinterpret_cast<const void*>(GetProcAddress(dll, "CallProc")), c.Ptr(),
            reinterpret_cast<uint32_t>(parent), static_cast<uint32_t>(entry),
            {0, d.Ptr(), u.Ptr(), p.Ptr(), last ? l.Ptr() : 0u});
}

std::string PasswordArg(const std::string& given) {
    if (!given.empty()) return given;
    char buf[512];
    DWORD n = GetEnvironmentVariableA("VENDROLA_PASSWORD", buf, sizeof buf);
    // On success n excludes the terminator. When the buffer is too small, n is the size needed, at
    // least 512, and the result is empty.
    return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

// ---- PE ----

TPEInfo ReadPE(const std::string& path) {
    TPEInfo info;
    std::ifstream f(path, std::ios::binary);
    if (!f) return info;
    std::vector<char> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto u16 = [&](size_t o) -> uint16_t {
        uint16_t v = 0;
        // Copied with memcpy because a field may lie at an unaligned offset in the buffer.
        if (o + 2 <= d.size()) memcpy(&v, &d[o], 2);
        return v;
    };
    auto u32 = [&](size_t o) -> uint32_t {
        uint32_t v = 0;
        if (o + 4 <= d.size()) memcpy(&v, &d[o], 4);
        return v;
    };
    if (d.size() < 0x40 || u16(0) != 0x5A4D) return info;
    // The DOS header holds the file offset of the PE signature at 0x3C; the COFF header follows
    // that 4-byte signature.
    size_t pe = u32(0x3C);
    if (u32(pe) != 0x4550) return info;
    size_t coff = pe + 4;
    info.Machine = u16(coff);
    uint16_t nsec = u16(coff + 2);
    uint16_t optSize = u16(coff + 16);
    info.Dll = (u16(coff + 18) & IMAGE_FILE_DLL) != 0;
    size_t opt = coff + 20;
    if (u16(opt) != 0x10B) return info;  // PE32 only
    // In PE32 the data directories start 96 bytes into the optional header, 8 bytes apiece, with
    // exports first and imports second.
    size_t dirs = opt + 96;
    size_t sec = opt + optSize;
    // Maps an address in the loaded image to a file offset. For a section at va 0x1000 with raw
    // data at 0x400, rva 0x1010 becomes 0x410. An address outside the sections gives the largest
    // size_t, which cstr() turns into an empty string.
    auto rvaToOff = [&](uint32_t rva) -> size_t {
        for (uint16_t i = 0; i < nsec; ++i) {
            size_t s = sec + i * 40;
            uint32_t va = u32(s + 12), vsz = u32(s + 8), raw = u32(s + 20), rsz = u32(s + 16);
            uint32_t sz = std::max(vsz, rsz);
            if (rva >= va && rva < va + sz) return raw + (rva - va);
        }
        return (size_t)-1;
    };
    auto cstr = [&](uint32_t rva) -> std::string {
        size_t o = rvaToOff(rva);
        std::string s;
        while (o < d.size() && d[o]) s += d[o++];
        return s;
    };
    uint32_t expRva = u32(dirs), impRva = u32(dirs + 8);
    if (expRva) {
        size_t e = rvaToOff(expRva);
        info.ExportName = cstr(u32(e + 12));
        uint32_t base = u32(e + 16), nfunc = u32(e + 20), nnames = u32(e + 24);
        size_t funcs = rvaToOff(u32(e + 28)), names = rvaToOff(u32(e + 32)),
               ords = rvaToOff(u32(e + 36));
        for (uint32_t i = 0; i < nfunc; ++i) {
            uint32_t rva = u32(funcs + 4 * i);
            // An empty slot is an ordinal without a function. The index still advances, so later
            // ordinals stay right.
            if (!rva) continue;
            TPEExport x;
            x.Ordinal = base + i;
            x.Rva = rva;
            // Entry j of the ordinal table holds the function index for name j, without the base.
            // With base 1 and ords[0] = 2, name 0 belongs to ordinal 3. If several names share a
            // function, the last one is kept.
            for (uint32_t j = 0; j < nnames; ++j)
                if (u16(ords + 2 * j) == i) x.Name = cstr(u32(names + 4 * j));
            info.Exports.push_back(x);
        }
    }
    if (impRva) {
        // Import descriptors are 20 bytes long with the DLL name's address at offset 12; a zero
        // there ends the list.
        for (size_t o = rvaToOff(impRva); o + 20 <= d.size(); o += 20) {
            if (!u32(o + 12)) break;
            info.Imports.push_back(cstr(u32(o + 12)));
        }
    }
    // Earlier returns leave Ok false, though Machine and Dll may already be filled, as for a file
    // that is not PE32.
    info.Ok = true;
    return info;
}

// Works on the loaded image, where addresses are simply added to the base, unlike the file offsets
// in ReadPE(). It affects calls made through this module's import table, not pointers obtained by
// GetProcAddress.
void* PatchImport(HMODULE mod, const char* dll, const char* func, void* repl) {
    auto base = reinterpret_cast<BYTE*>(mod);
    auto dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    auto& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress) return nullptr;
    for (auto imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         imp->Name; ++imp) {
        // DLL names compare without regard to case, function names exactly.
        if (lstrcmpiA(reinterpret_cast<char*>(base + imp->Name), dll) != 0) continue;
        auto names = reinterpret_cast<IMAGE_THUNK_DATA*>(
            base + (imp->OriginalFirstThunk ? imp->OriginalFirstThunk : imp->FirstThunk));
        // Names and addresses are parallel tables: the loader fills FirstThunk with addresses,
        // while OriginalFirstThunk keeps the names. Both pointers must advance together.
        auto addrs = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++addrs) {
            // An import by ordinal has no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (strcmp(reinterpret_cast<char*>(byName->Name), func) != 0) continue;
            DWORD old;
            // The address table may be read-only, so it is opened for the write and its previous
            // protection put back.
            VirtualProtect(&addrs->u1.Function, sizeof(void*), PAGE_READWRITE, &old);
            void* prev = reinterpret_cast<void*>(addrs->u1.Function);
            addrs->u1.Function = reinterpret_cast<DWORD_PTR>(repl);
            VirtualProtect(&addrs->u1.Function, sizeof(void*), old, &old);
            return prev;
        }
    }
    return nullptr;
}

std::string ExeDir() {
    char buf[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
    std::string s(buf, n);
    // Without a separator find_last_of gives npos, and npos + 1 is 0, so the result is empty.
    return s.substr(0, s.find_last_of("\\/") + 1);
}

// ---- windows ----

std::string ClassOf(HWND h) {
    wchar_t buf[256];
    int n = GetClassNameW(h, buf, 256);
    return Narrow(std::wstring(buf, n > 0 ? n : 0));
}

std::string TextOf(HWND h) {
    DWORD_PTR len = 0;
    // A window that hangs or takes over two seconds yields empty text instead of blocking the
    // test.
    if (!SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &len)) return {};
    std::wstring w(len + 1, L'\0');
    DWORD_PTR got = 0;
    SendMessageTimeoutW(h, WM_GETTEXT, len + 1, reinterpret_cast<LPARAM>(&w[0]), SMTO_ABORTIFHUNG,
                        2000, &got);
    // The reply counts the characters copied without the terminator, so this drops the extra one
    // reserved above.
    w.resize(got);
    return Narrow(w);
}

namespace {
BOOL CALLBACK CollectChild(HWND h, LPARAM p) {
    reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
    return TRUE;
}
struct TTopCollect {
    DWORD pid;
    std::vector<HWND> out;
};
BOOL CALLBACK CollectTop(HWND h, LPARAM p) {
    auto c = reinterpret_cast<TTopCollect*>(p);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    // A pid of 0 accepts windows of every process.
    if (!c->pid || pid == c->pid) c->out.push_back(h);
    return TRUE;
}
}  // namespace

std::vector<HWND> Descendants(HWND parent) {
    std::vector<HWND> v;
    EnumChildWindows(parent, CollectChild, reinterpret_cast<LPARAM>(&v));
    return v;
}

std::vector<HWND> TopLevelWindows(DWORD pid) {
    TTopCollect c{pid, {}};
    EnumWindows(CollectTop, reinterpret_cast<LPARAM>(&c));
    return c.out;
}

HWND FindWindowBy(HWND parent, const std::string& cls, const std::string& text) {
    std::vector<HWND> all = parent ? Descendants(parent) : TopLevelWindows();
    for (HWND h : all) {
        // Class first, since it is read without a message, while TextOf() may have to wait for its
        // timeout. The comparison is case-sensitive here, unlike in TallestVisible().
        if (!cls.empty() && ClassOf(h) != cls) continue;
        if (!text.empty() && TextOf(h) != text) continue;
        return h;
    }
    return nullptr;
}

HWND TallestVisible(HWND parent, const std::string& cls) {
    HWND best = nullptr;
    LONG height = -1;
    for (HWND h : Descendants(parent)) {
        if (!IsWindowVisible(h) || _stricmp(ClassOf(h).c_str(), cls.c_str()) != 0) continue;
        RECT r{};
        GetWindowRect(h, &r);
        // Starting from -1 lets even a window of zero height qualify; with equal heights the first
        // one enumerated stays.
        if (r.bottom - r.top > height) {
            height = r.bottom - r.top;
            best = h;
        }
    }
    return best;
}

void Pump(int ms, const std::function<bool()>& pred) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        MSG m;
        // The queue is emptied before pred is tested, so pred sees the effect of messages already
        // waiting.
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        if (pred && pred()) return;
        // Sleeps until input arrives, or 10 ms at most, so that pred is polled even when no
        // messages come.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

HWND WaitFor(const std::function<HWND()>& pred, int timeoutMs) {
    HWND found = nullptr;
    // The lambda stores what pred returned, so the result is the very window that ended the wait,
    // or null on timeout.
    Pump(timeoutMs, [&] { return (found = pred()) != nullptr; });
    return found;
}

namespace {
// Atomic because Check() may run on the driver thread of RunWhileDriving() while another thread
// reads the count.
std::atomic<int> gCheckFailures{0};
}

LRESULT CALLBACK FitChildProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_SIZE)
        if (HWND c = GetWindow(h, GW_CHILD)) {
            RECT r;
            GetClientRect(h, &r);
            MoveWindow(c, 0, 0, r.right, r.bottom, TRUE);
        }
    return DefWindowProcW(h, m, w, l);
}

void RunWhileDriving(const std::function<void()>& drive) {
    std::atomic<bool> done{false};
    // The driver needs this thread to keep dispatching: messages it sends to the windows here are
    // answered only while the loop below, or a modal loop inside it, runs.
    std::thread driver([&] {
        drive();
        done = true;
    });
    // Woken by messages, and every 50 ms to see whether the driver is done (a wake-up message
    // could land in a modal loop that is just ending).
    bool quit = false;
    while (!done && !quit) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) quit = true;
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
    // Joined even when WM_QUIT ended the loop, because the thread holds references to done and
    // drive, which must outlive it.
    driver.join();
}

void Check(bool ok, const std::string& name, const std::string& detail) {
    if (ok) {
        std::printf("ok %s\n", name.c_str());
    } else {
        ++gCheckFailures;
        std::printf("FAIL %s: %s\n", name.c_str(), detail.c_str());
    }
    std::fflush(stdout);
}

int CheckFailures() { return gCheckFailures; }

void PutLine(const std::string& name, const std::string& value) {
    std::string line = name + "=" + value + "\n";
    // Written by length, so a zero byte inside value does not cut the line short.
    fwrite(line.data(), 1, line.size(), stdout);
    fflush(stdout);
}

std::string HexBytes(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that bytes from 0x80 up do not become negative indexes: 0xE7 gives "E7".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

COLORREF PixelAt(HWND h, int x, int y) {
    POINT p{x, y};
    ClientToScreen(h, &p);
    // Reads the screen itself, so a window covering h at that point supplies the colour.
    HDC screen = GetDC(nullptr);
    COLORREF c = GetPixel(screen, p.x, p.y);
    ReleaseDC(nullptr, screen);
    return c;
}

bool SaveWindowBmp(HWND h, const std::string& path) {
    RECT r;
    GetWindowRect(h, &r);
    int w = r.right - r.left, ht = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, w, ht);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, ht, screen, r.left, r.top, SRCCOPY);
    // GetDIBits wants the bitmap out of any DC.
    SelectObject(mem, old);
    BITMAPINFOHEADER bi{};
    bi.biSize = sizeof bi;
    bi.biWidth = w;
    // A positive height means rows from the bottom up, the order a BMP file stores them in, so px
    // can be written unchanged.
    bi.biHeight = ht;
    bi.biPlanes = 1;
    bi.biBitCount = 24;
    // BMP rows are padded to a multiple of four bytes: 5 pixels take 15 bytes and a stride of 16.
    int stride = ((w * 3 + 3) / 4) * 4;
    std::vector<char> px(static_cast<size_t>(stride) * static_cast<size_t>(ht > 0 ? ht : 0));
    GetDIBits(mem, bmp, 0, static_cast<UINT>(ht), px.data(), reinterpret_cast<BITMAPINFO*>(&bi),
              DIB_RGB_COLORS);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;
    // The pixels follow the two headers directly, at 14 + 40 = 54 bytes.
    fh.bfOffBits = sizeof fh + sizeof bi;
    fh.bfSize = fh.bfOffBits + static_cast<DWORD>(px.size());
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<char*>(&fh), sizeof fh);
    f.write(reinterpret_cast<char*>(&bi), sizeof bi);
    f.write(px.data(), static_cast<std::streamsize>(px.size()));
    return static_cast<bool>(f);
}

bool AnyPixel(HWND h, const RECT& r, COLORREF c) {
    int w = r.right - r.left, ht = r.bottom - r.top;
    if (w <= 0 || ht <= 0) return false;
    POINT p{r.left, r.top};
    ClientToScreen(h, &p);
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = w;
    // A negative height asks for rows from the top down.
    bi.bmiHeader.biHeight = -ht;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, ht, screen, p.x, p.y, SRCCOPY);
    // GDI may batch drawing, so the copy has to be finished before bits is read directly.
    GdiFlush();
    bool found = false;
    auto px = static_cast<const uint32_t*>(bits);
    // COLORREF keeps red in the low byte, a 32-bit DIB keeps blue there. RGB(255,128,0) is
    // 0x0080FF as a COLORREF and 0xFF8000 here; the mask below drops the unused high byte.
    uint32_t want = (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
    for (int i = 0; i < w * ht && !found; ++i) found = (px[i] & 0xFFFFFF) == want;
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return found;
}

namespace {
// A buffer inside the process that owns a window.
class TRemoteBuf {
public:
    // Common control messages do not carry their structures across processes, so the pointers they
    // receive must be valid where the control lives. If the process cannot be opened or the memory
    // not allocated, mem_ stays null and Ok() is false.
    TRemoteBuf(HWND h, size_t size) : size_(size) {
        DWORD pid = 0;
        GetWindowThreadProcessId(h, &pid);
        proc_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
        if (proc_) mem_ = VirtualAllocEx(proc_, nullptr, size, MEM_COMMIT, PAGE_READWRITE);
    }
    ~TRemoteBuf() {
        // Freed before the process handle is closed, since freeing needs that handle.
        if (mem_) VirtualFreeEx(proc_, mem_, 0, MEM_RELEASE);
        if (proc_) CloseHandle(proc_);
    }
    bool Ok() const { return mem_ != nullptr; }
    BYTE* Addr(size_t off = 0) const { return static_cast<BYTE*>(mem_) + off; }
    void Write(size_t off, const void* p, size_t n) {
        SIZE_T w;
        WriteProcessMemory(proc_, Addr(off), p, n, &w);
    }
    void Read(size_t off, void* p, size_t n) {
        SIZE_T r;
        ReadProcessMemory(proc_, Addr(off), p, n, &r);
    }
    std::wstring ReadW(size_t off, size_t chars) {
        std::wstring w(chars, L'\0');
        Read(off, &w[0], chars * 2);
        // Cuts at the first zero, and stays within chars when there is none.
        w.resize(wcsnlen(w.c_str(), chars));
        return w;
    }

private:
    HANDLE proc_ = nullptr;
    void* mem_ = nullptr;
    size_t size_;
};
const size_t kTextChars = 1024;
// The item structure sits at offset 0 and its text here, so the structure must fit in 256 bytes.
// The whole buffer is 256 + 2048 = 2304 bytes.
const size_t kTextOff = 256;
}  // namespace

std::vector<std::string> TabCaptions(HWND tab) {
    std::vector<std::string> out;
    TRemoteBuf buf(tab, kTextOff + kTextChars * 2);
    if (!buf.Ok()) return out;
    int n = (int)SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0);
    for (int i = 0; i < n; ++i) {
        TCITEMW it{};
        it.mask = TCIF_TEXT;
        // An address in the control's process, not to be dereferenced here; the text comes back
        // through ReadW().
        it.pszText = reinterpret_cast<LPWSTR>(buf.Addr(kTextOff));
        it.cchTextMax = kTextChars;
        wchar_t zero = 0;
        // Clears the text first, so a failed request reads as empty and not as the previous tab's
        // caption.
        buf.Write(kTextOff, &zero, 2);
        buf.Write(0, &it, sizeof(it));
        SendMessageW(tab, TCM_GETITEMW, i, reinterpret_cast<LPARAM>(buf.Addr()));
        out.push_back(Narrow(buf.ReadW(kTextOff, kTextChars)));
    }
    return out;
}

int TabSelected(HWND tab) { return (int)SendMessageW(tab, TCM_GETCURSEL, 0, 0); }

HTREEITEM TreeFind(HWND tree, const std::string& text) {
    // Loops over siblings and recurses into children. Testing an item before its children makes
    // the first match in pre-order win.
    std::function<HTREEITEM(HTREEITEM)> walk = [&](HTREEITEM item) -> HTREEITEM {
        for (; item; item = TreeView_GetNextSibling(tree, item)) {
            if (TreeItemText(tree, item) == text) return item;
            if (HTREEITEM c = walk(TreeView_GetChild(tree, item))) return c;
        }
        return nullptr;
    };
    return walk(TreeView_GetRoot(tree));
}

std::string TreeItemText(HWND tree, HTREEITEM item) {
    wchar_t buf[256] = {};
    TVITEMW it{};
    it.mask = TVIF_TEXT | TVIF_HANDLE;
    it.hItem = item;
    // A pointer of this process, so the tree must belong to it too; TreeItems() serves trees
    // elsewhere. Longer text is cut to the buffer, which also affects what TreeFind() can match.
    it.pszText = buf;
    it.cchTextMax = 255;
    SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
    return Narrow(buf);
}

RECT TreeItemRect(HWND tree, HTREEITEM item, bool textOnly) {
    RECT r{};
    *reinterpret_cast<HTREEITEM*>(&r) = item;
    // The message takes the item handle from the start of the RECT and then fills that RECT with
    // the result. The item must not be hidden under a collapsed parent.
    SendMessageW(tree, TVM_GETITEMRECT, textOnly, reinterpret_cast<LPARAM>(&r));
    return r;
}

std::vector<TTreeItem> TreeItems(HWND tree) {
    std::vector<TTreeItem> out;
    TRemoteBuf buf(tree, kTextOff + kTextChars * 2);
    if (!buf.Ok()) return out;
    std::function<void(HTREEITEM, int)> walk = [&](HTREEITEM item, int level) {
        for (; item; item = reinterpret_cast<HTREEITEM>(SendMessageW(
                         tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
            TVITEMW it{};
            it.mask = TVIF_TEXT | TVIF_STATE | TVIF_HANDLE;
            it.hItem = item;
            it.stateMask = TVIS_EXPANDED | TVIS_SELECTED;
            it.pszText = reinterpret_cast<LPWSTR>(buf.Addr(kTextOff));
            it.cchTextMax = kTextChars;
            wchar_t zero = 0;
            buf.Write(kTextOff, &zero, 2);
            buf.Write(0, &it, sizeof(it));
            SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(buf.Addr()));
            // The control wrote the state into the remote copy, so the structure is fetched back
            // before the flags are tested.
            buf.Read(0, &it, sizeof(it));
            TTreeItem t;
            t.Text = Narrow(buf.ReadW(kTextOff, kTextChars));
            t.Level = level;
            t.Expanded = (it.state & TVIS_EXPANDED) != 0;
            t.Selected = (it.state & TVIS_SELECTED) != 0;
            // Stored before descending, because the nested calls reuse the same remote buffer.
            out.push_back(t);
            walk(reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD,
                                                          reinterpret_cast<LPARAM>(item))),
                 level + 1);
        }
    };
    walk(reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)), 0);
    return out;
}

int ListViewRows(HWND lv) { return (int)SendMessageW(lv, LVM_GETITEMCOUNT, 0, 0); }

std::string ListViewCell(HWND lv, int row, int col) {
    TRemoteBuf buf(lv, kTextOff + kTextChars * 2);
    if (!buf.Ok()) return {};
    LVITEMW it{};
    // The row travels in wParam and the column in the structure; column 0 is the item's own text.
    it.iSubItem = col;
    it.pszText = reinterpret_cast<LPWSTR>(buf.Addr(kTextOff));
    it.cchTextMax = kTextChars;
    wchar_t zero = 0;
    buf.Write(kTextOff, &zero, 2);
    buf.Write(0, &it, sizeof(it));
    SendMessageW(lv, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(buf.Addr()));
    return Narrow(buf.ReadW(kTextOff, kTextChars));
}

// ---- message boxes ----

std::string TSeenBox::Text() const {
    std::string s;
    for (size_t i = 0; i < Texts.size(); ++i) s += (i ? "\n" : "") + Texts[i];
    return s;
}

TBoxWatcher::TBoxWatcher(std::vector<std::string> titles, DWORD pid)
    : titles_(std::move(titles)), pid_(pid) {
    // Started in the body, once the members Run() uses have been initialised.
    th_ = std::thread([this] { Run(); });
}

TBoxWatcher::~TBoxWatcher() {
    stop_ = true;
    // Run() notices stop_ between passes, so this waits for the current pass and its sleeps to
    // end.
    th_.join();
}

std::vector<TSeenBox> TBoxWatcher::Boxes() {
    std::lock_guard<std::mutex> g(mu_);
    // A copy made under the lock, so the caller can walk it while the watcher adds more.
    return seen_;
}
size_t TBoxWatcher::Count() {
    std::lock_guard<std::mutex> g(mu_);
    return seen_.size();
}
void TBoxWatcher::Clear() {
    std::lock_guard<std::mutex> g(mu_);
    // Leaves handled_ alone: a box that is still open is not recorded a second time.
    seen_.clear();
}

void TBoxWatcher::Run() {
    while (!stop_) {
        // Windows can reuse a handle value, so closed windows are forgotten; otherwise a new box
        // with an old handle would be passed over. Since handled_ is used on this thread alone, it
        // needs no lock.
        handled_.erase(std::remove_if(handled_.begin(), handled_.end(),
                                      [](HWND h) { return !IsWindow(h); }),
                       handled_.end());
        for (HWND h : TopLevelWindows(pid_)) {
            if (!IsWindowVisible(h)) continue;
            if (std::find(handled_.begin(), handled_.end(), h) != handled_.end()) continue;
            // The caption as stored: no message to a thread that may not be pumping.
            wchar_t buf[256];
            int n = InternalGetWindowText(h, buf, 256);
            std::string title = Narrow(std::wstring(buf, n > 0 ? n : 0));
            if (std::find(titles_.begin(), titles_.end(), title) == titles_.end()) continue;
            // Give the dialog a moment to create and show its controls.
            Sleep(100);
            TSeenBox box;
            box.Title = title;
            HWND pressed = nullptr, first = nullptr;
            for (HWND c : Descendants(h)) {
                std::string cls = ClassOf(c), text = TextOf(c);
                LONG style = GetWindowLongW(c, GWL_STYLE);
                // The low four style bits give the button type: 0 and 1 are push buttons, while
                // check boxes, radio buttons and group boxes have higher values and go to Texts if
                // captioned.
                bool isButton = cls == "Button" && (style & 0x0F) <= BS_DEFPUSHBUTTON;
                if (isButton) {
                    box.Buttons.push_back(text);
                    if (!first) first = c;
                    // Answer is compared when the box is handled, so a test sets it before opening
                    // the box. The match is exact.
                    if (!pressed && text == Answer) pressed = c;
                } else if (!text.empty()) {
                    box.Texts.push_back(text);
                }
            }
            {
                // Recorded before the button is pressed, so a test that resumes once the box
                // closes already finds it in Boxes().
                std::lock_guard<std::mutex> g(mu_);
                seen_.push_back(box);
            }
            handled_.push_back(h);
            if (!pressed) pressed = first;
            // Posted, not sent, so the watcher does not wait for a handler that may itself open
            // another box. A box without push buttons is asked to close.
            if (pressed)
                PostMessageW(pressed, BM_CLICK, 0, 0);
            else
                PostMessageW(h, WM_CLOSE, 0, 0);
        }
        Sleep(30);
    }
}

}  // namespace wtest
