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

// The read-only list of a box: a multi-line edit that scrolls both ways (lines never wrap), whose
// text can be selected and copied (Ctrl+A, Ctrl+C). Enter and Esc go on to the box's buttons.
class TBoxList : public TControl {
public:
    explicit TBoxList(TControl* parent) : TControl(parent) {}
    ~TBoxList() override { DestroyHandle(); }

protected:
    std::unique_ptr<TControlImpl> CreateImpl() override;
};

class TBoxListImpl : public win32::TWinImpl {
public:
    explicit TBoxListImpl(TBoxList& l) : TWinImpl(l) {
        Create(L"EDIT",
               WS_CHILD | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY |
                   ES_AUTOVSCROLL | ES_AUTOHSCROLL,
               WS_EX_CLIENTEDGE);
    }
};

std::unique_ptr<TControlImpl> TBoxList::CreateImpl() { return std::make_unique<TBoxListImpl>(*this); }

std::wstring FilterOf(const std::string& filter) {
    if (filter.empty()) return std::wstring(L"\0\0", 2);
    std::wstring w = win32::W(filter);
    std::replace(w.begin(), w.end(), L'|', L'\0');
    w.push_back(L'\0');
    w.push_back(L'\0');
    return w;
}

// A message box: icon, text, an optional list below it, buttons. It fits the work area: the text
// wraps at a width that fits, measured with the label's own DC and font; a text too tall for the
// screen goes into the list, which scrolls. A box with a list can be resized.
int ShowMessageBox(const std::string& msg, std::vector<std::string> lines, bool withList,
                   TMsgDlgType type, TMsgDlgButtons buttons) {
    const int margin = 16, gap = 8, bh = 26;
    const TRect work = ScreenRect();
    TForm f;
    f.SetBorderStyle(withList ? bsSizeable : bsDialog);
    f.SetPosition(poScreenCenter);
    f.SetCaption(MsgDlgTitle(type));
    f.SetFont(DialogFont());
    f.SetColor(clWindow);
    int frameW = 0, frameH = 0;
    TForm::FrameSize(f.BorderStyle(), frameW, frameH);
    const int maxW = std::max(240, work.Width() - frameW), maxH = std::max(160, work.Height() - frameH);

    LPCWSTR icon = nullptr;
    switch (type) {
        case TMsgDlgType::mtError: icon = IDI_ERROR; break;
        case TMsgDlgType::mtInformation: icon = IDI_INFORMATION; break;
        case TMsgDlgType::mtConfirmation: icon = IDI_QUESTION; break;
        case TMsgDlgType::mtWarning: icon = IDI_WARNING; break;
        default: break;
    }
    std::unique_ptr<TIconBox> iconBox;
    int textLeft = margin;
    if (icon) {
        iconBox = std::make_unique<TIconBox>(&f, icon);
        iconBox->SetBounds(margin, margin, 32, 32);
        textLeft = margin + 32 + 14;
    }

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
    int bw = 80;
    for (auto& b : btns) bw = std::max(bw, TextWidth(f.Font(), b->Caption()) + 24);
    const int rowW = static_cast<int>(btns.size()) * bw + static_cast<int>(btns.size() - 1) * gap;
    const int barH = 18 + bh + 12;  // space above the buttons, the buttons, below them

    TLabel text(&f);
    text.SetAutoSize(false);
    text.SetWordWrap(true);
    text.SetTransparent(true);
    text.SetCaption(msg);
    const int wrapAt = std::min(withList ? 560 : 420, maxW - textLeft - margin - 4);
    int tw = 0, th = 0;
    MeasureWrappedText(text, wrapAt, tw, th);
    // A text taller than the screen allows is shown in the list, which scrolls.
    const int lineH = TextHeight(f.Font());
    if (!withList && margin + th + barH > maxH) {
        withList = true;
        f.SetBorderStyle(bsSizeable);
        TForm::FrameSize(f.BorderStyle(), frameW, frameH);
        std::vector<std::string> all;
        size_t at = 0;
        while (true) {
            size_t e = msg.find("\r\n", at);
            all.push_back(msg.substr(at, e == std::string::npos ? std::string::npos : e - at));
            if (e == std::string::npos) break;
            at = e + 2;
        }
        lines.insert(lines.begin(), all.begin() + 1, all.end());
        text.SetCaption(all[0]);
    }
    // Every control made before the form's window (a child made once its parent has a window
    // gets its own from its constructor, too early for a class of its own).
    std::unique_ptr<TBoxList> list;
    if (withList) list = std::make_unique<TBoxList>(&f);
    // Measured again in the label's own window, as it will draw.
    f.HandleNeeded();
    MeasureWrappedText(text, wrapAt, tw, th);
    const int textTop = th < 32 && icon ? margin + (32 - th) / 2 : margin;
    text.SetBounds(textLeft, textTop, tw + 4, th);
    int contentBottom = std::max(icon ? margin + 32 : 0, textTop + th);

    int listW = 0, listH = 0;
    if (list) {
        std::string joined;
        int widest = 0;
        for (const std::string& l : lines) {
            joined += (joined.empty() ? "" : "\r\n") + l;
            widest = std::max(widest, TextWidth(f.Font(), l));
        }
        list->SetText(joined);
        const int bar = GetSystemMetrics(SM_CXVSCROLL), edge = 2 * GetSystemMetrics(SM_CXEDGE) + 8;
        listW = std::min(std::max(widest + bar + edge, 320), maxW - 2 * margin);
        // Every line while the screen has room; at least a few lines.
        const int room = maxH - (contentBottom + 12) - barH;
        const int rows = std::max(1, static_cast<int>(lines.size()));
        // The horizontal bar is always there (lines never wrap).
        const int hbar = GetSystemMetrics(SM_CYHSCROLL);
        listH = std::max(std::min(rows * lineH + edge + hbar, room), std::min(4 * lineH + edge + hbar, room));
    }

    const int clientW = std::min(
        std::max({textLeft + tw + 4 + margin, listW + 2 * margin, rowW + 2 * margin, 240}), maxW);
    const int listTop = contentBottom + 12;
    if (list) contentBottom += 12 + listH;
    const int barTop = contentBottom + 18;
    const int clientH = std::min(barTop + bh + 12, maxH);
    f.SetClientSize(clientW, clientH);
    // Centred in a fixed box; at the right in one that can be resized, where they stay. Anchors
    // once the box has its size: the list follows the frame, the text and buttons keep theirs.
    int x = list ? clientW - margin - rowW : (clientW - rowW) / 2;
    for (auto& b : btns) {
        b->SetBounds(x, clientH - 12 - bh, bw, bh);
        if (list) b->SetAnchors(akRight | akBottom);
        x += bw + gap;
    }
    if (list) {
        list->SetBounds(margin, listTop, clientW - 2 * margin, clientH - listTop - barH);
        list->SetAnchors(akLeft | akTop | akRight | akBottom);
        // Never smaller than its text and buttons, with a few lines of the list.
        f.SetMinClientSize(std::min(clientW, std::max({textLeft + tw + 4 + margin, rowW + 2 * margin, 240})),
                           std::min(clientH, listTop + 3 * lineH + barH));
    }
    f.SetActiveControl(btns[0].get());
    int r = f.ShowModal();
    return r == mrNone ? mrCancel : r;
}

class TWin32Dialogs : public TDialogBackend {
public:
    int MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons) override {
        return ShowMessageBox(msg, {}, false, type, buttons);
    }

    int MessageDlgList(const std::string& msg, const std::vector<std::string>& lines,
                       TMsgDlgType type, TMsgDlgButtons buttons) override {
        return ShowMessageBox(msg, lines, true, type, buttons);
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
