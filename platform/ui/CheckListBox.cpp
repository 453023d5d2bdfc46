/*
 * Keeps a vector of check marks in step with a string list and handles selection and toggling. Any
 * change of FItems arrives through its OnChange in ItemsChanged, which resizes FChecked. A user's
 * toggle runs from ToggleByUser through SetChecked to SetCheckedSilent, and the event comes last.
 */
#include "platform/ui/CheckListBox.h"

#include <algorithm>

#include "platform/ui/Label.h"

namespace vcl {

TCheckListBox::TCheckListBox(TControl* parent) : TControl(parent) {
    SetBounds(0, 0, 121, 97);
    FItems.OnChange = [this](TStringList&) { ItemsChanged(); };
}
TCheckListBox::~TCheckListBox() { DestroyHandle(); }

int TCheckListBox::ItemsWidth() const {
    int widest = 0;
    for (int i = 0; i < Count(); ++i) widest = std::max(widest, TextWidth(Font(), FItems[i]));
    // A widest text of 60 gives 18 + 60 + 6 = 84; an empty list gives 0, not the bare margins.
    return Count() ? CheckRoom + widest + 6 : 0;
}

void TCheckListBox::ItemsChanged() {
    if (FItems.Count() == 0) FChecked.clear();
    // FChecked must be as long as the list: Checked tests the index against Count() and then reads
    // the vector unchecked.
    FChecked.resize(static_cast<size_t>(FItems.Count()), false);
    if (FItemIndex >= FItems.Count()) FItemIndex = -1;
    Changed(chItems);
}

bool TCheckListBox::Checked(int i) const {
    if (i < 0 || i >= Count()) throw EListError("List index out of bounds (" + std::to_string(i) + ")");
    return FChecked[static_cast<size_t>(i)];
}

void TCheckListBox::SetCheckedSilent(int i, bool v) {
    if (Checked(i) == v) return;
    FChecked[static_cast<size_t>(i)] = v;
    Changed(chState);
}

void TCheckListBox::SetChecked(int i, bool v) {
    // Checked throws EListError on a bad index before anything changes. The mark is stored before
    // the event, so a handler reads the new state.
    if (Checked(i) == v) return;
    SetCheckedSilent(i, v);
    Fire(OnClickCheck, *this);
}

void TCheckListBox::CheckAll(bool v) {
    for (size_t i = 0; i < FChecked.size(); ++i) FChecked[i] = v;
    Changed(chState);
}

void TCheckListBox::SetItemIndex(int i) {
    if (i < -1 || i >= Count()) i = -1;
    if (i == FItemIndex) return;
    FItemIndex = i;
    Changed(chState);
}

void TCheckListBox::ToggleByUser(int i) {
    if (i < 0 || i >= Count() || !EnabledInTree()) return;
    SetItemIndex(i);
    SetChecked(i, !Checked(i));
}

void TCheckListBox::DefaultKeyDown(int& key, TShiftState) {
    // Space toggles in both backends (the native list box knows no check marks).
    if (key == vkSpace) {
        if (FItemIndex >= 0) ToggleByUser(FItemIndex);
        // Zero marks the key as handled even when no item is selected, so PressKey sends no
        // character after it.
        key = 0;
        return;
    }
    if (HandleAllocated()) return;
    int n = Count();
    switch (key) {
        case vkUp: if (n) SetItemIndex(FItemIndex <= 0 ? 0 : FItemIndex - 1); break;
        case vkDown: if (n) SetItemIndex(FItemIndex + 1 >= n ? n - 1 : FItemIndex + 1); break;
        default: return;
    }
}

}  // namespace vcl
