/*
 * Starts a bevel at 50 by 50, outside the tab order, and reports a new shape or cut as chStyle.
 */
#include "platform/ui/Bevel.h"

namespace vcl {

TBevel::TBevel(TControl* parent) : TControl(parent) {
    SetTabStop(false);
    SetBounds(0, 0, 50, 50);
}
TBevel::~TBevel() { DestroyHandle(); }
void TBevel::SetShape(TBevelShape s) {
    if (s == FShape) return;
    FShape = s;
    Changed(chStyle);
}
void TBevel::SetStyle(TBevelCut s) {
    if (s == FStyle) return;
    FStyle = s;
    Changed(chStyle);
}

}  // namespace vcl
