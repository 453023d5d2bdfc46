// Static text: bold or coloured through its font, alignment, transparent background.
#pragma once

#include "platform/ui/Control.h"

namespace vcl {

class TLabel : public TControl {
public:
    explicit TLabel(TControl* parent = nullptr);
    ~TLabel() override;

    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment a);
    TVerticalAlignment Layout() const { return FLayout; }
    void SetLayout(TVerticalAlignment l);
    // Paints no background: the parent shows through.
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool v);
    bool WordWrap() const { return FWordWrap; }
    void SetWordWrap(bool v);
    // Sizes itself to the text (approximate metrics headless, real ones in Win32).
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool v);
    // The control whose focus an accelerator (&x) gives.
    TControl* FocusControlTarget = nullptr;

    void SetText(const std::string& s) override;
    // An auto-sized label keeps the size of its text wherever it is put.
    void SetBounds(int left, int top, int width, int height) override;
    TColor DisplayColor() const override;

protected:
    std::unique_ptr<TControlImpl> CreateImpl() override;
    void StateChanged(unsigned what) override;

private:
    void AdjustSize();
    TAlignment FAlignment = taLeftJustify;
    TVerticalAlignment FLayout = tlTop;
    bool FTransparent = false;
    bool FWordWrap = false;
    bool FAutoSize = true;
    bool FAdjusting = false;
};

// The size the label's text takes wrapped at maxWidth (word wrap on): measured as the label
// draws it (its DC, font and format), so that a label of that size never cuts a letter off
// (headless: an estimate).
void MeasureWrappedText(const TLabel& label, int maxWidth, int& width, int& height);
// Width in pixels of text in a font, as the backend measures it (headless: an estimate).
int TextWidth(const TFont& font, const std::string& text);
int TextHeight(const TFont& font);

}  // namespace vcl
