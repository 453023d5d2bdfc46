// The module's title look of a data grid.
#pragma once

#include "platform/ui/DBGrid.h"

namespace vendrola {

// Steel-blue title background of the module's grids (red 86, green 125, blue 176).
inline constexpr vcl::TColor GridTitleColor = vcl::RGBToColor(86, 125, 176);

// Every column title that exists now: background GridTitleColor, white bold text; the title
// font's face and size, the widths and the cells stay as they are.
void FormatGridTitles(vcl::TDBGrid& grid);

}  // namespace vendrola
