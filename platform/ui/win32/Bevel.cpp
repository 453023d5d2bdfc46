// Win32 bevels: lines in the 3-D shadow and highlight colours over the parent's background.
#include "platform/ui/Bevel.h"

#include "platform/ui/win32/WinControl.h"

namespace vcl {
namespace win32 {

// Paints a bevel by redrawing the parent's background and laying a two-pixel line, or an edge
// round the whole area, on top. The window is created disabled, so mouse clicks over it go to the
// parent. Paint reads shape and style from the widget each time and keeps no copy of them.
class TBevelImpl : public TWinImpl {
public:
    explicit TBevelImpl(TBevel& b) : TWinImpl(b), FBevel(b) { Create(nullptr, WS_CHILD | WS_DISABLED, 0); }

    void PaintBackground(HDC dc, const RECT&) override { PaintParentBackground(dc); }

    void Paint(HDC dc, const RECT& rc) override {
        PaintParentBackground(dc);
        TColor c1 = clBtnShadow, c2 = clBtnHighlight;
        // Shadow first makes the line look sunken; a raised one needs the highlight first.
        if (FBevel.Style() == bvRaised) std::swap(c1, c2);
        auto hline = [&](int y) {
            FillSolid(dc, RECT{rc.left, y, rc.right, y + 1}, c1);
            FillSolid(dc, RECT{rc.left, y + 1, rc.right, y + 2}, c2);
        };
        auto vline = [&](int x) {
            FillSolid(dc, RECT{x, rc.top, x + 1, rc.bottom}, c1);
            FillSolid(dc, RECT{x + 1, rc.top, x + 2, rc.bottom}, c2);
        };
        switch (FBevel.Shape()) {
            case bsTopLine: hline(rc.top); break;
            // The line is two pixels thick: with rc.bottom at 50 it fills rows 48 and 49.
            case bsBottomLine: hline(rc.bottom - 2); break;
            case bsLeftLine: vline(rc.left); break;
            case bsRightLine: vline(rc.right - 2); break;
            case bsBox:
            case bsFrame: {
                RECT r = rc;
                DrawEdge(dc, &r, FBevel.Style() == bvRaised ? EDGE_RAISED : EDGE_ETCHED, BF_RECT);
                break;
            }
            default: break;
        }
    }

    TBevel& FBevel;
};

}  // namespace win32

std::unique_ptr<TControlImpl> TBevel::CreateImpl() {
    return std::make_unique<win32::TBevelImpl>(*this);
}

}  // namespace vcl
