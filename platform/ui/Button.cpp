/*
 * Turns a click, or Space while there is no native handle, into a modal result for the form
 * followed by OnClick, and reports style changes to the implementation.
 */
#include "platform/ui/Button.h"

#include "platform/ui/Form.h"

namespace vcl {

TButton::TButton(TControl* parent) : TControl(parent) { SetBounds(0, 0, 75, 25); }
TButton::~TButton() { DestroyHandle(); }

void TButton::SetDefault(bool v) {
    if (v == FDefault) return;
    FDefault = v;
    Changed(chStyle);
}
void TButton::SetGlyph(TButtonGlyph g) {
    if (g == FGlyph) return;
    FGlyph = g;
    Changed(chStyle);
}
void TButton::SetLook(TButtonLook l) {
    if (l == FLook) return;
    FLook = l;
    Changed(chStyle);
}

void TButton::Click() {
    if (!EnabledInTree()) return;
    Application().Dispatch([&] {
        // The form gets its result before OnClick runs, so the handler finds it already set. Zero
        // means the button leaves the form's result alone.
        if (FModalResult != 0)
            if (TForm* f = ParentForm()) f->SetModalResult(FModalResult);
        if (OnClick) OnClick(*this);
    });
}

void TButton::DefaultKeyDown(int& key, TShiftState shift) {
    // The native button clicks itself on Space.
    if (key == vkSpace && !HandleAllocated()) Click();
}

}  // namespace vcl
