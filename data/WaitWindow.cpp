/*
 * Shows a small topmost notice for as long as a TWaitWindow lives, and counts the windows for
 * tests. The Windows part creates and paints a real window that does not take the focus; the other
 * part only keeps position and state. The constructor shows the notice and Close takes it down.
 * The destructor calls Close again, so a second call must do nothing.
 */
#include "data/WaitWindow.h"

#include <atomic>

#ifdef _WIN32
#include <windows.h>

#include "platform/sys/Encoding.h"
#endif

namespace vendrola {

const char* const TWaitWindowLook::Caption = "Aguarde...";
const char* const TWaitWindowLook::Text = "Conectando ao WebServer";
const char* const TWaitWindowLook::FontName = "Arial";

namespace {
// Read by tests from other threads (a test server checks the window is up during the send).
std::atomic<int> gOpen{0};
// Only goes up, while gOpen falls again on closing.
std::atomic<int> gShown{0};
}  // namespace

int TWaitWindow::OpenCount() { return gOpen; }
int TWaitWindow::ShownTotal() { return gShown; }

#ifdef _WIN32

namespace {

const wchar_t kClassName[] = L"TVendrolaWaitWindow";

std::wstring Wide(const char* cp1252) {
    std::u16string u = vcl::Cp1252ToUtf16(cp1252);
    // Copying unit by unit is enough because wchar_t has 16 bits on Windows.
    return std::wstring(u.begin(), u.end());
}

LRESULT CALLBACK WaitWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_MOUSEACTIVATE:
            // A click on the notice must not take activation away from the form behind it.
            return MA_NOACTIVATE;
        case WM_ERASEBKGND:
            // Claims the background as erased; WM_PAINT fills the whole client area itself, which
            // avoids flicker.
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            RECT rc;
            GetClientRect(hwnd, &rc);
            HBRUSH back = CreateSolidBrush(TWaitWindowLook::Color);
            FillRect(dc, &rc, back);
            DeleteObject(back);
            // The panel: a panel's usual raised outer bevel with the lowered inner one inside it.
            DrawEdge(dc, &rc, EDGE_BUMP, BF_RECT);
            // The negative height asks for character height in pixels, converted from points: 12
            // points at 96 dpi would be 12 * 96 / 72 = 16.
            HFONT font = CreateFontW(-MulDiv(TWaitWindowLook::FontSize, GetDeviceCaps(dc, LOGPIXELSY), 72),
                                     0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                     DEFAULT_PITCH | FF_SWISS, L"Arial");
            HGDIOBJ old = SelectObject(dc, font);
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, RGB(0, 0, 0));
            std::wstring text = Wide(TWaitWindowLook::Text);
            DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rc,
                      DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
            // The old font goes back first, since a font must not be deleted while it is selected
            // into a device context.
            SelectObject(dc, old);
            DeleteObject(font);
            EndPaint(hwnd, &ps);
            return 0;
        }
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// The module that contains this code, which may be a DLL and not the program itself. It is looked
// up by the address of a function in it, and the reference count stays unchanged, so nothing has
// to be released.
HINSTANCE ThisModule() {
    HMODULE m = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&WaitWndProc), &m);
    return m;
}

// The class outlives each window, and registering it a second time would fail, so it is looked up
// first.
void RegisterOnce(HINSTANCE inst) {
    WNDCLASSW wc{};
    if (GetClassInfoW(inst, kClassName, &wc)) return;
    wc.lpfnWndProc = WaitWndProc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT));
    wc.lpszClassName = kClassName;
    RegisterClassW(&wc);
}

}  // namespace

struct TWaitWindow::Impl {
    HWND Handle = nullptr;
};

TWaitWindow::TWaitWindow() : FImpl(std::make_unique<Impl>()) {
    HINSTANCE inst = ThisModule();
    RegisterOnce(inst);
    FLeft = TWaitWindowLook::Left;
    FTop = GetSystemMetrics(SM_CYSCREEN) - TWaitWindowLook::BottomOffset;
    std::wstring caption = Wide(TWaitWindowLook::Caption);
    // The tool window style keeps the notice off the taskbar.
    FImpl->Handle = CreateWindowExW(WS_EX_TOPMOST | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW,
                                    kClassName, caption.c_str(), WS_POPUP, FLeft, FTop,
                                    TWaitWindowLook::Width, TWaitWindowLook::Height, nullptr,
                                    nullptr, inst, nullptr);
    if (!FImpl->Handle) return;  // no window is no reason to fail the statement
    SetWindowPos(FImpl->Handle, HWND_TOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    ShowWindow(FImpl->Handle, SW_SHOWNOACTIVATE);
    // Paints at once, without waiting for the message loop: the caller goes on to an exchange that
    // may block this thread.
    UpdateWindow(FImpl->Handle);
    FVisible = true;
    ++gOpen;
    ++gShown;
}

void TWaitWindow::Close() {
    // Covers both a second call and a window that could not be created, which was never counted as
    // open.
    if (!FImpl->Handle) return;
    DestroyWindow(FImpl->Handle);
    FImpl->Handle = nullptr;
    if (FVisible) --gOpen;
    FVisible = false;
}

#else  // headless: nothing drawn; the state is kept for tests
}  // namespace vendrola

#include "platform/ui/Form.h"

namespace vendrola {

struct TWaitWindow::Impl {};

TWaitWindow::TWaitWindow() : FImpl(std::make_unique<Impl>()) {
    FLeft = TWaitWindowLook::Left;
    FTop = vcl::ScreenRect().Height() - TWaitWindowLook::BottomOffset;
    FVisible = true;
    ++gOpen;
    ++gShown;
}

void TWaitWindow::Close() {
    // The flag lets the count fall once per window, however often Close is called.
    if (FVisible) --gOpen;
    FVisible = false;
}

#endif

// Also takes the notice down when an exception leaves the scope that holds it.
TWaitWindow::~TWaitWindow() { Close(); }

}  // namespace vendrola
