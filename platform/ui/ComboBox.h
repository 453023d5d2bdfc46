// Drop-down list: a choice among its items only (no free text). ItemIndex -1 = nothing chosen;
// Text is the chosen item's text, or empty.
#pragma once

#include "platform/sys/Classes.h"
#include "platform/ui/Control.h"

namespace vcl {

class TComboBox : public TControl {
public:
    explicit TComboBox(TControl* parent = nullptr);
    ~TComboBox() override;

    // Changing the items keeps the index when it is still valid, else -1.
    TStringList& Items() { return FItems; }
    const TStringList& Items() const { return FItems; }
    int ItemIndex() const { return FItemIndex; }
    // Out of range = -1. Programmatic: no OnChange.
    void SetItemIndex(int i);
    // Selects the item whose whole text equals s without regard to case (Windows-1252 aware),
    // or nothing.
    void SetText(const std::string& s) override;
    int DropDownCount = 8;
    bool DroppedDown() const { return FDroppedDown; }
    void SetDroppedDown(bool v);
    TColor FocusColor() const { return FFocusColor; }
    void SetFocusColor(TColor c);
    // A border of this colour around the field while it has the focus (clNone: none).
    TColor FocusBorderColor() const { return FFocusBorderColor; }
    void SetFocusBorderColor(TColor c);
    // The border colour drawn now: FocusBorderColor while focused, else clNone.
    TColor DisplayBorderColor() const;
    TColor DisplayColor() const override;
    bool IsFocusable() const override { return true; }

    // What a user's choice does (a click in the list, the arrow keys): sets the index and
    // fires OnChange and OnClick.
    void SelectByUser(int i);

    TNotifyEvent OnChange;
    TNotifyEvent OnSelect;

protected:
    std::unique_ptr<TControlImpl> CreateImpl() override;
    void DefaultKeyDown(int& key, TShiftState shift) override;
    void DefaultKeyPress(char& key) override;
    bool WantsKey(int key) const override;
    bool HasOpenPopup() const override { return FDroppedDown && Showing(); }
    void ClosePopup() override { SetDroppedDown(false); }

private:
    void ItemsChanged();
    TStringList FItems;
    int FItemIndex = -1;
    bool FDroppedDown = false;
    TColor FFocusColor = clNone;
    TColor FFocusBorderColor = clNone;
};

}  // namespace vcl
