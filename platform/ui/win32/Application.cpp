// Win32: pending messages are the thread's message queue; queued calls wake a message-only
// window.
#include "platform/ui/Application.h"

#include "platform/ui/win32/WinControl.h"

namespace vcl {

namespace {
// WakeUp posts a private message to a hidden window, whose procedure answers by calling RunQueued,
// so queued calls run from whichever message loop dispatches it, a modal one included.
// ProcessMessages empties the queue without blocking and then runs the queued calls itself.
const UINT kRunQueued = WM_APP + 0x5A1;

LRESULT CALLBACK QueueProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kRunQueued) {
        Application().RunQueued();
        return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

HWND QueueWindow() {
    // Made on the first call and owned by that thread, so only that thread's message loop delivers
    // the wake-ups.
    static HWND h = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = QueueProc;
        wc.hInstance = win32::ModuleInstance();
        wc.lpszClassName = L"VendrolaQueue";
        RegisterClassW(&wc);
        return CreateWindowExW(0, L"VendrolaQueue", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               win32::ModuleInstance(), nullptr);
    }();
    return h;
}
}  // namespace

void TApplication::ProcessMessages() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) {
            // PM_REMOVE has taken the quit message out, so it is posted again with its exit code
            // for the outer loop to find.
            PostQuitMessage(static_cast<int>(m.wParam));
            break;
        }
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    RunQueued();
}

void TApplication::WakeUp() { PostMessageW(QueueWindow(), kRunQueued, 0, 0); }

}  // namespace vcl
