// List box whose items carry a check mark. A user's toggle (click on the box, Space) fires
// OnClickCheck; so does SetChecked, the call a test makes for a user's toggle.
#pragma once

#include <vector>

#include "platform/sys/Classes.h"
#include "platform/ui/Control.h"

namespace vcl {

class TCheckListBox : public TControl {
public:
    explicit TCheckListBox(TControl* parent = nullptr);
    ~TCheckListBox() override;

    // Items added at the end come unchecked; Clear drops every check mark.
    TStringList& Items() { return FItems; }
    const TStringList& Items() const { return FItems; }
    int Count() const { return FItems.Count(); }
    bool Checked(int i) const;
    // The user's toggle: sets the mark and fires OnClickCheck (when it changed).
    void SetChecked(int i, bool v);
    // Programmatic: sets the mark without an event.
    void SetCheckedSilent(int i, bool v);
    void CheckAll(bool v = true);  // no events
    int ItemIndex() const { return FItemIndex; }
    void SetItemIndex(int i);
    // A click on item i's check box: select it, toggle, OnClickCheck.
    void ToggleByUser(int i);
    bool IsFocusable() const override { return true; }
    // The check box's room before an item's text, and the width of the widest item as drawn
    // (box, text in the list's font, margins); a list narrower than that scrolls sideways.
    static constexpr int CheckRoom = 18;
    int ItemsWidth() const;
    // The list's width that shows every item whole (with the border and a vertical scroll bar).
    int FitWidth() const { return ItemsWidth() + 4 + 17; }

    TNotifyEvent OnClickCheck;

protected:
    std::unique_ptr<TControlImpl> CreateImpl() override;
    void DefaultKeyDown(int& key, TShiftState shift) override;

private:
    void ItemsChanged();
    TStringList FItems;
    std::vector<bool> FChecked;
    int FItemIndex = -1;
};

}  // namespace vcl
