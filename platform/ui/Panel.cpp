/*
 * Keeps a panel's bevel, border, alignment and style settings and derives its client area and
 * colours from them. Setters that can alter the inset read the old client rectangle, store the
 * value, report it through Changed and finally pass the old size to ClientResized.
 */
#include "platform/ui/Panel.h"

namespace vcl {

TPanel::TPanel(TControl* parent) : TControl(parent) {
    SetTabStop(false);
    SetBounds(0, 0, 185, 41);
}
TPanel::~TPanel() { DestroyHandle(); }

void TPanel::SetBevelOuter(TBevelCut b) {
    if (b == FBevelOuter) return;
    // Must come before the assignment, because ClientRect computes the inset from the fields.
    TRect old = ClientRect();
    FBevelOuter = b;
    Changed(chStyle);
    ClientResized(old.Width(), old.Height());
}
void TPanel::SetBevelInner(TBevelCut b) {
    if (b == FBevelInner) return;
    TRect old = ClientRect();
    FBevelInner = b;
    Changed(chStyle);
    ClientResized(old.Width(), old.Height());
}
void TPanel::SetBorderWidth(int w) {
    if (w == FBorderWidth) return;
    TRect old = ClientRect();
    // Negative widths are stored as 0, so the border never enlarges the client area beyond the
    // panel.
    FBorderWidth = w < 0 ? 0 : w;
    Changed(chStyle);
    ClientResized(old.Width(), old.Height());
}
void TPanel::SetAlignment(TAlignment a) {
    if (a == FAlignment) return;
    FAlignment = a;
    Changed(chStyle);
}
void TPanel::SetStyle(TPanelStyle s) {
    if (s == FStyle) return;
    TRect old = ClientRect();
    FStyle = s;
    Changed(chStyle | chColor);
    ClientResized(old.Width(), old.Height());
}

TColor TPanel::TextColor() const { return FStyle == psOffice2007Luna ? LunaText : Font().Color; }

TRect TPanel::ClientRect() const {
    // The styled panel has a one-pixel border; bevels take one pixel each.
    int b = FBorderWidth;
    // The Luna style ignores both bevels. A native 185 by 41 panel with one bevel and border width
    // 2 has b = 3, leaving 179 by 35.
    if (FStyle == psOffice2007Luna) b += 1;
    else b += (FBevelOuter != bvNone ? 1 : 0) + (FBevelInner != bvNone ? 1 : 0);
    TRect r = Rect(b, b, Width() - b, Height() - b);
    // A panel narrower than twice its inset gets an empty client area, not a negative one.
    if (r.Right < r.Left) r.Right = r.Left;
    if (r.Bottom < r.Top) r.Bottom = r.Top;
    return r;
}

TColor TPanel::DisplayColor() const {
    if (FStyle == psOffice2007Luna) return LunaBottom;
    return Color() == clDefault ? clBtnFace : Color();
}

}  // namespace vcl
