// Win32 drop-down lists: a native CBS_DROPDOWNLIST combo box, owner-drawn so that the field
// takes the control's colour (and its focus colour). While focused with a focus border, the
// control paints into a memory bitmap and the border goes over its sunken edge before the bitmap
// reaches the screen, so the edge never shows in between.
#include "platform/ui/ComboBox.h"

#include "platform/ui/Label.h"
#include "platform/ui/win32/WinControl.h"

namespace vcl {
namespace win32 {

class TComboBoxImpl : public TWinImpl {
public:
    explicit TComboBoxImpl(TComboBox& c) : TWinImpl(c), FCombo(c) {
        Create(L"COMBOBOX",
               WS_CHILD | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS,
               0);
        FillItems();
        SyncBounds();
    }

    int ItemHeight() const { return TextHeight(FCombo.Font()) + 2; }

    void SyncBounds() override {
        if (!FHwnd) return;
        FSyncing = true;
        // The window's height includes the open list.
        int h = FCombo.Height() + ItemHeight() * (FCombo.DropDownCount > 0 ? FCombo.DropDownCount : 8) + 2;
        SetWindowPos(FHwnd, nullptr, FCombo.Left(), FCombo.Top(), FCombo.Width(), h,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        SendMessageW(FHwnd, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), FCombo.Height() - 6);
        FSyncing = false;
    }

    void FillItems() {
        FSyncing = true;
        SendMessageW(FHwnd, CB_RESETCONTENT, 0, 0);
        for (int i = 0; i < FCombo.Items().Count(); ++i)
            SendMessageW(FHwnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(FCombo.Items()[i]).c_str()));
        SendMessageW(FHwnd, CB_SETCURSEL, static_cast<WPARAM>(FCombo.ItemIndex()), 0);
        FSyncing = false;
    }

    void Changed(unsigned what) override {
        if (!FHwnd) return;
        if (what & chItems) FillItems();
        if (what & (chState | chText)) {
            // While the control reports its own drop-down or close-up, its list holds the
            // user's choice, which the CBN_SELCHANGE that follows still has to read: a click on
            // a list item closes the list first, then reports the change.
            bool own = FSyncing;
            FSyncing = true;
            if (!own && SendMessageW(FHwnd, CB_GETCURSEL, 0, 0) != FCombo.ItemIndex())
                SendMessageW(FHwnd, CB_SETCURSEL, static_cast<WPARAM>(FCombo.ItemIndex()), 0);
            if ((SendMessageW(FHwnd, CB_GETDROPPEDSTATE, 0, 0) != 0) != FCombo.DroppedDown())
                SendMessageW(FHwnd, CB_SHOWDROPDOWN, FCombo.DroppedDown(), 0);
            FSyncing = false;
            InvalidateRect(FHwnd, nullptr, TRUE);
        }
        TWinImpl::Changed(what & ~(chText | chItems | chState));
    }

    bool OnCommand(WORD code) override {
        if (FSyncing) return true;
        switch (code) {
            case CBN_SELCHANGE:
                FCombo.SelectByUser(static_cast<int>(SendMessageW(FHwnd, CB_GETCURSEL, 0, 0)));
                return true;
            case CBN_DROPDOWN:
            case CBN_CLOSEUP:
                FSyncing = true;
                FCombo.SetDroppedDown(code == CBN_DROPDOWN);
                FSyncing = false;
                return true;
            default: return false;
        }
    }

    LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override {
        if (msg == WM_PAINT && !wp) {
            TColor border = FCombo.DisplayBorderColor();
            if (border != clNone) {
                // The combo box paints into the DC it is given in wParam.
                PaintBuffered([&](HDC mem, const RECT& rc) {
                    Default(WM_PAINT, reinterpret_cast<WPARAM>(mem), 0);
                    FrameRectColor(mem, rc, border, GetSystemMetrics(SM_CXEDGE));
                });
                return 0;
            }
        }
        return TWinImpl::WndProc(msg, wp, lp);
    }

    bool OnMeasureItem(MEASUREITEMSTRUCT* mi) override {
        mi->itemHeight = static_cast<UINT>(mi->itemID == static_cast<UINT>(-1) ? FCombo.Height() - 6 : ItemHeight());
        return true;
    }

    bool OnDrawItem(DRAWITEMSTRUCT* di) override {
        HDC dc = di->hDC;
        bool field = (di->itemState & ODS_COMBOBOXEDIT) != 0;
        bool selected = (di->itemState & ODS_SELECTED) != 0;
        // The field of a focused list without a focus colour of its own shows its text
        // highlighted, as a native drop-down list does.
        bool highlight = field && (di->itemState & ODS_FOCUS) && FCombo.FocusColor() == clNone &&
                         FCombo.Enabled() && !FCombo.DroppedDown();
        TColor bg = field ? FCombo.DisplayColor() : selected ? clHighlight : FCombo.DisplayColor();
        TColor fg = field ? FCombo.Font().Color : selected ? clHighlightText : FCombo.Font().Color;
        if (field && !FCombo.Enabled()) fg = clGrayText;
        FillSolid(dc, di->rcItem, bg);
        if (highlight) {
            RECT h = di->rcItem;
            InflateRect(&h, -1, -1);
            FillSolid(dc, h, clHighlight);
            fg = clHighlightText;
        }
        if (di->itemID != static_cast<UINT>(-1) && static_cast<int>(di->itemID) < FCombo.Items().Count()) {
            HGDIOBJ of = SelectObject(dc, FontHandle(FCombo.Font()));
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, RGBOf(fg));
            RECT r = di->rcItem;
            r.left += 2;
            std::wstring t = W(FCombo.Items()[static_cast<int>(di->itemID)]);
            DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
            SelectObject(dc, of);
        }
        if (highlight) {
            RECT r = di->rcItem;
            InflateRect(&r, -1, -1);
            DrawFocusRect(dc, &r);
        }
        return true;
    }

    TComboBox& FCombo;
};

}  // namespace win32

std::unique_ptr<TControlImpl> TComboBox::CreateImpl() {
    return std::make_unique<win32::TComboBoxImpl>(*this);
}

}  // namespace vcl
