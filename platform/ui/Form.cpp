/*
 * Runs a form through showing, modal life, focus and dialog keys. ShowModal puts the form on the
 * application's modal stack, shows it and stays in the backend's loop until CheckModalEnd, started
 * by a set ModalResult, gets the consent of OnCloseQuery and OnClose. Focus moves on a visible
 * form go through FocusControl, which holds back requests made by exit and enter handlers until it
 * can serve them. DialogKey turns keys into focus moves, page changes and button clicks.
 */
#include "platform/ui/Form.h"

#include <algorithm>
#include <vector>

#include "platform/sys/SysUtils.h"
#include "platform/ui/Button.h"
#include "platform/ui/Edit.h"
#include "platform/ui/PageControl.h"

namespace vcl {

TForm::TForm() {
    // A form starts hidden: ShowModal refuses a visible one, and SetVisible(true) would return at
    // once.
    TControl::SetVisible(false);
    SetBounds(0, 0, 320, 240);
}

TForm::~TForm() {
    if (FModal) Application().PopModal();
    DestroyHandle();
}

void TForm::SetBorderStyle(TFormBorderStyle b) {
    if (b == FBorderStyle) return;
    // Must be read before the style changes, since ClientRect derives from it. The outer size
    // stays, so a different frame changes the client area.
    TRect old = ClientRect();
    FBorderStyle = b;
    Changed(chStyle);
    ClientResized(old.Width(), old.Height());
}

void TForm::SetWindowState(TWindowState s) {
    if (s == FWindowState) return;
    FWindowState = s;
    Changed(chState);
}

TRect TForm::ClientRect() const {
    int dx = 0, dy = 0;
    FrameSize(FBorderStyle, dx, dy);
    // A form smaller than its frame gets an empty client area, not a negative one.
    return Rect(0, 0, std::max(Width() - dx, 0), std::max(Height() - dy, 0));
}

void TForm::SetClientSize(int width, int height) {
    int dx = 0, dy = 0;
    FrameSize(FBorderStyle, dx, dy);
    SetBounds(Left(), Top(), width + dx, height + dy);
}

void TForm::SetParentWindow(void* hwnd) {
    if (hwnd == FParentWindow) return;
    FParentWindow = hwnd;
    // An existing window is destroyed and made again under the new parent. A hidden form gets its
    // window when it is next shown.
    if (HandleAllocated()) {
        DestroyHandle();
        if (Visible()) HandleNeeded();
    }
}

TColor TForm::DisplayColor() const { return Color() == clDefault ? clBtnFace : Color(); }

void TForm::PlaceOnScreen() {
    if (FPosition == poScreenCenter || FPosition == poDesktopCenter ||
        FPosition == poMainFormCenter) {
        TRect s = ScreenRect();
        // On a work area of 1024 by 768 at 0, 0 a form of 320 by 240 lands at 352, 264.
        SetBounds(s.Left + (s.Width() - Width()) / 2, s.Top + (s.Height() - Height()) / 2,
                  Width(), Height());
    }
}

void TForm::SetVisible(bool v) {
    if (v == Visible()) return;
    if (v) {
        // ShowModal has already placed a modal form.
        if (!FModal) PlaceOnScreen();
        TControl::SetVisible(true);
        // The window has to exist before DoShow, because FocusControl gives native focus only to a
        // control that has its Impl.
        HandleNeeded();
        Changed(chVisible);
        DoShow();
    } else {
        TControl::SetVisible(false);
        Fire(OnHide, *this);
    }
}

void TForm::DoShow() {
    Fire(OnShow, *this);
    Fire(OnActivate, *this);
    // The focus goes to the chosen control, else to the first one in tab order.
    TControl* target = FActiveControl;
    if (!target || !target->CanFocus()) target = FindNextControl(nullptr, true);
    if (target) {
        // FocusControl skips DoEnter for the control that is already active. Clearing the field
        // first makes the preselected control go through a real entry.
        if (target == FActiveControl) FActiveControl = nullptr;
        FocusControl(target);
    }
}

void TForm::BringToFront() { Changed(chState); }

void TForm::SetActiveControl(TControl* c) {
    // On a hidden form the choice is only stored, without enter or exit calls; DoShow acts on it
    // later.
    if (Visible() && c) FocusControl(c);
    else FActiveControl = c;
}

// --- modal -------------------------------------------------------------------------------------

int TForm::ShowModal() {
    if (FModal || Visible())
        throw EInvalidOperation("Cannot make a visible window modal");
    FModal = true;
    // Both are reset so that the result of an earlier run cannot end this one.
    FModalEnded = false;
    FModalResult = 0;
    // Read before showing, which moves the focus.
    void* prevFocus = FocusedWindow();
    Application().PushModal(this);
    try {
        PlaceOnScreen();
        SetVisible(true);
        RunModalLoop();
    } catch (...) {
        // An exception takes the same way out as a normal end; otherwise the form would stay on
        // the modal stack and on screen.
        FModal = false;
        Application().PopModal();
        SetVisible(false);
        RestoreFocus(prevFocus);
        throw;
    }
    FModal = false;
    Application().PopModal();
    SetVisible(false);
    RestoreFocus(prevFocus);
    return FModalResult;
}

void TForm::SetModalResult(int r) {
    FModalResult = r;
    auto& app = Application();
    // Equal depths mean that no event is running inside this form, so the check can run now.
    // Within a handler the depth is greater and the result waits until the event is over.
    if (FModal && app.ModalForm() == this && app.FModal.back().Depth == app.DispatchDepth())
        CheckModalEnd();
}

void TForm::CheckModalEnd() {
    if (!FModal || FModalEnded || FModalResult == 0) return;
    // Per form: a box shown from a close query is a modal form of its own that must be able
    // to end while the outer form's check is still running.
    static std::vector<TForm*> checking;
    // A close handler that triggers the check again returns here, so OnCloseQuery does not run
    // inside itself for the same form.
    if (std::find(checking.begin(), checking.end(), this) != checking.end()) return;
    checking.push_back(this);
    bool ended = false;
    bool ok = Application().Dispatch([&] {
        bool can = true;
        if (OnCloseQuery) OnCloseQuery(*this, can);
        if (!can) return;
        TCloseAction a = caHide;
        if (OnClose) OnClose(*this, a);
        // Stays false when the query refuses or OnClose picks caNone. A false result from Dispatch
        // counts as a refusal as well.
        ended = a != caNone;
    });
    checking.erase(std::find(checking.begin(), checking.end(), this));
    if (ok && ended) {
        FModalEnded = true;
        Changed(chState);  // wakes the Win32 loop
    } else {
        // If the refused result stayed set, the next check would ask the close query again without
        // a new request.
        FModalResult = 0;
    }
}

bool TForm::CloseQuery() {
    bool can = true;
    if (OnCloseQuery && !Application().Dispatch([&] { OnCloseQuery(*this, can); })) return false;
    return can;
}

void TForm::Close() {
    if (FModal) {
        // The close query is left to CheckModalEnd; asking it here too would put the question
        // twice.
        SetModalResult(mrCancel);
        return;
    }
    if (!CloseQuery()) return;
    TCloseAction a = caHide;
    Fire(OnClose, *this, a);
    if (a == caNone) return;
    if (a == caMinimize) {
        SetWindowState(wsMinimized);
        return;
    }
    Hide();
    if (a == caFree) {
        // Set before the call, so the handler already finds Released() true.
        FReleased = true;
        if (OnRelease) OnRelease(*this);
    }
}

// --- focus ---------------------------------------------------------------------------------------

void TForm::FocusControl(TControl* c) {
    // A request from an exit or enter handler is kept for later, and the last one wins. The
    // separate flag is needed because null is a valid target.
    if (FFocusing) {
        FPendingFocus = c;
        FHasPendingFocus = true;
        return;
    }
    if (c == FActiveControl) {
        if (c && c->Impl() && Visible()) c->Impl()->Focus();
        return;
    }
    FFocusing = true;
    TControl* old = FActiveControl;
    // Already the new control while the old one runs DoExit, so a handler there reads the
    // destination from ActiveControl.
    FActiveControl = c;
    if (old) {
        old->Changed(chFocus);
        old->DoExit();
    }
    // The exit handler may redirect the move: going from A to B, a request for C enters C and B
    // gets no DoEnter. A request for A puts the focus back on A.
    if (FHasPendingFocus) {
        FHasPendingFocus = false;
        c = FPendingFocus;
        FActiveControl = c;
    }
    if (c) {
        c->Changed(chFocus);
        c->DoEnter();
    }
    FFocusing = false;
    // A request made during DoEnter is a full move of its own, so the control just entered gets
    // its DoExit. FFocusing must be false by now, or the call would only queue again.
    if (FHasPendingFocus) {
        FHasPendingFocus = false;
        FocusControl(FPendingFocus);
        return;
    }
    if (c && c->Impl() && Visible()) c->Impl()->Focus();
}

namespace {
void CollectTabOrder(const TControl& parent, bool checkTabStop, std::vector<TControl*>& out) {
    for (TControl* c : parent.TabList()) {
        // Skipping a hidden or disabled container skips everything inside it too.
        if (!c->Visible() || !c->Enabled()) continue;
        // A container that is no tab stop is left out itself, but its children are still visited.
        if (c->IsFocusable() && (!checkTabStop || c->TabStop())) out.push_back(c);
        CollectTabOrder(*c, checkTabStop, out);
    }
}

// Searches in Controls order, not tab order, testing a control before its children; the first
// match wins.
template <class T, class Pred>
T* FindFirst(const TControl& root, Pred pred) {
    for (int i = 0; i < root.ControlCount(); ++i) {
        TControl* c = root.Controls(i);
        if (auto* t = dynamic_cast<T*>(c))
            if (pred(*t)) return t;
        if (T* r = FindFirst<T>(*c, pred)) return r;
    }
    return nullptr;
}
}  // namespace

std::vector<TControl*> TForm::TabOrderList(bool checkTabStop) const {
    std::vector<TControl*> out;
    CollectTabOrder(*this, checkTabStop, out);
    return out;
}

TControl* TForm::FindNextControl(TControl* cur, bool forward, bool checkTabStop) const {
    auto list = TabOrderList(checkTabStop);
    if (list.empty()) return nullptr;
    int n = static_cast<int>(list.size());
    int i = static_cast<int>(std::find(list.begin(), list.end(), cur) - list.begin());
    // A control that is not in the list, null included, starts from the end the direction calls
    // for.
    if (i == n) return forward ? list.front() : list.back();
    // Adding n keeps the step back from the first entry positive: with n = 3 and i = 0, (0 - 1 +
    // 3) % 3 gives 2.
    int next = forward ? (i + 1) % n : (i - 1 + n) % n;
    return list[next];
}

void TForm::SelectNext(TControl* cur, bool forward, bool checkTabStop) {
    TControl* c = FindNextControl(cur, forward, checkTabStop);
    if (!c) return;
    c->SetFocus();
    // An edit reached from the keyboard has its whole text selected, so that typing replaces it.
    if (auto* e = dynamic_cast<TEdit*>(c))
        if (e->Focused()) e->SelectAll();
}

namespace {
// The letter after a single '&' of a caption, upper case; 0 when there is none.
char Accelerator(const std::string& caption) {
    // "&Sim" gives 'S' and "A && &B" gives 'B', as a doubled '&' is skipped. A '&' at the very end
    // has no letter and is ignored.
    for (size_t i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != '&') continue;
        if (caption[i + 1] == '&') {
            ++i;
            continue;
        }
        std::string c = AnsiUpperCase(caption.substr(i + 1, 1));
        return c.empty() ? 0 : c[0];
    }
    return 0;
}

// The search starts at c itself, so a focused page control finds itself; null gives null.
TPageControl* PagesAround(TControl* c) {
    for (; c; c = c->Parent())
        if (auto* p = dynamic_cast<TPageControl*>(c)) return p;
    return nullptr;
}
}  // namespace

bool TForm::DialogKey(int key, TShiftState shift, TControl* from) {
    auto usable = [](TButton& b) { return b.Showing() && b.EnabledInTree(); };
    if (key == vkTab) {
        if (shift & ssAlt) return false;
        if (shift & ssCtrl) {
            // Ctrl+Tab, Ctrl+Shift+Tab: the next or previous page of the pages around the
            // focus (or the form's first), wrapping around.
            TPageControl* pages = PagesAround(from == this ? FActiveControl : from);
            if (!pages) pages = FindFirst<TPageControl>(*this, [](TPageControl& p) { return p.Showing(); });
            if (!pages || pages->PageCount() < 2) return false;
            int n = pages->PageCount(), i = pages->ActivePageIndex();
            // Going back adds n - 1 instead of subtracting: from page 0 of 3, (0 + 2) % 3 is 2.
            // With no active page the count starts from 0.
            pages->SelectTabByUser(((i < 0 ? 0 : i) + ((shift & ssShift) ? n - 1 : 1)) % n);
            // The focus goes along to the first control of the page shown.
            if (TTabSheet* sheet = pages->ActivePage())
                for (TControl* c : TabOrderList())
                    for (TControl* p = c->Parent(); p; p = p->Parent())
                        if (p == sheet) {
                            c->SetFocus();
                            return true;
                        }
            // The key counts as handled even when the new page has nothing to focus.
            return true;
        }
        SelectNext(from == this ? FActiveControl : from, !(shift & ssShift));
        return true;
    }
    if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) {
        // A button's accelerator: with Alt always; alone while a button has the focus (an edit
        // or a list takes the letter itself).
        if (shift & ~ssAlt) return false;
        // from == this means that the key came to the form itself, where no control would take the
        // letter as text.
        if (!(shift & ssAlt) && from != this && !dynamic_cast<TButton*>(from)) return false;
        TButton* b = FindFirst<TButton>(*this, [&](TButton& b) {
            return usable(b) && Accelerator(b.Caption()) == static_cast<char>(key);
        });
        if (!b) return false;
        b->Click();
        return true;
    }
    if (shift) return false;
    if (key == vkEscape) {
        if (TButton* b = FindFirst<TButton>(*this, [&](TButton& b) { return b.Cancel() && usable(b); })) {
            b->Click();
            return true;
        }
        return false;
    }
    if (key == vkReturn) {
        // A focused button takes Enter ahead of the Default button.
        if (auto* b = dynamic_cast<TButton*>(from)) {
            b->Click();
            return true;
        }
        if (TButton* b = FindFirst<TButton>(*this, [&](TButton& b) { return b.Default() && usable(b); })) {
            b->Click();
            return true;
        }
    }
    return false;
}

}  // namespace vcl
