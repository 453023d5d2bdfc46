// Win32 edits: the native edit control; its colour (and the focus colour) through
// WM_CTLCOLOREDIT, typed text reported back with EN_CHANGE; the focus border is painted over the
// sunken edge (the non-client area) in its place, never on top of it, so it does not flicker.
#include "platform/ui/Edit.h"

#include "platform/ui/win32/WinControl.h"

namespace vcl {
namespace win32 {

// FEdit holds the settings and this class carries them to the window: Changed brings them in,
// OnCommand takes typed text back, and painting asks FEdit for its colours each time.
class TEditImpl : public TWinImpl {
public:
    // Create comes first because ApplySettings and the selection need FHwnd; a selection asked for
    // before the window existed takes effect here.
    explicit TEditImpl(TEdit& e) : TWinImpl(e), FEdit(e) {
        Create(L"EDIT", WS_CHILD | WS_TABSTOP | StyleBits(), WS_EX_CLIENTEDGE);
        ApplySettings();
        if (FEdit.AllSelected()) SendMessageW(FHwnd, EM_SETSEL, 0, -1);
    }

    DWORD StyleBits() const {
        DWORD s = ES_AUTOHSCROLL;
        if (FEdit.CharCase() == ecUpperCase) s |= ES_UPPERCASE;
        if (FEdit.CharCase() == ecLowerCase) s |= ES_LOWERCASE;
        if (FEdit.Alignment() == taRightJustify) s |= ES_RIGHT;
        if (FEdit.Alignment() == taCenter) s |= ES_CENTER;
        if (FEdit.ReadOnly()) s |= ES_READONLY;
        if (FEdit.PasswordChar) s |= ES_PASSWORD;
        return s;
    }

    void ApplySettings() {
        if (!FHwnd) return;
        LONG style = GetWindowLongW(FHwnd, GWL_STYLE);
        // Cleared first, or a setting turned off would keep its old bit. ES_PASSWORD stays out of
        // both steps; the mask character goes by message below.
        style &= ~(ES_UPPERCASE | ES_LOWERCASE | ES_RIGHT | ES_CENTER | ES_READONLY);
        SetWindowLongW(FHwnd, GWL_STYLE, style | static_cast<LONG>(StyleBits() & ~ES_PASSWORD));
        // An existing edit takes its read-only state from this message, not from a changed style
        // bit.
        SendMessageW(FHwnd, EM_SETREADONLY, FEdit.ReadOnly(), 0);
        SendMessageW(FHwnd, EM_SETLIMITTEXT, static_cast<WPARAM>(FEdit.MaxLength()), 0);
        if (FEdit.PasswordChar) SendMessageW(FHwnd, EM_SETPASSWORDCHAR, static_cast<WPARAM>(FEdit.PasswordChar), 0);
        InvalidateRect(FHwnd, nullptr, TRUE);
    }

    void Changed(unsigned what) override {
        if (!FHwnd) return;
        if (what & (chFocus | chColor)) {
            bool border = FEdit.DisplayBorderColor() != clNone;
            // A border colour gone back to clNone needs one more frame redraw, to put the sunken
            // edge back where the border was.
            if (border || FBorderShown) RedrawWindow(FHwnd, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
        }
        if (what & chStyle) ApplySettings();
        if ((what & chState) && FEdit.AllSelected()) SendMessageW(FHwnd, EM_SETSEL, 0, -1);
        // Rewriting an edit's text sends the caret to the start, so the bit is dropped when the
        // window already holds that text.
        if ((what & chText) && A(WindowTextW(FHwnd)) == FEdit.Text()) what &= ~chText;
        TWinImpl::Changed(what & ~(chStyle | chState));
    }

    bool OnCommand(WORD code) override {
        if (code == EN_CHANGE && !FSyncing) {
            FEdit.TextChangedByUser(A(WindowTextW(FHwnd)));
            return true;
        }
        return false;
    }

    LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override {
        if (msg == WM_NCPAINT) {
            TColor border = FEdit.DisplayBorderColor();
            FBorderShown = border != clNone;
            if (FBorderShown && (GetWindowLongW(FHwnd, GWL_EXSTYLE) & WS_EX_CLIENTEDGE)) {
                // A window DC starts at the window's own corner, so a rectangle from 300,200 to
                // 420,224 becomes 0,0 to 120,24. Returning 0 skips the default painting, which
                // would draw the sunken edge.
                HDC dc = GetWindowDC(FHwnd);
                RECT r;
                GetWindowRect(FHwnd, &r);
                OffsetRect(&r, -r.left, -r.top);
                FrameRectColor(dc, r, border, GetSystemMetrics(SM_CXEDGE));
                ReleaseDC(FHwnd, dc);
                return 0;
            }
        }
        return TWinImpl::WndProc(msg, wp, lp);
    }

    HBRUSH OnCtlColor(HDC dc) override {
        TColor bg = FEdit.DisplayColor();
        if (FEdit.ReadOnly() && FEdit.Color() == clDefault && !FEdit.Focused()) bg = clBtnFace;
        // The same colour goes behind the letters and into the brush, or the text would stand in
        // boxes of another colour.
        SetBkColor(dc, RGBOf(bg));
        SetTextColor(dc, RGBOf(FEdit.Enabled() ? FEdit.Font().Color : clGrayText));
        return BrushOf(bg);
    }

    TEdit& FEdit;
    bool FBorderShown = false;
};

}  // namespace win32

std::unique_ptr<TControlImpl> TEdit::CreateImpl() {
    return std::make_unique<win32::TEditImpl>(*this);
}

}  // namespace vcl
