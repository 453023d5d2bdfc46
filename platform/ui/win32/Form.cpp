// Win32 forms: top-level windows (dialogs, tool windows) or a child of a foreign window; the
// modal loop runs the thread's messages until the form's result ends it.
#include "platform/ui/Form.h"

#include <algorithm>

#include <vector>

#include "platform/ui/win32/WinControl.h"

namespace vcl {
namespace win32 {

namespace {
// Used both to create a form and, in FrameSize, to measure its frame, so the two agree on the
// border for a given style.
void StylesFor(TFormBorderStyle b, bool child, DWORD& style, DWORD& ex) {
    ex = 0;
    switch (b) {
        case bsNone: style = WS_POPUP; break;
        case bsSingle: style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX; break;
        case bsDialog:
            style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
            ex = WS_EX_DLGMODALFRAME;
            break;
        case bsToolWindow:
            style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
            ex = WS_EX_TOOLWINDOW;
            break;
        case bsSizeToolWin:
            style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;
            ex = WS_EX_TOOLWINDOW;
            break;
        default: style = WS_OVERLAPPEDWINDOW; break;
    }
    // WS_POPUP and WS_CHILD exclude each other: a bsNone form inside a foreign window goes from
    // WS_POPUP to WS_CHILD.
    if (child) style = (style & ~(WS_POPUP | WS_OVERLAPPED)) | WS_CHILD;
    style |= WS_CLIPCHILDREN;
    // Lets Tab navigation go into the form's children.
    ex |= WS_EX_CONTROLPARENT;
}
}  // namespace

class TFormImpl : public TWinImpl {
public:
    explicit TFormImpl(TForm& f) : TWinImpl(f), FForm(f) {
        DWORD style, ex;
        StylesFor(f.BorderStyle(), f.ParentWindow() != nullptr, style, ex);
        HWND parent = static_cast<HWND>(f.ParentWindow());
        if (!parent) {
            // A dialog belongs to the window that was active (the host's, or a dialog below).
            HWND active = GetActiveWindow();
            // For a top-level form this becomes the owner, which the form stays above. A hidden
            // active window is passed over and the form then has no owner.
            parent = active && IsWindowVisible(active) ? active : nullptr;
        }
        Create(nullptr, style, ex, parent);
    }

    void Changed(unsigned what) override {
        if (!FHwnd) return;
        if (what & chVisible) {
            if (FForm.Visible()) {
                int cmd = FForm.WindowState() == wsMaximized ? SW_SHOWMAXIMIZED : SW_SHOW;
                // Fitted before it is shown, so that a maximized child form appears at its
                // parent's size at once.
                if (FForm.ParentWindow() && FForm.WindowState() == wsMaximized) FitToParent();
                ShowWindow(FHwnd, cmd);
                UpdateWindow(FHwnd);
            } else {
                ShowWindow(FHwnd, SW_HIDE);
            }
            what &= ~chVisible;
        }
        if (what & chState) {
            // The modal loop may be waiting in GetMessage.
            PostMessageW(FHwnd, WM_NULL, 0, 0);
            if (FForm.Visible()) {
                if (FForm.WindowState() == wsMaximized && FForm.ParentWindow()) FitToParent();
                // Raises the form only; the zeros are ignored because of the two flags.
                SetWindowPos(FHwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
            }
        }
        TWinImpl::Changed(what & ~chState);
    }

    // A client rectangle starts at 0,0, so its right and bottom are the width and height. Without
    // a parent the bounds stay as they are.
    void FitToParent() {
        HWND p = static_cast<HWND>(FForm.ParentWindow());
        RECT r;
        if (!p || !GetClientRect(p, &r)) return;
        FForm.SetBounds(0, 0, r.right, r.bottom);
    }

    LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override {
        switch (msg) {
            // Returning 0 keeps the default handling from destroying the window; Close decides
            // what happens.
            case WM_CLOSE:
                FForm.Close();
                return 0;
            case WM_SIZE:
            case WM_MOVE:
                // FSyncing stops the SetBounds below from coming back here through the messages it
                // may cause. A minimized window's rectangle is not its real place, so it is not
                // stored.
                if (!FSyncing && wp != SIZE_MINIMIZED) {
                    RECT r;
                    GetWindowRect(FHwnd, &r);
                    // A child's bounds are relative to its parent's client area: screen 300,200 in
                    // a parent whose client starts at 250,150 is 50,50. The style is tested
                    // because GetParent also returns the owner of a popup.
                    if (HWND p = GetParent(FHwnd); p && (GetWindowLongW(FHwnd, GWL_STYLE) & WS_CHILD))
                        MapWindowPoints(HWND_DESKTOP, p, reinterpret_cast<POINT*>(&r), 2);
                    FSyncing = true;
                    FForm.SetBounds(r.left, r.top, r.right - r.left, r.bottom - r.top);
                    FSyncing = false;
                    if (msg == WM_SIZE) TControl::Fire(FForm.OnResize, FForm);
                }
                break;
            case WM_GETMINMAXINFO:
                // A form made smaller by its frame stops at its least client size.
                if (FForm.MinClientWidth() > 0 || FForm.MinClientHeight() > 0) {
                    int dx = 0, dy = 0;
                    TForm::FrameSize(FForm.BorderStyle(), dx, dy);
                    auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
                    // The tracking size is that of the whole window, so the frame is added: a
                    // least client width of 240 with a frame of 16 gives 256. A larger system
                    // minimum is kept.
                    mm->ptMinTrackSize.x = std::max<LONG>(mm->ptMinTrackSize.x, FForm.MinClientWidth() + dx);
                    mm->ptMinTrackSize.y = std::max<LONG>(mm->ptMinTrackSize.y, FForm.MinClientHeight() + dy);
                    return 0;
                }
                break;
            case WM_ACTIVATE:
                if (LOWORD(wp) != WA_INACTIVE)
                    if (TControl* c = FForm.ActiveControl())
                        if (c->Impl()) c->Impl()->Focus();
                break;
            default: break;
        }
        return TWinImpl::WndProc(msg, wp, lp);
    }

    TForm& FForm;
};

}  // namespace win32

std::unique_ptr<TControlImpl> TForm::CreateImpl() {
    return std::make_unique<win32::TFormImpl>(*this);
}

namespace {
// Self is the modal form, left enabled; List holds just the windows that this loop disabled
// itself.
struct TDisabled {
    HWND Self;
    std::vector<HWND> List;
};
BOOL CALLBACK DisableOne(HWND h, LPARAM lp) {
    auto* d = reinterpret_cast<TDisabled*>(lp);
    // Windows already disabled are not listed, so nested loops undo only their own work: a box
    // over a dialog gives back the dialog, while the main window waits for the dialog's own loop
    // to end.
    if (h != d->Self && IsWindowVisible(h) && IsWindowEnabled(h)) {
        EnableWindow(h, FALSE);
        d->List.push_back(h);
    }
    return TRUE;
}
}  // namespace

// Disables the thread's other windows, runs messages until FModalEnded, then undoes it. The flag
// is tested only between messages, which is why a state change posts WM_NULL.
void TForm::RunModalLoop() {
    HWND self = static_cast<HWND>(Handle());
    HWND prevActive = GetActiveWindow();
    TDisabled d{self, {}};
    EnumThreadWindows(GetCurrentThreadId(), DisableOne, reinterpret_cast<LPARAM>(&d));
    if (self) SetActiveWindow(self);
    MSG m;
    while (!FModalEnded) {
        BOOL r = GetMessageW(&m, nullptr, 0, 0);
        if (r == 0) {
            // WM_QUIT is taken off the queue by this loop, so it is posted again for the loop
            // outside, and the form counts as cancelled.
            PostQuitMessage(static_cast<int>(m.wParam));
            FModalResult = mrCancel;
            break;
        }
        if (r == -1) break;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    FModalEnded = true;
    // Enabled before the form is hidden: with its owner still disabled, Windows could activate
    // another program's window. A listed window may have been destroyed meanwhile, hence IsWindow.
    for (auto it = d.List.rbegin(); it != d.List.rend(); ++it)
        if (IsWindow(*it)) EnableWindow(*it, TRUE);
    if (self) ShowWindow(self, SW_HIDE);
    if (prevActive && IsWindow(prevActive)) SetActiveWindow(prevActive);
}

void* TForm::FocusedWindow() { return GetFocus(); }

// Does nothing if the window has since been destroyed, hidden or disabled, or already has the
// focus.
void TForm::RestoreFocus(void* window) {
    HWND h = static_cast<HWND>(window);
    if (h && IsWindow(h) && IsWindowVisible(h) && IsWindowEnabled(h) && GetFocus() != h) ::SetFocus(h);
}

// Grows a 100 by 100 client area by the frame and takes the 100 off again: a result from -8,-31 to
// 108,108 gives dx 16 and dy 39.
void TForm::FrameSize(TFormBorderStyle b, int& dx, int& dy) {
    DWORD style, ex;
    win32::StylesFor(b, false, style, ex);
    RECT r{0, 0, 100, 100};
    AdjustWindowRectEx(&r, style & ~WS_CHILD, FALSE, ex);
    dx = (r.right - r.left) - 100;
    dy = (r.bottom - r.top) - 100;
}

// Needs only the parent's window, not the form's own.
void TForm::FitToParentWindow() {
    HWND p = static_cast<HWND>(FParentWindow);
    RECT r;
    if (!p || !GetClientRect(p, &r)) return;
    SetBounds(0, 0, r.right, r.bottom);
}

// The primary monitor's area without the taskbar, so left and top need not be 0.
TRect ScreenRect() {
    RECT r;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
    return Rect(r.left, r.top, r.right, r.bottom);
}

}  // namespace vcl
