// Win32 buttons: a native push button, or an owner-drawn one when it carries a picture or the
// Office look (a blue gradient that turns amber under the mouse, as the styled buttons do).
#include "platform/ui/Button.h"


#include "platform/ui/win32/WinControl.h"
#include <uxtheme.h>
#include <vssym32.h>

namespace vcl {
namespace win32 {

// Wraps a BUTTON window that either paints itself or, when OwnerDrawn is true, has its painting
// done in OnDrawItem. StyleBits chooses between the two from the widget's current state, both at
// creation and when Changed reports a new style. Clicks come back to the widget through OnCommand,
// while WndProc tracks the mouse in FHot, which OnDrawItem reads for the hover look.
class TButtonImpl : public TWinImpl {
public:
    explicit TButtonImpl(TButton& b) : TWinImpl(b), FButton(b) {
        Create(L"BUTTON", WS_CHILD | WS_TABSTOP | StyleBits(), 0);
    }

    bool OwnerDrawn() const { return FButton.Glyph() != bgNone || FButton.Look() == blOffice; }
    // BS_OWNERDRAW is a button type of its own, not a flag to combine with the push button types.
    // A drawn button therefore carries no default state in its style, and OnDrawItem asks the
    // widget for it.
    DWORD StyleBits() const {
        if (OwnerDrawn()) return BS_OWNERDRAW;
        return FButton.Default() ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
    }

    void Changed(unsigned what) override {
        if (FHwnd && (what & chStyle)) {
            // BM_SETSTYLE swaps the type on the living window, so a plain button that is given a
            // picture need not be created again.
            SendMessageW(FHwnd, BM_SETSTYLE, StyleBits(), TRUE);
            InvalidateRect(FHwnd, nullptr, TRUE);
        }
        TWinImpl::Changed(what);
    }

    bool OnCommand(WORD code) override {
        if (code == BN_CLICKED) {
            FButton.Click();
            return true;
        }
        return false;
    }

    LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override {
        switch (msg) {
            case WM_MOUSEMOVE:
                // Mouse moves come in a stream; the FHot test asks for leave tracking and repaints
                // just once per entry. Tracking ends when WM_MOUSELEAVE is delivered, so the next
                // entry has to ask again.
                if (!FHot && OwnerDrawn()) {
                    FHot = true;
                    TRACKMOUSEEVENT t{sizeof(t), TME_LEAVE, FHwnd, 0};
                    TrackMouseEvent(&t);
                    InvalidateRect(FHwnd, nullptr, FALSE);
                }
                break;
            case WM_MOUSELEAVE:
                FHot = false;
                InvalidateRect(FHwnd, nullptr, FALSE);
                break;
            case WM_ERASEBKGND:
                // OnDrawItem covers the whole button, so erasing it first would only add flicker.
                if (OwnerDrawn()) return 1;
                break;
            case WM_LBUTTONDBLCLK:
                // An owner-drawn button turns a second click soon after the first (say, after
                // answering the box the first one opened) into BN_DOUBLECLICKED, not a click.
                // Every click is a press here.
                msg = WM_LBUTTONDOWN;
                break;
            default: break;
        }
        return TWinImpl::WndProc(msg, wp, lp);
    }

    bool OnDrawItem(DRAWITEMSTRUCT* di) override {
        HDC dc = di->hDC;
        RECT rc = di->rcItem;
        bool pressed = (di->itemState & ODS_SELECTED) != 0;
        bool focused = (di->itemState & ODS_FOCUS) != 0;
        bool enabled = FButton.EnabledInTree();
        // Rounded corners leave some pixels uncovered, so the parent's background has to go down
        // before the face.
        PaintParentBackground(dc);
        if (FButton.Look() == blOffice) {
            TColor top, bottom, border;
            if (!enabled) {
                top = RGBToColor(246, 246, 246); bottom = RGBToColor(230, 230, 230);
                border = RGBToColor(180, 180, 180);
            } else if (pressed) {
                top = RGBToColor(254, 190, 120); bottom = RGBToColor(253, 160, 90);
                border = RGBToColor(194, 118, 43);
            } else if (FHot) {
                top = RGBToColor(255, 248, 220); bottom = RGBToColor(255, 214, 140);
                border = RGBToColor(219, 176, 98);
            } else {
                top = RGBToColor(250, 252, 255); bottom = RGBToColor(210, 226, 246);
                border = TPanel_LunaBorder();
            }
            // The gradient stays one pixel inside, leaving the outer ring to the border pen.
            RECT in = rc;
            InflateRect(&in, -1, -1);
            FillGradient(dc, in, top, bottom);
            HPEN pen = CreatePen(PS_SOLID, 1, RGBOf(border));
            HGDIOBJ op = SelectObject(dc, pen);
            // With the null brush RoundRect draws just its outline and the gradient stays visible.
            // The old brush and pen go back before DeleteObject, because a pen must not be deleted
            // while it is selected into a DC.
            HGDIOBJ ob = SelectObject(dc, GetStockObject(NULL_BRUSH));
            RoundRect(dc, rc.left, rc.top, rc.right, rc.bottom, 4, 4);
            SelectObject(dc, ob);
            SelectObject(dc, op);
            DeleteObject(pen);
        } else {
            HTHEME th = OpenThemeData(FHwnd, L"BUTTON");
            // The order of the tests is the order of precedence: disabled beats pressed, pressed
            // beats hover, and hover beats the default look.
            int state = !enabled ? PBS_DISABLED : pressed ? PBS_PRESSED : FHot ? PBS_HOT
                                                  : FButton.Default() ? PBS_DEFAULTED : PBS_NORMAL;
            if (th) {
                DrawThemeBackground(th, dc, BP_PUSHBUTTON, state, &rc, nullptr);
                CloseThemeData(th);
            } else {
                RECT r = rc;
                DrawFrameControl(dc, &r, DFC_BUTTON, DFCS_BUTTONPUSH | (pressed ? DFCS_PUSHED : 0));
            }
        }
        // Picture at the left, caption centred in the rest.
        std::wstring t = W(FButton.Text());
        HGDIOBJ of = SelectObject(dc, FontHandle(FButton.Font()));
        SIZE ts{0, 0};
        GetTextExtentPoint32W(dc, t.c_str(), static_cast<int>(t.size()), &ts);
        // The picture takes 16 pixels, plus a gap of 4 if there is a caption. With a 40-pixel
        // caption on a button 100 wide, total is 60 and x starts 20 pixels in. A pressed button
        // moves picture and caption one pixel right and down.
        int glyphW = FButton.Glyph() != bgNone ? 16 + (t.empty() ? 0 : 4) : 0;
        int total = glyphW + ts.cx;
        int x = rc.left + ((rc.right - rc.left) - total) / 2 + (pressed ? 1 : 0);
        int cy = (rc.top + rc.bottom) / 2 + (pressed ? 1 : 0);
        if (FButton.Glyph() != bgNone) DrawGlyph(dc, FButton.Glyph(), x, cy - 8, enabled);
        RECT tr{x + glyphW, rc.top, rc.right, rc.bottom};
        tr.top += pressed ? 1 : 0;
        tr.bottom += pressed ? 1 : 0;
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGBOf(enabled ? (FButton.Look() == blOffice ? RGBToColor(21, 66, 139)
                                                                      : FButton.Font().Color)
                                       : clGrayText));
        DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &tr, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
        SelectObject(dc, of);
        // ODS_NOFOCUSRECT is set while Windows hides its keyboard cues, and the focus rectangle
        // must then stay away.
        if (focused && !(di->itemState & ODS_NOFOCUSRECT)) {
            RECT fr = rc;
            InflateRect(&fr, -3, -3);
            DrawFocusRect(dc, &fr);
        }
        return true;
    }

    static TColor TPanel_LunaBorder() { return RGBToColor(101, 147, 207); }

    TButton& FButton;
    bool FHot = false;
};

}  // namespace win32

std::unique_ptr<TControlImpl> TButton::CreateImpl() {
    return std::make_unique<win32::TButtonImpl>(*this);
}

}  // namespace vcl
