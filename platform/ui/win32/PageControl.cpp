// Win32 pagers: the native tab control; each sheet is a window of ours inside it, placed in the
// tab control's display area.
#include "platform/ui/PageControl.h"

#include "platform/ui/win32/WinControl.h"

namespace vcl {
namespace win32 {

// Page index and native tab index are the same number throughout, so indices pass between widget
// and control unchanged. FSyncing marks our own changes to the control, and OnNotify ignores
// selection messages while it is set.
class TPageControlImpl : public TWinImpl {
public:
    explicit TPageControlImpl(TPageControl& pc) : TWinImpl(pc), FPages(pc) {
        Create(WC_TABCONTROLW, WS_CHILD | WS_TABSTOP | WS_CLIPCHILDREN, WS_EX_CONTROLPARENT);
        // The tabs go in before measuring, because the rectangle TabCtrl_AdjustRect returns
        // depends on the tab row.
        FillTabs();
        Measure();
    }

    void FillTabs() {
        FSyncing = true;
        TabCtrl_DeleteAllItems(FHwnd);
        for (int i = 0; i < FPages.PageCount(); ++i) {
            std::wstring t = W(FPages.Pages(i)->Caption());
            TCITEMW it{};
            it.mask = TCIF_TEXT;
            // For an empty caption &t[0] still points at the string's terminating zero, so the
            // control gets valid text.
            it.pszText = &t[0];
            SendMessageW(FHwnd, TCM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&it));
        }
        TabCtrl_SetCurSel(FHwnd, FPages.ActivePageIndex());
        FSyncing = false;
    }

    // The display area of the native control decides where the sheets go.
    void Measure() {
        // A width or height of 100 or less is replaced by 400 or 300, so a control without a real
        // size can still be measured. If the adjusted rectangle starts at left 4, top 24, border
        // is 4 and tab is 20.
        RECT r{0, 0, FPages.Width() > 100 ? FPages.Width() : 400, FPages.Height() > 100 ? FPages.Height() : 300};
        int w = r.right, h = r.bottom;
        TabCtrl_AdjustRect(FHwnd, FALSE, &r);
        int border = r.left > 0 ? static_cast<int>(r.left) : 2;
        int tab = static_cast<int>(r.top) - border;
        (void)w;
        (void)h;
        // Realign runs only when a value differs, so measuring again with the same font causes no
        // new layout.
        if (tab > 0 && (tab != FPages.TabHeight || border != FPages.PageBorder)) {
            FPages.TabHeight = tab;
            FPages.PageBorder = border;
            FPages.Realign();
        }
    }

    void Changed(unsigned what) override {
        if (!FHwnd) return;
        if (what & chItems) FillTabs();
        if (what & chState) {
            FSyncing = true;
            TabCtrl_SetCurSel(FHwnd, FPages.ActivePageIndex());
            FSyncing = false;
        }
        // The font sets the tab height, so the control must have it before Measure asks.
        if (what & chFont) {
            TWinImpl::SyncFont();
            Measure();
        }
        TWinImpl::Changed(what & ~(chItems | chState | chFont));
    }

    bool OnNotify(NMHDR* nm, LRESULT& result) override {
        if (nm->code == TCN_SELCHANGE && !FSyncing) {
            FPages.SelectTabByUser(TabCtrl_GetCurSel(FHwnd));
            // A refused change puts the native tab back.
            if (TabCtrl_GetCurSel(FHwnd) != FPages.ActivePageIndex()) TabCtrl_SetCurSel(FHwnd, FPages.ActivePageIndex());
            return true;
        }
        return false;
    }

    TPageControl& FPages;
};

class TTabSheetImpl : public TWinImpl {
public:
    explicit TTabSheetImpl(TTabSheet& s) : TWinImpl(s) {
        Create(nullptr, WS_CHILD | WS_CLIPCHILDREN, WS_EX_CONTROLPARENT);
    }
};

}  // namespace win32

std::unique_ptr<TControlImpl> TPageControl::CreateImpl() {
    return std::make_unique<win32::TPageControlImpl>(*this);
}
std::unique_ptr<TControlImpl> TTabSheet::CreateImpl() {
    return std::make_unique<win32::TTabSheetImpl>(*this);
}

}  // namespace vcl
