// Win32 labels: a window of our class that paints its text (over the parent's background when
// transparent), so its text is also readable as the window's text.
#include "platform/ui/Label.h"

#include "platform/ui/win32/WinControl.h"

namespace vcl {
namespace win32 {

class TLabelImpl : public TWinImpl {
public:
    explicit TLabelImpl(TLabel& l) : TWinImpl(l), FLabel(l) { Create(nullptr, WS_CHILD, 0); }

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
        if (msg == WM_LBUTTONUP) TControl::Fire(FLabel.OnClick, FLabel);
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
