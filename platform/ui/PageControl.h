// Tabbed pager: pages (tab sheets) with captions, one active. A user's tab click fires
// OnChanging (which may refuse) and OnChange; setting the active page from code does not.
#pragma once

#include <vector>

#include "platform/ui/Control.h"

namespace vcl {

class TPageControl;

class TTabSheet : public TControl {
public:
    explicit TTabSheet(TPageControl* pageControl = nullptr);
    ~TTabSheet() override;
    TPageControl* PageControl() const { return FPageControl; }
    // Adds the sheet as the last page (or removes it with nullptr); also its parent.
    void SetPageControl(TPageControl* pc);
    int PageIndex() const;
    bool TabVisible = true;
    void SetText(const std::string& s) override;
    TColor DisplayColor() const override;

protected:
    std::unique_ptr<TControlImpl> CreateImpl() override;

private:
    friend class TPageControl;
    TPageControl* FPageControl = nullptr;
};

class TPageControl : public TControl {
public:
    explicit TPageControl(TControl* parent = nullptr);
    ~TPageControl() override;

    int PageCount() const { return static_cast<int>(FPages.size()); }
    TTabSheet* Pages(int i) const { return FPages.at(static_cast<size_t>(i)); }
    int ActivePageIndex() const { return FActive; }
    // Programmatic: no events. Out of range = -1 (no page).
    void SetActivePageIndex(int i);
    TTabSheet* ActivePage() const { return FActive >= 0 ? FPages[FActive] : nullptr; }
    void SetActivePage(TTabSheet* p);
    // What a click on tab i does: OnChanging(allow), switch, OnChange.
    void SelectTabByUser(int i);
    // Height of the tab strip above the pages, and the page frame (the Win32 backend measures
    // both on the native control).
    int TabHeight = 22;
    int PageBorder = 2;

    TRect ClientRect() const override;
    // The area of the pages in the control's coordinates.
    TRect DisplayRect() const;
    bool IsFocusable() const override { return true; }

    TNotifyEvent OnChange;
    std::function<void(TControl& sender, bool& allowChange)> OnChanging;

protected:
    std::unique_ptr<TControlImpl> CreateImpl() override;

private:
    friend class TTabSheet;
    void InsertPage(TTabSheet* p);
    void RemovePage(TTabSheet* p);
    std::vector<TTabSheet*> FPages;
    int FActive = -1;
};

}  // namespace vcl
