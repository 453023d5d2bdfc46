// Win32 panels: our own window; the styled panel is painted in the Office 2007 Luna look
// (vertical blue gradient and a darker border).
#include "platform/ui/Panel.h"

#include "platform/ui/win32/WinControl.h"

namespace vcl {
namespace win32 {

class TPanelImpl : public TWinImpl {
public:
    explicit TPanelImpl(TPanel& p) : TWinImpl(p), FPanel(p) {
        Create(nullptr, WS_CHILD | WS_CLIPCHILDREN, WS_EX_CONTROLPARENT);
    }

    // The rectangle is ignored and the whole client area painted: a child drawing through
    // PaintParentBackground passes only its own part, and a gradient stretched over that part
    // would not line up with the panel around it.
    void PaintBackground(HDC dc, const RECT&) override {
        RECT rc;
        GetClientRect(FHwnd, &rc);
        if (FPanel.Style() == psOffice2007Luna) {
            FillGradient(dc, rc, TPanel::LunaTop, TPanel::LunaBottom);
            FrameRectColor(dc, rc, TPanel::LunaBorder);
            return;
        }
        FillSolid(dc, rc, FPanel.DisplayColor());
        // BF_ADJUST shrinks r by each edge drawn, so the inner bevel lands inside the outer one.
        // With one-pixel edges on a 100 by 50 panel, the outer bevel leaves 1, 1, 99, 49 for the
        // inner.
        RECT r = rc;
        auto edge = [&](TBevelCut c) {
            if (c == bvRaised) DrawEdge(dc, &r, BDR_RAISEDINNER, BF_RECT | BF_ADJUST);
            else if (c == bvLowered) DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
        };
        edge(FPanel.BevelOuter());
        edge(FPanel.BevelInner());
    }

    void Paint(HDC dc, const RECT& rc) override {
        PaintBackground(dc, rc);
        if (FPanel.Text().empty()) return;
        HGDIOBJ old = SelectObject(dc, FontHandle(FPanel.Font()));
        // Transparent mode keeps the gradient or fill visible between the letters.
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGBOf(FPanel.TextColor()));
        UINT fmt = DT_SINGLELINE | DT_VCENTER |
                   (FPanel.Alignment() == taCenter ? DT_CENTER
                                                   : FPanel.Alignment() == taRightJustify ? DT_RIGHT : DT_LEFT);
        RECT r = rc;
        InflateRect(&r, -4, -2);
        std::wstring t = W(FPanel.Text());
        DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &r, fmt);
        // The font belongs to the cache in FontHandle, so it is only taken out of the DC and must
        // not be deleted.
        SelectObject(dc, old);
    }

    void Changed(unsigned what) override {
        TWinImpl::Changed(what);
        // Transparent children show the background: repaint them with it.
        if (FHwnd && (what & (chBounds | chColor | chStyle)))
            RedrawWindow(FHwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
    }

    TPanel& FPanel;
};

}  // namespace win32

std::unique_ptr<TControlImpl> TPanel::CreateImpl() {
    return std::make_unique<win32::TPanelImpl>(*this);
}

}  // namespace vcl
