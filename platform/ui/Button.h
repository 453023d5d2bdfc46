// Push button: caption, modal result (a click sets it on the form), Cancel (Esc presses it),
// Default (Enter presses it), a small picture drawn by the widget layer, and the Office look of
// the styled buttons.
#pragma once

#include "platform/ui/Control.h"

namespace vcl {

// Small pictures, drawn as simple vector glyphs (16 by 16).
enum TButtonGlyph : uint8_t {
    bgNone, bgOk, bgCancel, bgRefresh, bgExpand, bgCollapse, bgEdit, bgInsert, bgSave, bgCopy,
    bgImport, bgDelete, bgExport
};
// Native push button or the Office 2007 styled button painted by the widget layer.
enum TButtonLook : uint8_t { blNative, blOffice };

class TButton : public TControl {
public:
    explicit TButton(TControl* parent = nullptr);
    ~TButton() override;

    int ModalResult() const { return FModalResult; }
    void SetModalResult(int r) { FModalResult = r; }
    bool Cancel() const { return FCancel; }
    void SetCancel(bool v) { FCancel = v; }
    bool Default() const { return FDefault; }
    void SetDefault(bool v);
    TButtonGlyph Glyph() const { return FGlyph; }
    void SetGlyph(TButtonGlyph g);
    TButtonLook Look() const { return FLook; }
    void SetLook(TButtonLook l);

    // The form's ModalResult takes the button's, then OnClick runs (one dispatch). A disabled
    // button ignores it, as it would a user's click.
    void Click() override;
    bool IsFocusable() const override { return true; }

protected:
    std::unique_ptr<TControlImpl> CreateImpl() override;
    void DefaultKeyDown(int& key, TShiftState shift) override;

private:
    int FModalResult = 0;
    bool FCancel = false;
    bool FDefault = false;
    TButtonGlyph FGlyph = bgNone;
    TButtonLook FLook = blNative;
};

}  // namespace vcl
