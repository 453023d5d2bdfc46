/*
 * Checks that FormatGridTitles restyles column titles and leaves the rest of the grid alone. One
 * test gives three columns different title colours, fonts and widths, formats the grid and
 * compares each column with its starting values; the other passes a grid without columns and
 * expects none to appear.
 */
#include <gtest/gtest.h>

#include "platform/ui/DBGrid.h"
#include "shell/FormatGridTitles.h"

using namespace vcl;

TEST(FormatGridTitles, EveryTitleTurnsWhiteBoldOnSteelBlueKeepingFaceSizeAndWidths) {
    TDBGrid grid;
    struct {
        const char* Field;
        TColor Color;
        TFont Font;
        int Width;
    } before[] = {
        {"A", clBtnFace, TFont{}, 40},
        {"B", clYellow, TFont{"Courier New", 12, clRed, fsItalic | fsUnderline, 0}, 120},
        {"C", RGBToColor(86, 125, 176), TFont{"Arial", 8, clWhite, fsBold | fsStrikeOut, 0}, 75},
    };
    for (auto& b : before) {
        TColumn& c = grid.Columns().Add(b.Field);
        c.Title().SetColor(b.Color);
        c.Title().SetFont(b.Font);
        c.SetWidth(b.Width);
        // Aqua differs from the title colour, so painting the whole column instead of its title
        // would fail the check below.
        c.SetColor(clAqua);
    }
    vendrola::FormatGridTitles(grid);
    ASSERT_EQ(grid.Columns().Count(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(before[i].Field);
        const TColumn& c = grid.Columns()[i];
        EXPECT_EQ(c.Title().Color(), RGBToColor(86, 125, 176));
        EXPECT_EQ(c.Title().Font().Color, clWhite);
        // Exact equality: the second column's italic and underline must be gone, not joined by
        // bold.
        EXPECT_EQ(c.Title().Font().Style, TFontStyles(fsBold));
        EXPECT_EQ(c.Title().Font().Name, before[i].Font.Name);
        EXPECT_EQ(c.Title().Font().Size, before[i].Font.Size);
        EXPECT_EQ(c.Width(), before[i].Width);
        EXPECT_EQ(c.Color(), clAqua);
    }
}

TEST(FormatGridTitles, GridWithoutColumnsStaysWithoutColumns) {
    TDBGrid grid;
    vendrola::FormatGridTitles(grid);
    EXPECT_EQ(grid.Columns().Count(), 0);
    EXPECT_FALSE(grid.Columns().Persistent());
}
