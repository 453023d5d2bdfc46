// A separator line or frame.
#pragma once

#include "platform/ui/Control.h"

namespace vcl {

enum TBevelShape : uint8_t { bsBox, bsFrame, bsTopLine, bsBottomLine, bsLeftLine, bsRightLine, bsSpacer };
enum TBevelCut : uint8_t { bvNone, bvLowered, bvRaised, bvSpace };

class TBevel : public TControl {
public:
    explicit TBevel(TControl* parent = nullptr);
    ~TBevel() override;
    TBevelShape Shape() const { return FShape; }
    void SetShape(TBevelShape s);
    TBevelCut Style() const { return FStyle; }
    void SetStyle(TBevelCut s);

protected:
    // Called from TControl::HandleNeeded; the control keeps the result until DestroyHandle
    // releases it.
    std::unique_ptr<TControlImpl> CreateImpl() override;

private:
    // A new bevel is a lowered box. The setters compare against these fields, so setting the same
    // value again causes no update.
    TBevelShape FShape = bsBox;
    TBevelCut FStyle = bvLowered;
};

}  // namespace vcl
