// A page's XLSX export compared cell for cell with the grid it came from, as openpyxl reads it
// and as LibreOffice shows it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "platform/db/Field.h"
#include "platform/sys/SysUtils.h"
#include "platform/ui/DBGrid.h"
#include "tests/support/XlsxReadBack.h"

namespace vendrola::test {

// textFields: the numeric fields the page writes as text (codes). Text columns hold the grid's
// text (a line break as LF), number columns the field's exact value, date columns dates shown as the grid shows
// them; LibreOffice shows every cell as the grid does, a number with more decimals than the
// grid's format with all of them.
inline void ExpectXlsxHoldsGrid(vcl::TDBGrid& g, const std::string& xlsx, const std::string& sheet,
                                const std::set<std::string>& textFields) {
    const TXlsxBook book = ReadXlsxWithOpenpyxl(xlsx);
    EXPECT_EQ(book.Meta.at("sheets"), sheet);
    EXPECT_EQ(book.Meta.at("freeze"), "A2");
    const int cols = g.Columns().Count();
    ASSERT_EQ(book.Rows.size(), static_cast<size_t>(g.RowCount()) + 1);
    EXPECT_EQ(book.Meta.at("titlebold"), std::string(static_cast<size_t>(cols), '1'));
    const auto shown = ReadXlsxWithLibreOffice(xlsx);
    ASSERT_EQ(shown.size(), book.Rows.size());
    for (int c = 0; c < cols; ++c) {
        const size_t col = static_cast<size_t>(c);
        const std::string title = g.Columns()[c].Title().Caption();
        EXPECT_EQ(book.Rows[0][col].Value, title);
        EXPECT_EQ(shown[0][col], title);
        const vcl::TField& f = *g.Columns()[c].Field();
        char kind = 't';
        if (!textFields.count(f.FieldName())) {
            switch (vcl::StorageKindOf(f.DataType())) {
                case vcl::TStorageKind::Float:
                    kind = f.DataType() == vcl::ftDate ? 'd' : 'n';
                    break;
                case vcl::TStorageKind::Integer: kind = 'n'; break;
                default: break;
            }
        }
        for (int r = 1; r <= g.RowCount(); ++r) {
            const size_t row = static_cast<size_t>(r);
            const TXlsxCell& cell = book.Rows[row][col];
            std::string grid = g.CellText(c, r);
            for (size_t p; (p = grid.find('\r')) != std::string::npos;)
                grid.replace(p, 1, p + 1 < grid.size() && grid[p + 1] == '\n' ? "" : "\n");
            std::string calc = grid;
            if (grid.empty()) {
                EXPECT_EQ(cell.Kind, '-') << title << " row " << r;
            } else if (kind == 'n') {
                EXPECT_EQ(cell.Kind, 'n') << title << " row " << r;
                const double v = f.ValueAt(r).AsFloat();
                EXPECT_EQ(std::strtod(cell.Value.c_str(), nullptr), v) << title << " row " << r;
                if (!f.DisplayFormat().empty()) calc = vcl::FormatFloat(f.DisplayFormat() + "########", v);
            } else {
                EXPECT_EQ(cell.Kind, kind) << title << " row " << r;
                EXPECT_EQ(cell.Value, grid) << title << " row " << r;
            }
            EXPECT_EQ(shown[row][col], calc) << title << " row " << r;
        }
    }
}

}  // namespace vendrola::test
