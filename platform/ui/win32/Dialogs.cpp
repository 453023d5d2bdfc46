// Win32 dialogs: message boxes and the input box are forms of our own (so titles and buttons
// are Portuguese on any Windows); file dialogs are the common ones.
#include "platform/ui/Dialogs.h"

#include <algorithm>
#include <memory>
#include <vector>


#include "platform/ui/Button.h"
#include "platform/ui/Edit.h"
#include "platform/ui/Form.h"
#include "platform/ui/Label.h"
#include "platform/ui/win32/WinControl.h"
#include <commdlg.h>

namespace vcl {

namespace {

// The system icon of a message box.
class TIconBox : public TControl {
public:
    explicit TIconBox(TControl* parent, LPCWSTR icon) : TControl(parent), Icon(icon) {
        SetTabStop(false);
        SetBounds(0, 0, 32, 32);
    }
    ~TIconBox() override { DestroyHandle(); }
    LPCWSTR Icon;

protected:
    std::unique_ptr<TControlImpl> CreateImpl() override;
};

class TIconBoxImpl : public win32::TWinImpl {
public:
    explicit TIconBoxImpl(TIconBox& b) : TWinImpl(b), FBox(b) { Create(nullptr, WS_CHILD, 0); }
    void Paint(HDC dc, const RECT& rc) override {
        PaintParentBackground(dc);
        if (HICON i = LoadIconW(nullptr, FBox.Icon)) DrawIconEx(dc, 0, 0, i, 32, 32, 0, nullptr, DI_NORMAL);
    }
    TIconBox& FBox;
};

std::unique_ptr<TControlImpl> TIconBox::CreateImpl() { return std::make_unique<TIconBoxImpl>(*this); }

TFont DialogFont() {
    TFont f;
    f.Name = "Segoe UI";
    f.Size = 9;
    return f;
}

// Size of text in the font, wrapped at maxWidth.
SIZE MeasureText(const TFont& font, const std::string& text, int maxWidth) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, win32::FontHandle(font));
    std::wstring w = win32::W(text);
    RECT r{0, 0, maxWidth, 0};
    DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return SIZE{r.right, r.bottom};
}

std::wstring FilterOf(const std::string& filter) {
    if (filter.empty()) return std::wstring(L"\0\0", 2);
    std::wstring w = win32::W(filter);
    std::replace(w.begin(), w.end(), L'|', L'\0');
    w.push_back(L'\0');
    w.push_back(L'\0');
    return w;
}

class TWin32Dialogs : public TDialogBackend {
public:
    int MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons) override {
        TForm f;
        f.SetBorderStyle(bsDialog);
        f.SetPosition(poScreenCenter);
        f.SetCaption(MsgDlgTitle(type));
        f.SetFont(DialogFont());
        f.SetColor(clWindow);

        LPCWSTR icon = nullptr;
        switch (type) {
            case TMsgDlgType::mtError: icon = IDI_ERROR; break;
            case TMsgDlgType::mtInformation: icon = IDI_INFORMATION; break;
            case TMsgDlgType::mtConfirmation: icon = IDI_QUESTION; break;
            case TMsgDlgType::mtWarning: icon = IDI_WARNING; break;
            default: break;
        }
        std::unique_ptr<TIconBox> iconBox;
        int textLeft = 16;
        if (icon) {
            iconBox = std::make_unique<TIconBox>(&f, icon);
            iconBox->SetBounds(16, 16, 32, 32);
            textLeft = 16 + 32 + 14;
        }
        SIZE ts = MeasureText(f.Font(), msg, 420);
        TLabel text(&f);
        text.SetAutoSize(false);
        text.SetWordWrap(true);
        text.SetTransparent(true);
        text.SetCaption(msg);
        int textTop = ts.cy < 32 && icon ? 16 + (32 - ts.cy) / 2 : 16;
        text.SetBounds(textLeft, textTop, ts.cx + 4, ts.cy);

        struct TBtn {
            TMsgDlgBtn Kind;
            const char* Caption;
            int Result;
        };
        const TBtn all[] = {{mbYes, "&Sim", mrYes}, {mbNo, "&Não", mrNo}, {mbOK, "OK", mrOk},
                            {mbCancel, "Cancelar", mrCancel}};
        std::vector<std::unique_ptr<TButton>> btns;
        for (const TBtn& b : all) {
            if (!(buttons & b.Kind)) continue;
            auto bt = std::make_unique<TButton>(&f);
            bt->SetCaption(b.Caption);
            bt->SetModalResult(b.Result);
            btns.push_back(std::move(bt));
        }
        if (btns.empty()) {
            auto bt = std::make_unique<TButton>(&f);
            bt->SetCaption("OK");
            bt->SetModalResult(mrOk);
            btns.push_back(std::move(bt));
        }
        // Esc: Cancel, else No, else OK.
        TButton* cancel = nullptr;
        for (auto& b : btns)
            if (b->ModalResult() == mrCancel) cancel = b.get();
        if (!cancel)
            for (auto& b : btns)
                if (b->ModalResult() == mrNo) cancel = b.get();
        if (!cancel && btns.size() == 1) cancel = btns[0].get();
        if (cancel) cancel->SetCancel(true);
        btns[0]->SetDefault(true);

        int bw = 80, bh = 26, gap = 8;
        int rowW = static_cast<int>(btns.size()) * bw + static_cast<int>(btns.size() - 1) * gap;
        int contentBottom = std::max(icon ? 16 + 32 : 0, textTop + static_cast<int>(ts.cy));
        int clientW = std::max({textLeft + static_cast<int>(ts.cx) + 24, rowW + 32, 240});
        int barTop = contentBottom + 18;
        int clientH = barTop + bh + 24;
        f.SetClientSize(clientW, clientH);
        int x = (clientW - rowW) / 2;
        for (auto& b : btns) {
            b->SetBounds(x, barTop + 12, bw, bh);
            x += bw + gap;
        }
        f.SetActiveControl(btns[0].get());
        int r = f.ShowModal();
        return r == mrNone ? mrCancel : r;
    }

    bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) override {
        TForm f;
        f.SetBorderStyle(bsDialog);
        f.SetPosition(poScreenCenter);
        f.SetCaption(caption);
        f.SetFont(DialogFont());
        TLabel l(&f);
        l.SetTransparent(true);
        l.SetCaption(prompt);
        l.SetBounds(12, 12, 0, 0);
        TEdit e(&f);
        e.SetBounds(12, 34, 296, 24);
        e.SetText(value);
        e.SelectAll();
        TButton ok(&f), cancel(&f);
        ok.SetCaption("OK");
        ok.SetModalResult(mrOk);
        ok.SetDefault(true);
        cancel.SetCaption("Cancelar");
        cancel.SetModalResult(mrCancel);
        cancel.SetCancel(true);
        f.SetClientSize(320, 108);
        ok.SetBounds(320 - 12 - 80 - 8 - 80, 72, 80, 26);
        cancel.SetBounds(320 - 12 - 80, 72, 80, 26);
        f.SetActiveControl(&e);
        if (f.ShowModal() != mrOk) return false;
        value = e.Text();
        return true;
    }

    // filterIndex: in, the type shown first (1-based); out, the one chosen.
    bool FileDialog(const TFileDialogOptions& o, std::string& fileName, bool save, int& filterIndex) {
        win32::TActCtxScope act;
        std::vector<wchar_t> buf(32768, L'\0');
        std::wstring initial = win32::W(o.FileName.empty() ? fileName : o.FileName);
        std::copy(initial.begin(), initial.begin() + static_cast<std::ptrdiff_t>(std::min(initial.size(), buf.size() - 1)),
                  buf.begin());
        std::wstring filter = FilterOf(o.Filter), dir = win32::W(o.InitialDir), title = win32::W(o.Title),
                     ext = win32::W(o.DefaultExt);
        OPENFILENAMEW ofn{};
        ofn.lStructSize = sizeof(ofn);
        ofn.hwndOwner = GetActiveWindow();
        ofn.lpstrFilter = o.Filter.empty() ? nullptr : filter.c_str();
        ofn.nFilterIndex = static_cast<DWORD>(std::max(filterIndex, 1));
        ofn.lpstrFile = buf.data();
        ofn.nMaxFile = static_cast<DWORD>(buf.size());
        ofn.lpstrInitialDir = dir.empty() ? nullptr : dir.c_str();
        ofn.lpstrTitle = title.empty() ? nullptr : title.c_str();
        ofn.lpstrDefExt = ext.empty() ? nullptr : ext.c_str();
        ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_NOCHANGEDIR;
        BOOL ok = save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
        if (!ok) return false;
        fileName = win32::A(buf.data());
        filterIndex = static_cast<int>(ofn.nFilterIndex);
        return true;
    }

    bool OpenDialog(const TFileDialogOptions& o, std::string& fileName) override {
        int index = 1;
        return FileDialog(o, fileName, false, index);
    }
    // No OFN_OVERWRITEPROMPT: its question is in the system's language; the caller asks in
    // Portuguese once the final name is known (GridExport's ConfirmReplace).
    bool SaveDialog(TFileDialogOptions& o, std::string& fileName) override {
        return FileDialog(o, fileName, true, o.FilterIndex);
    }
};

}  // namespace

TDialogBackend& DefaultDialogBackend() {
    static TWin32Dialogs d;
    return d;
}

}  // namespace vcl
