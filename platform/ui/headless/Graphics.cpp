// Headless system colours: the classic Windows defaults.
#include "platform/ui/Graphics.h"

namespace vcl {

TColor ColorToRGB(TColor c) {
    if (!IsSystemColor(c)) return c;
    switch (c & 0xFF) {
        case 5: return clWhite;                       // window
        case 8: return clBlack;                       // window text
        case 13: return RGBToColor(0, 120, 215);      // highlight
        case 14: return clWhite;                      // highlight text
        case 15: return RGBToColor(240, 240, 240);    // button face
        case 16: return RGBToColor(160, 160, 160);    // button shadow
        case 17: return RGBToColor(109, 109, 109);    // grey text
        case 18: return clBlack;                      // button text
        case 20: return clWhite;                      // button highlight
        case 21: return RGBToColor(105, 105, 105);    // 3-D dark shadow
        case 22: return RGBToColor(227, 227, 227);    // 3-D light
        case 24: return RGBToColor(255, 255, 225);    // info background
        default: return RGBToColor(192, 192, 192);
    }
}

}  // namespace vcl
