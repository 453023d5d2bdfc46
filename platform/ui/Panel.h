// Container panel: plain (bevels, caption) or styled in the Office 2007 Luna blue look that the
// widget layer paints itself (gradient, border, the style's text colour).
#pragma once

#include "platform/ui/Bevel.h"
#include "platform/ui/Control.h"

namespace vcl {

enum TPanelStyle : uint8_t { psNative, psOffice2007Luna };

class TPanel : public TControl {
public:
    explicit TPanel(TControl* parent = nullptr);
    ~TPanel() override;

    TBevelCut BevelOuter() const { return FBevelOuter; }
    void SetBevelOuter(TBevelCut b);
    TBevelCut BevelInner() const { return FBevelInner; }
    void SetBevelInner(TBevelCut b);
    int BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(int w);
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment a);
    TPanelStyle Style() const { return FStyle; }
    void SetStyle(TPanelStyle s);
    // Office 2007 Luna colours: gradient top and bottom, border, and the text colour labels on
    // the panel use.
    static constexpr TColor LunaTop = RGBToColor(227, 239, 255);
    static constexpr TColor LunaBottom = RGBToColor(175, 210, 255);
    static constexpr TColor LunaBorder = RGBToColor(101, 147, 207);
    static constexpr TColor LunaText = RGBToColor(21, 66, 139);
    // The text colour of the style (LunaText) or the font's colour.
    TColor TextColor() const;

    TRect ClientRect() const override;
    TColor DisplayColor() const override;

    // The panel's size changed (its own layout may follow it).
    TNotifyEvent OnResize;

protected:
    std::unique_ptr<TControlImpl> CreateImpl() override;
    void Resized() override { Fire(OnResize, *this); }

private:
    TBevelCut FBevelOuter = bvRaised;
    TBevelCut FBevelInner = bvNone;
    int FBorderWidth = 0;
    TAlignment FAlignment = taCenter;
    TPanelStyle FStyle = psNative;
};

}  // namespace vcl
