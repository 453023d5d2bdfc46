/*
 * Keeps a progress bar's range and position consistent, reporting changes through Changed.
 */
#include "platform/ui/ProgressBar.h"

#include <algorithm>

namespace vcl {

TProgressBar::TProgressBar(TControl* parent) : TControl(parent) {
    SetTabStop(false);
    SetBounds(0, 0, 150, 17);
}
TProgressBar::~TProgressBar() { DestroyHandle(); }

void TProgressBar::SetRange(int min, int max) {
    // Clamping needs ordered bounds, so the minimum wins: SetRange(10, 5) gives 10..10 and moves
    // the position to 10.
    if (max < min) max = min;
    FMin = min;
    FMax = max;
    FPosition = std::clamp(FPosition, FMin, FMax);
    Changed(chState);
}

void TProgressBar::SetPosition(int v) {
    v = std::clamp(v, FMin, FMax);
    if (v == FPosition) return;
    FPosition = v;
    Changed(chState);
}

}  // namespace vcl
