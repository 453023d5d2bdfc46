// Colours, fonts and the layout vocabulary (alignment, anchors, rectangles) of the widgets.
#pragma once

#include <cstdint>
#include <string>

#include "platform/db/Field.h"  // TAlignment (taLeftJustify, taRightJustify, taCenter)

namespace vcl {

// 0x00BBGGRR as Win32's COLORREF; a system colour is 0x80000000 | the COLOR_xxx index.
using TColor = uint32_t;

constexpr TColor RGBToColor(uint8_t r, uint8_t g, uint8_t b) {
    return TColor(r) | (TColor(g) << 8) | (TColor(b) << 16);
}
constexpr uint8_t RedOf(TColor c) { return uint8_t(c & 0xFF); }
constexpr uint8_t GreenOf(TColor c) { return uint8_t((c >> 8) & 0xFF); }
constexpr uint8_t BlueOf(TColor c) { return uint8_t((c >> 16) & 0xFF); }

constexpr TColor clBlack = 0x000000, clMaroon = 0x000080, clGreen = 0x008000, clOlive = 0x008080,
                 clNavy = 0x800000, clPurple = 0x800080, clTeal = 0x808000, clGray = 0x808080,
                 clSilver = 0xC0C0C0, clRed = 0x0000FF, clLime = 0x00FF00, clYellow = 0x00FFFF,
                 clBlue = 0xFF0000, clFuchsia = 0xFF00FF, clAqua = 0xFFFF00, clWhite = 0xFFFFFF;
constexpr TColor clNone = 0x1FFFFFFF;     // nothing painted / not set
constexpr TColor clDefault = 0x20000000;  // the control's own default

constexpr TColor clSystemColor = 0x80000000;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnShadow = clSystemColor | 16;
constexpr TColor clGrayText = clSystemColor | 17;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clBtnHighlight = clSystemColor | 20;
constexpr TColor cl3DDkShadow = clSystemColor | 21;
constexpr TColor cl3DLight = clSystemColor | 22;
constexpr TColor clInfoBk = clSystemColor | 24;

inline bool IsSystemColor(TColor c) { return (c & clSystemColor) != 0 && c != clNone; }
// The RGB value of a colour: system colours as the system paints them (Win32: GetSysColor;
// headless: the classic Windows defaults, e.g. clWindow white, cl3DLight 227,227,227... see
// headless/Graphics.cpp).
TColor ColorToRGB(TColor c);

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = unsigned;

// Plain data: controls take a copy through SetFont, so the backend always sees the change.
struct TFont {
    std::string Name = "Tahoma";
    int Size = 8;  // points
    TColor Color = clWindowText;
    TFontStyles Style = 0;
    int Charset = 1;  // DEFAULT_CHARSET; 0 = ANSI (Western)
    bool Bold() const { return (Style & fsBold) != 0; }
    bool operator==(const TFont& o) const {
        return Name == o.Name && Size == o.Size && Color == o.Color && Style == o.Style &&
               Charset == o.Charset;
    }
    bool operator!=(const TFont& o) const { return !(*this == o); }
};

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool Contains(int x, int y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
    bool operator==(const TRect& o) const {
        return Left == o.Left && Top == o.Top && Right == o.Right && Bottom == o.Bottom;
    }
};
inline TRect Rect(int l, int t, int r, int b) { return TRect{l, t, r, b}; }

enum TAlign : uint8_t { alNone, alTop, alBottom, alLeft, alRight, alClient };

enum TAnchorKind : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = unsigned;

enum TVerticalAlignment : uint8_t { tlTop, tlCenter, tlBottom };

// Shift state of a key or mouse event.
enum TShiftFlag : unsigned { ssShift = 1, ssAlt = 2, ssCtrl = 4 };
using TShiftState = unsigned;

// Virtual key codes (the Win32 values; named vkXxx because windows.h defines VK_XXX macros).
enum : int {
    vkBack = 8, vkTab = 9, vkReturn = 13, vkShift = 16, vkControl = 17, vkMenu = 18,
    vkEscape = 27, vkSpace = 32, vkPrior = 33, vkNext = 34, vkEnd = 35, vkHome = 36, vkLeft = 37,
    vkUp = 38, vkRight = 39, vkDown = 40, vkDelete = 46, vkF4 = 115
};

}  // namespace vcl
