/*
 * Keeps a label's box fitted to its text. Changes to text, font, bounds, word wrap or the
 * auto-size flag end in AdjustSize, which measures the text and sets the bounds through the base
 * class. The other setters store a value and report it through Changed.
 */
#include "platform/ui/Label.h"

namespace vcl {

TLabel::TLabel(TControl* parent) : TControl(parent) {
    SetTabStop(false);
    SetBounds(0, 0, 65, 13);
}
TLabel::~TLabel() { DestroyHandle(); }

void TLabel::SetText(const std::string& s) {
    TControl::SetText(s);
    AdjustSize();
}
void TLabel::SetAlignment(TAlignment a) {
    if (a == FAlignment) return;
    FAlignment = a;
    Changed(chStyle);
}
void TLabel::SetLayout(TVerticalAlignment l) {
    if (l == FLayout) return;
    FLayout = l;
    Changed(chStyle);
}
void TLabel::SetTransparent(bool v) {
    if (v == FTransparent) return;
    FTransparent = v;
    Changed(chColor);
}
void TLabel::SetWordWrap(bool v) {
    if (v == FWordWrap) return;
    FWordWrap = v;
    Changed(chStyle);
    AdjustSize();
}
void TLabel::SetAutoSize(bool v) {
    FAutoSize = v;
    AdjustSize();
}

void TLabel::AdjustSize() {
    if (!FAutoSize || FWordWrap || Align() != alNone || FAdjusting) return;
    // With Left 100, Width 65 and a measured width of 40, a right-aligned label moves to Left 125,
    // so its right edge stays at 165.
    int w = TextWidth(Font(), Text()), h = TextHeight(Font());
    // Right-aligned labels grow to the left, as their right edge is what lines up.
    int left = FAlignment == taRightJustify && Width() > 0 ? Left() + Width() - w : Left();
    // Makes a nested call return at once while the bounds are being set.
    FAdjusting = true;
    TControl::SetBounds(left, Top(), w, h);
    FAdjusting = false;
}

void TLabel::SetBounds(int left, int top, int width, int height) {
    TControl::SetBounds(left, top, width, height);
    AdjustSize();
}

void TLabel::StateChanged(unsigned what) {
    if (what & chFont) AdjustSize();
}

TColor TLabel::DisplayColor() const {
    if (FTransparent) return clNone;
    return TControl::DisplayColor();
}

}  // namespace vcl
