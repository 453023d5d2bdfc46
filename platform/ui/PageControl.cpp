/*
 * Keeps an ordered list of tab sheets and shows the active one. A sheet joins or leaves through
 * SetPageControl, which keeps its back pointer, its parent and the pager's list in step. Switches
 * go through SetActivePageIndex; a user's click gets there only if OnChanging does not refuse, and
 * fires OnChange afterwards.
 */
#include "platform/ui/PageControl.h"

#include <algorithm>

namespace vcl {

TTabSheet::TTabSheet(TPageControl* pc) {
    SetTabStop(false);
    TControl::SetVisible(false);
    SetAlign(alClient);
    if (pc) SetPageControl(pc);
}

TTabSheet::~TTabSheet() {
    if (FPageControl) FPageControl->RemovePage(this);
    DestroyHandle();
}

void TTabSheet::SetPageControl(TPageControl* pc) {
    if (pc == FPageControl) return;
    if (FPageControl) FPageControl->RemovePage(this);
    FPageControl = pc;
    SetParent(pc);
    if (pc) pc->InsertPage(this);
}

int TTabSheet::PageIndex() const {
    if (!FPageControl) return -1;
    auto& p = FPageControl->FPages;
    return static_cast<int>(std::find(p.begin(), p.end(), this) - p.begin());
}

void TTabSheet::SetText(const std::string& s) {
    TControl::SetText(s);
    if (FPageControl) FPageControl->Changed(chItems);
}

TColor TTabSheet::DisplayColor() const { return Color() == clDefault ? clBtnFace : Color(); }

TPageControl::TPageControl(TControl* parent) : TControl(parent) { SetBounds(0, 0, 289, 193); }

TPageControl::~TPageControl() {
    // Sheets destroyed later must not call RemovePage on a pager that is gone.
    for (TTabSheet* p : FPages) p->FPageControl = nullptr;
    FPages.clear();
    DestroyHandle();
}

void TPageControl::InsertPage(TTabSheet* p) {
    FPages.push_back(p);
    Changed(chItems);
    if (FActive < 0) SetActivePageIndex(0);
}

void TPageControl::RemovePage(TTabSheet* p) {
    auto it = std::find(FPages.begin(), FPages.end(), p);
    if (it == FPages.end()) return;
    int idx = static_cast<int>(it - FPages.begin());
    FPages.erase(it);
    p->FPageControl = nullptr;
    if (idx == FActive) {
        // Cleared first, since SetActivePageIndex returns early on an unchanged index. Removing
        // active page 2 of 0..2 leaves two pages and activates min(2, 1) = 1.
        FActive = -1;
        if (!FPages.empty()) SetActivePageIndex(std::min(idx, PageCount() - 1));
    } else if (idx < FActive) {
        // The active sheet slid down one place: with 3 active, removing 1 leaves it at 2.
        --FActive;
    }
    Changed(chItems);
}

void TPageControl::SetActivePageIndex(int i) {
    if (i < 0 || i >= PageCount()) i = -1;
    if (i == FActive) return;
    // The sheet that goes away must not keep the focus.
    TTabSheet* old = ActivePage();
    FActive = i;
    if (TTabSheet* p = ActivePage()) p->SetVisible(true);
    if (old) old->SetVisible(false);
    Changed(chState);
}

void TPageControl::SetActivePage(TTabSheet* p) {
    auto it = std::find(FPages.begin(), FPages.end(), p);
    SetActivePageIndex(it == FPages.end() ? -1 : static_cast<int>(it - FPages.begin()));
}

void TPageControl::SelectTabByUser(int i) {
    if (i < 0 || i >= PageCount() || i == FActive || !EnabledInTree()) return;
    bool allow = true;
    // A false result from Dispatch counts as a refusal, whatever the handler left in allow.
    if (OnChanging && !Application().Dispatch([&] { OnChanging(*this, allow); })) allow = false;
    if (!allow) {
        Changed(chState);  // the native tab goes back
        return;
    }
    SetActivePageIndex(i);
    Fire(OnChange, *this);
}

TRect TPageControl::DisplayRect() const {
    // At 289 by 193 with the default strip and border this gives 2, 24, 287, 191.
    TRect r = Rect(PageBorder, TabHeight + PageBorder, Width() - PageBorder, Height() - PageBorder);
    // A control smaller than its frame gets an empty area, not a negative one.
    if (r.Right < r.Left) r.Right = r.Left;
    if (r.Bottom < r.Top) r.Bottom = r.Top;
    return r;
}

TRect TPageControl::ClientRect() const { return DisplayRect(); }

}  // namespace vcl
