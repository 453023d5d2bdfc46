/*
 * Turns system colours into the RGB values Windows uses now; other colours pass unchanged.
 */
#include "platform/ui/Graphics.h"

#include "platform/ui/win32/WinControl.h"

namespace vcl {

TColor ColorToRGB(TColor c) {
    if (!IsSystemColor(c)) return c;
    COLORREF v = GetSysColor(static_cast<int>(c & 0xFF));
    return RGBToColor(GetRValue(v), GetGValue(v), GetBValue(v));
}

}  // namespace vcl
