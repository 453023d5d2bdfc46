// Win32 check lists: an owner-drawn list box that paints a check box before each item; a click
// on the box or Space toggles it.
#include "platform/ui/CheckListBox.h"

#include <algorithm>


#include "platform/ui/Label.h"
#include "platform/ui/win32/WinControl.h"
#include <uxtheme.h>
#include <vssym32.h>

namespace vcl {
namespace win32 {

// Shows a check list in a native list box that gets copies of the item texts and the selection,
// while the check marks stay in the widget and are read at each paint. Changed pushes items and
// selection out to the window; OnCommand and WndProc bring the user's selection and box clicks
// back. FSyncing is set while the window is being filled or adjusted, and OnCommand ignores
// selection notices during that time.
class TCheckListBoxImpl : public TWinImpl {
public:
    // Space kept for the check box, and also the least item height. The highlight behind the text
    // starts at kBox + 2, the same limit WndProc uses for a click on the box.
    static constexpr int kBox = TCheckListBox::CheckRoom - 2;

    explicit TCheckListBoxImpl(TCheckListBox& l) : TWinImpl(l), FList(l) {
        Create(L"LISTBOX",
               WS_CHILD | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOTIFY |
                   LBS_NOINTEGRALHEIGHT,
               WS_EX_CLIENTEDGE);
        FillItems();
    }

    void FillItems() {
        FSyncing = true;
        // Redrawing is off during the refill so that the list does not flicker item by item. What
        // changes meanwhile is not painted, hence the InvalidateRect after it is turned on again.
        SendMessageW(FHwnd, WM_SETREDRAW, FALSE, 0);
        SendMessageW(FHwnd, LB_RESETCONTENT, 0, 0);
        for (int i = 0; i < FList.Count(); ++i)
            SendMessageW(FHwnd, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(FList.Items()[i]).c_str()));
        // Has to follow the refill, because LB_RESETCONTENT drops the selection. An index of -1
        // selects nothing.
        SendMessageW(FHwnd, LB_SETCURSEL, static_cast<WPARAM>(FList.ItemIndex()), 0);
        SetExtent();
        SendMessageW(FHwnd, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(FHwnd, nullptr, TRUE);
        FSyncing = false;
    }

    // A wider item than the list gets a horizontal scroll bar instead of being cut off.
    void SetExtent() { SendMessageW(FHwnd, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(FList.ItemsWidth()), 0); }

    void Changed(unsigned what) override {
        if (!FHwnd) return;
        if (what & chItems) FillItems();
        // A new font changes the item widths; if the items changed as well, FillItems has already
        // set the extent.
        if ((what & chFont) && !(what & chItems)) SetExtent();
        if (what & chState) {
            FSyncing = true;
            if (SendMessageW(FHwnd, LB_GETCURSEL, 0, 0) != FList.ItemIndex())
                SendMessageW(FHwnd, LB_SETCURSEL, static_cast<WPARAM>(FList.ItemIndex()), 0);
            FSyncing = false;
            InvalidateRect(FHwnd, nullptr, FALSE);
        }
        TWinImpl::Changed(what & ~(chItems | chState));
    }

    bool OnCommand(WORD code) override {
        if (code == LBN_SELCHANGE && !FSyncing) {
            FSyncing = true;
            FList.SetItemIndex(static_cast<int>(SendMessageW(FHwnd, LB_GETCURSEL, 0, 0)));
            FSyncing = false;
            return true;
        }
        return false;
    }

    LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override {
        if (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONDBLCLK) {
            // The item is looked up before the base class handles the click, since that can scroll
            // the list and bring another item under the same point. The low word names the nearest
            // item even for a point that misses, which the high word then flags.
            LRESULT hit = SendMessageW(FHwnd, LB_ITEMFROMPOINT, 0, lp);
            int idx = LOWORD(hit);
            bool outside = HIWORD(hit) != 0;
            LRESULT r = TWinImpl::WndProc(msg, wp, lp);
            // The box scrolls sideways with the item (the position is in pixels).
            int x = GET_X_LPARAM_(lp) + GetScrollPos(FHwnd, SB_HORZ);
            // The whole check column counts as the box, not just the 13 pixels drawn. An empty
            // list fails the Count test whatever index came back.
            if (!outside && x >= 0 && x < kBox + 2 && idx < FList.Count()) FList.ToggleByUser(idx);
            return r;
        }
        return TWinImpl::WndProc(msg, wp, lp);
    }
    // Mouse coordinates are signed 16-bit values; without the cast to short, -1 would read as
    // 65535.
    static int GET_X_LPARAM_(LPARAM lp) { return static_cast<int>(static_cast<short>(LOWORD(lp))); }

    bool OnMeasureItem(MEASUREITEMSTRUCT* mi) override {
        // Windows asks for this once, while Create is running, so FList must be set before that
        // call. The one height serves the whole list.
        mi->itemHeight = static_cast<UINT>(std::max(TextHeight(FList.Font()) + 1, kBox));
        return true;
    }

    bool OnDrawItem(DRAWITEMSTRUCT* di) override {
        // An itemID of -1 means that the list is empty and there is no item to paint.
        if (di->itemID == static_cast<UINT>(-1)) return true;
        int i = static_cast<int>(di->itemID);
        // The widget can already hold fewer items than the window until FillItems has run again.
        if (i >= FList.Count()) return true;
        HDC dc = di->hDC;
        RECT rc = di->rcItem;
        bool selected = (di->itemState & ODS_SELECTED) != 0;
        FillSolid(dc, rc, FList.Color() == clDefault ? clWindow : FList.Color());
        // Centres the 13-pixel box in the row: in a row 20 high that starts at 40, (20 - 13) / 2
        // is 3 and the box starts at 43.
        RECT box{rc.left + 2, rc.top + (rc.bottom - rc.top - 13) / 2, 0, 0};
        box.right = box.left + 13;
        box.bottom = box.top + 13;
        HTHEME th = OpenThemeData(FHwnd, L"BUTTON");
        bool checked = FList.Checked(i);
        if (th) {
            DrawThemeBackground(th, dc, BP_CHECKBOX, checked ? CBS_CHECKEDNORMAL : CBS_UNCHECKEDNORMAL, &box, nullptr);
            CloseThemeData(th);
        } else {
            DrawFrameControl(dc, &box, DFC_BUTTON, DFCS_BUTTONCHECK | DFCS_FLAT | (checked ? DFCS_CHECKED : 0));
        }
        RECT tr = rc;
        tr.left += kBox + 2;
        std::wstring t = W(FList.Items()[i]);
        HGDIOBJ of = SelectObject(dc, FontHandle(FList.Font()));
        SIZE ts{0, 0};
        GetTextExtentPoint32W(dc, t.c_str(), static_cast<int>(t.size()), &ts);
        // The highlight covers the caption with 2 pixels on either side, not the whole row: a
        // 50-pixel caption gives a bar 54 wide, cut off at the item's right edge.
        RECT hr{tr.left, tr.top, std::min<LONG>(tr.left + ts.cx + 4, tr.right), tr.bottom};
        if (selected) FillSolid(dc, hr, clHighlight);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGBOf(selected ? clHighlightText : FList.Font().Color));
        RECT txt = hr;
        txt.left += 2;
        DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &txt, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        SelectObject(dc, of);
        if (di->itemState & ODS_FOCUS) DrawFocusRect(dc, &hr);
        return true;
    }

    TCheckListBox& FList;
};

}  // namespace win32

std::unique_ptr<TControlImpl> TCheckListBox::CreateImpl() {
    return std::make_unique<win32::TCheckListBoxImpl>(*this);
}

}  // namespace vcl
