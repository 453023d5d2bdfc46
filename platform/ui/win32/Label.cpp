// Win32 labels: a native static control (what screen readers and automation look for, its
// text readable with WM_GETTEXT) that the widget paints itself, over the parent's background
// when transparent.
#include "platform/ui/Label.h"

#include <algorithm>
#include <vector>

#include "platform/ui/win32/WinControl.h"

namespace vcl {
namespace win32 {

// A label's text laid out as it is drawn: paragraphs at CR LF, LF or CR; with word wrap, words
// put on a line while they fit; '&' marks the accelerator's letter ("&&" is one '&'). Every line
// is drawn at the advances GetTextExtentExPoint gives, so what is measured is exactly what is
// drawn: Wine's TextOut and DrawText place the glyphs of some fonts at some sizes wider than the
// extents they report (12 px on a 70-letter line of Segoe UI 9), which cut the last letters off.
struct TLaidLine {
    std::wstring Text;
    std::vector<int> Dx;  // advance of each character
    int Width = 0;
    int Underline = -1;  // the accelerator's character
};

std::vector<TLaidLine> LayOut(HDC dc, const std::wstring& text, int maxWidth, bool wrap) {
    std::vector<TLaidLine> out;
    size_t at = 0;
    while (true) {
        size_t end = text.find_first_of(L"\r\n", at);
        std::wstring raw = text.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
        // The accelerator marks out.
        std::wstring para;
        int underline = -1;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == L'&' && i + 1 < raw.size()) {
                ++i;
                if (raw[i] != L'&') underline = static_cast<int>(para.size());
            }
            para.push_back(raw[i]);
        }
        const int n = static_cast<int>(para.size());
        std::vector<int> ext(static_cast<size_t>(n) + 1, 0);  // ext[i]: width of the first i characters
        if (n > 0) {
            SIZE sz{};
            int fit = 0;
            GetTextExtentExPointW(dc, para.c_str(), n, 0, &fit, ext.data() + 1, &sz);
        }
        int s = 0;
        do {
            int e = n;
            if (wrap) {
                e = s;
                while (e < n && ext[e + 1] - ext[s] <= maxWidth) ++e;
                if (e < n) {
                    int sp = e;
                    while (sp > s && para[sp] != L' ') --sp;
                    e = sp > s ? sp : std::max(e, s + 1);  // a word wider than the line is cut
                }
            }
            int last = e;
            while (last > s && para[last - 1] == L' ') --last;
            TLaidLine l;
            l.Text = para.substr(s, last - s);
            for (int i = s; i < last; ++i) l.Dx.push_back(ext[i + 1] - ext[i]);
            l.Width = ext[last] - ext[s];
            if (underline >= s && underline < last) l.Underline = underline - s;
            out.push_back(std::move(l));
            s = e;
            while (s < n && para[s] == L' ') ++s;
        } while (s < n);
        if (end == std::wstring::npos) break;
        at = end + (text.compare(end, 2, L"\r\n") == 0 ? 2 : 1);
    }
    return out;
}

int LineHeight(HDC dc) {
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    return tm.tmHeight;
}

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
        const RECT r = rc;
        const int w = r.right - r.left, h = r.bottom - r.top, lh = LineHeight(dc);
        const std::vector<TLaidLine> lines = LayOut(dc, W(FLabel.Text()), w, FLabel.WordWrap());
        int y = r.top;
        if (!FLabel.WordWrap() && FLabel.Layout() == tlCenter) y += (h - lh) / 2;
        else if (!FLabel.WordWrap() && FLabel.Layout() == tlBottom) y += h - lh;
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        for (const TLaidLine& l : lines) {
            int x = r.left;
            if (FLabel.Alignment() == taRightJustify) x += w - l.Width;
            else if (FLabel.Alignment() == taCenter) x += (w - l.Width) / 2;
            if (!l.Text.empty())
                ExtTextOutW(dc, x, y, 0, nullptr, l.Text.c_str(), static_cast<UINT>(l.Text.size()),
                            l.Dx.data());
            if (l.Underline >= 0) {
                int ux = x;
                for (int i = 0; i < l.Underline; ++i) ux += l.Dx[static_cast<size_t>(i)];
                RECT u{ux, y + tm.tmAscent + 1, ux + l.Dx[static_cast<size_t>(l.Underline)],
                       y + tm.tmAscent + 2};
                FillSolid(dc, u, FLabel.Enabled() ? f.Color : clGrayText);
            }
            y += lh;
        }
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

void MeasureWrappedText(const TLabel& label, int maxWidth, int& width, int& height) {
    // The label's own DC once it has a window (the screen's before), its font, its layout.
    HWND h = static_cast<HWND>(label.Handle());
    HDC dc = GetDC(h);
    HGDIOBJ old = SelectObject(dc, win32::FontHandle(label.Font()));
    const auto lines = win32::LayOut(dc, win32::W(label.Text()), maxWidth, true);
    width = 0;
    for (const auto& l : lines) width = std::max(width, l.Width);
    height = static_cast<int>(lines.size()) * win32::LineHeight(dc);
    SelectObject(dc, old);
    ReleaseDC(h, dc);
}

}  // namespace vcl
