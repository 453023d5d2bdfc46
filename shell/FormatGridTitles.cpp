/*
 * Gives every current column title one look, working on a copy of its font so that face and size
 * survive.
 */
#include "shell/FormatGridTitles.h"

namespace vendrola {

void FormatGridTitles(vcl::TDBGrid& grid) {
    for (int i = 0; i < grid.Columns().Count(); ++i) {
        vcl::TColumnTitle& title = grid.Columns()[i].Title();
        title.SetColor(GridTitleColor);
        vcl::TFont font = title.Font();
        font.Color = vcl::clWhite;
        font.Style = vcl::fsBold;
        title.SetFont(font);
    }
}

}  // namespace vendrola
