/*
 * Holds a choice from a string list and keeps the control's text equal to the chosen item. FItems
 * reports its changes to ItemsChanged, which rechecks the index. Programmatic changes end in
 * SetItemIndex without events, while keys go through SelectByUser, which adds them.
 */
#include "platform/ui/ComboBox.h"

#include "platform/sys/SysUtils.h"

namespace vcl {

TComboBox::TComboBox(TControl* parent) : TControl(parent) {
    SetBounds(0, 0, 145, 21);
    FItems.OnChange = [this](TStringList&) { ItemsChanged(); };
}
TComboBox::~TComboBox() { DestroyHandle(); }

void TComboBox::ItemsChanged() {
    if (FItemIndex >= FItems.Count()) FItemIndex = -1;
    // The base SetText is named outright because this class's override searches the items and sets
    // the index instead of storing the text.
    TControl::SetText(FItemIndex >= 0 ? FItems[FItemIndex] : std::string());
    Changed(chItems);
}

void TComboBox::SetItemIndex(int i) {
    if (i < -1 || i >= FItems.Count()) i = -1;
    if (i == FItemIndex) return;
    FItemIndex = i;
    TControl::SetText(i >= 0 ? FItems[i] : std::string());
    Changed(chState);
}

void TComboBox::SetText(const std::string& s) { SetItemIndex(FItems.IndexOf(s)); }

// OnChange fires only when the index differs; OnSelect and OnClick fire even when the same item is
// picked again. Unlike SetItemIndex, an index out of range is ignored and does not clear the
// choice.
void TComboBox::SelectByUser(int i) {
    if (i < -1 || i >= FItems.Count()) return;
    bool changed = i != FItemIndex;
    SetItemIndex(i);
    if (changed) Fire(OnChange, *this);
    Fire(OnSelect, *this);
    Fire(OnClick, *this);
}

void TComboBox::SetDroppedDown(bool v) {
    if (v == FDroppedDown) return;
    FDroppedDown = v;
    Changed(chState);
}

void TComboBox::SetFocusColor(TColor c) {
    FFocusColor = c;
    Changed(chColor);
}

void TComboBox::SetFocusBorderColor(TColor c) {
    if (c == FFocusBorderColor) return;
    FFocusBorderColor = c;
    Changed(chColor);
}

TColor TComboBox::DisplayBorderColor() const { return FFocusBorderColor != clNone && Focused() ? FFocusBorderColor : clNone; }

TColor TComboBox::DisplayColor() const {
    if (FFocusColor != clNone && Focused()) return FFocusColor;
    return Color() == clDefault ? clWindow : Color();
}

bool TComboBox::WantsKey(int key) const {
    // An open list takes Enter and Esc to close itself.
    return FDroppedDown && (key == vkReturn || key == vkEscape);
}

void TComboBox::DefaultKeyDown(int& key, TShiftState shift) {
    if (HandleAllocated()) return;
    int n = FItems.Count();
    if (n == 0) return;
    switch (key) {
        // With nothing chosen (-1), both Up and Down land on item 0. At either end the index
        // stays, but SelectByUser still fires OnSelect and OnClick.
        case vkUp: SelectByUser(FItemIndex <= 0 ? 0 : FItemIndex - 1); break;
        case vkDown: SelectByUser(FItemIndex + 1 >= n ? n - 1 : FItemIndex + 1); break;
        case vkHome: SelectByUser(0); break;
        case vkEnd: SelectByUser(n - 1); break;
        case vkReturn:
        case vkEscape: SetDroppedDown(false); break;
        default: return;
    }
}

void TComboBox::DefaultKeyPress(char& key) {
    if (HandleAllocated() || static_cast<unsigned char>(key) < 32) return;
    // A letter picks the next item that starts with it, as a drop-down list does.
    int n = FItems.Count();
    // The search starts after the current item and wraps round to it last: with 4 items and index
    // 2 it visits 3, 0, 1, 2. From -1 it starts at 0. An empty list skips the loop, so the
    // remainder by n is never taken with zero.
    for (int k = 1; k <= n; ++k) {
        int i = (FItemIndex + k) % n;
        if (!FItems[i].empty() && AnsiUpperChar(FItems[i][0]) == AnsiUpperChar(key)) {
            SelectByUser(i);
            return;
        }
    }
}

}  // namespace vcl
