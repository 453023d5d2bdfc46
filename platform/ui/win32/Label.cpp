// Win32 labels: a native static control (what screen readers and automation look for, its
// text readable with WM_GETTEXT) that the widget paints itself, over the parent's background
// when transparent.
#include "platform/ui/Label.h"

#include "platform/ui/win32/WinControl.h"

namespace vcl {
namespace win32 {

class TLabelImpl : public TWinImpl {
public:
    explicit TLabelImpl(TLabel& l) : TWinImpl(l), FLabel(l) {
        // Owner-drawn, so that the control's own repaints (after WM_SETTEXT, WM_ENABLE) also
        // come here; SS_NOTIFY keeps the clicks.
        Create(L"STATIC", WS_CHILD | SS_OWNERDRAW | SS_NOTIFY, 0);
    }

    void SyncText() override {
        TWinImpl::SyncText();
        InvalidateRect(FHwnd, nullptr, FALSE);
    }

    bool OnDrawItem(DRAWITEMSTRUCT* di) override {
        RECT rc;
        GetClientRect(FHwnd, &rc);
        Paint(di->hDC, rc);
        return true;
    }

    void PaintBackground(HDC dc, const RECT& rc) override {
        if (FLabel.Transparent()) PaintParentBackground(dc);
        else FillSolid(dc, rc, FLabel.DisplayColor());
    }

    void Paint(HDC dc, const RECT& rc) override {
        PaintBackground(dc, rc);
        const TFont& f = FLabel.Font();
        HGDIOBJ old = SelectObject(dc, FontHandle(f));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGBOf(FLabel.Enabled() ? f.Color : clGrayText));
        UINT fmt = DT_NOCLIP;
        switch (FLabel.Alignment()) {
            case taRightJustify: fmt |= DT_RIGHT; break;
            case taCenter: fmt |= DT_CENTER; break;
            default: fmt |= DT_LEFT; break;
        }
        if (FLabel.WordWrap()) {
            fmt |= DT_WORDBREAK;
        } else {
            fmt |= DT_SINGLELINE;
            if (FLabel.Layout() == tlCenter) fmt |= DT_VCENTER;
            else if (FLabel.Layout() == tlBottom) fmt |= DT_BOTTOM;
        }
        RECT r = rc;
        std::wstring t = W(FLabel.Text());
        DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &r, fmt);
        SelectObject(dc, old);
    }

    LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override {
        switch (msg) {
            case WM_LBUTTONUP: TControl::Fire(FLabel.OnClick, FLabel); break;
            case WM_ERASEBKGND: return 1;
            case WM_PAINT:
                if (!wp) {
                    PaintBuffered();
                    return 0;
                }
                break;
            default: break;
        }
        return TWinImpl::WndProc(msg, wp, lp);
    }

    TLabel& FLabel;
};

}  // namespace win32

std::unique_ptr<TControlImpl> TLabel::CreateImpl() {
    return std::make_unique<win32::TLabelImpl>(*this);
}

namespace {
SIZE Measure(const TFont& font, const std::string& text) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, win32::FontHandle(font));
    std::wstring w = win32::W(text.empty() ? std::string(" ") : text);
    SIZE s{0, 0};
    GetTextExtentPoint32W(dc, w.c_str(), static_cast<int>(w.size()), &s);
    if (text.empty()) s.cx = 0;
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return s;
}
}  // namespace

int TextWidth(const TFont& font, const std::string& text) { return Measure(font, text).cx; }
int TextHeight(const TFont& font) { return Measure(font, "Ag").cy; }

}  // namespace vcl
