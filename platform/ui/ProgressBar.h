/*
 * Declares a progress bar whose range edits all pass through SetRange and whose steps pass through
 * SetPosition.
 */
#pragma once

#include "platform/ui/Control.h"

namespace vcl {

class TProgressBar : public TControl {
public:
    explicit TProgressBar(TControl* parent = nullptr);
    ~TProgressBar() override;
    int Min() const { return FMin; }
    int Max() const { return FMax; }
    int Position() const { return FPosition; }
    // Position is kept within Min..Max.
    void SetRange(int min, int max);
    // A minimum above the maximum pulls the maximum up: from 0..100, SetMin(120) gives 120..120.
    void SetMin(int v) { SetRange(v, FMax); }
    void SetMax(int v) { SetRange(FMin, v); }
    void SetPosition(int v);
    // Steps stop at the ends: 95 plus 10 in 0..100 gives 100.
    void StepBy(int delta) { SetPosition(FPosition + delta); }

protected:
    std::unique_ptr<TControlImpl> CreateImpl() override;

private:
    int FMin = 0, FMax = 100, FPosition = 0;
};

}  // namespace vcl
