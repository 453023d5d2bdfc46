// The data grid bound to a real client dataset through a data source.
#include <gtest/gtest.h>

#include "platform/db/ClientDataSet.h"
#include "platform/db/DataSource.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/Form.h"
#include "platform/ui/headless/DialogDriver.h"

using namespace vcl;

namespace {

// Drives a grid over an in-memory dataset and reads back what it would show: text, colours,
// highlight, title clicks and message boxes. Rows derives each value from the row number, so a
// cell's text tells which record it came from: row 2 holds 10000002, ITEM 2 and 2001.0. The
// fixture clears the dialog driver, loads five records and then attaches the grid; its tests
// change the dataset or the grid's options and check that the grid follows. Grid rows count from
// 1, columns from 0.
TDataPacket Rows(int n) {
    TDataPacket p;
    p.AddField({"NCM", ftString, 8});
    p.AddField({"DESCRICAO", ftString, 255});
    p.AddField({"ALIQNAC", ftFloat});
    for (int i = 1; i <= n; ++i)
        p.AppendRow({Variant(std::to_string(10000000 + i)), Variant("ITEM " + std::to_string(i)),
                     Variant(i * 1000.5)});
    return p;
}

// Members die in reverse order, so a test ends with the source and the dataset gone before the
// grid that is bound to them.
struct GridFixture : ::testing::Test {
    TForm Form;
    TDBGrid Grid{&Form};
    TClientDataSet Data;
    TDataSource Source{&Data};
    void SetUp() override {
        // The driver is a single shared instance; messages left by an earlier test would upset the
        // counts below.
        headless::TDialogDriver::Instance().Reset();
        Data.SetData(Rows(5));
        Grid.SetDataSource(&Source);
    }
};

TEST_F(GridFixture, DefaultColumnsComeFromTheFieldsAndCellsFromDisplayText) {
    ASSERT_EQ(Grid.Columns().Count(), 3);
    EXPECT_FALSE(Grid.Columns().Persistent());
    EXPECT_EQ(Grid.Columns()[1].Title().Caption(), "DESCRICAO");
    EXPECT_EQ(Grid.RowCount(), 5);
    EXPECT_EQ(Grid.CellText(0, 1), "10000001");
    EXPECT_EQ(Grid.CellText(1, 5), "ITEM 5");
    // A row past the last gives empty text, not an error.
    EXPECT_EQ(Grid.CellText(1, 6), "");
    // Set on the field after the grid was bound, and still used for the next read: 2 * 1000.5 =
    // 2001.0.
    Data.FieldByName("ALIQNAC").SetDisplayFormat("#,###,###,##0.00");
    EXPECT_EQ(Grid.CellText(2, 2), FormatFloat("#,###,###,##0.00", 2001.0));
}

TEST_F(GridFixture, PersistentColumnsKeepTheirTitlesAcrossReopen) {
    // The first added column drops the three default ones, so the count ends at 2, not 5. The
    // reference must also survive the second Add.
    TColumn& d = Grid.Columns().Add("DESCRICAO");
    TColumn& n = Grid.Columns().Add("NCM");
    d.SetWidth(239);
    Data.FieldByName("DESCRICAO").SetDisplayLabel("Descrição");
    EXPECT_EQ(Grid.Columns().Count(), 2);
    EXPECT_EQ(d.Title().Caption(), "Descrição");
    TFont tf = n.Title().Font();
    tf.Color = clWhite;
    tf.Style = fsBold;
    n.Title().SetFont(tf);
    n.Title().SetColor(RGBToColor(86, 125, 176));
    // Colour, font and width belong to the column, so they outlast the closed data and the new
    // packet.
    Data.Close();
    EXPECT_EQ(Grid.RowCount(), 0);
    Data.SetData(Rows(3));
    EXPECT_EQ(Grid.Columns().Count(), 2);
    EXPECT_EQ(Grid.CellText(1, 3), "10000003");
    EXPECT_EQ(n.Title().Color(), RGBToColor(86, 125, 176));
    EXPECT_TRUE(n.Title().Font().Bold());
    EXPECT_EQ(d.Width(), 239);
}

TEST_F(GridFixture, CellParamsEventGetsFieldRecNoAndHighlight) {
    struct Call { std::string field; int recNo; bool highlight; };
    std::vector<Call> calls;
    // The module's stripes: odd rows window colour, even rows light 3-D; selection blue/white.
    Grid.OnGetCellParams = [&](TDBGrid&, TField* f, TFont& font, TColor& bg, bool hl, int recNo) {
        calls.push_back({f ? f->FieldName() : "", recNo, hl});
        bg = recNo % 2 ? clWindow : cl3DLight;
        if (hl) {
            bg = clBlue;
            font.Color = clWhite;
        }
    };
    // The form is never shown here, so without this option the selected cell would not be
    // highlighted.
    Grid.SetOptions(Grid.Options() | dgAlwaysShowSelection);
    Grid.ClickCell(1, 3);
    EXPECT_EQ(Data.RecNo(), 3);
    EXPECT_EQ(Grid.SelectedIndex(), 1);

    auto odd = Grid.CellParams(0, 1);
    auto even = Grid.CellParams(0, 2);
    auto sel = Grid.CellParams(1, 3);
    // Only the cell where the current record meets the selected column is highlighted; dgRowSelect
    // below widens that to the whole row.
    auto sameRowOtherCell = Grid.CellParams(0, 3);
    EXPECT_EQ(odd.Background, clWindow);
    EXPECT_EQ(even.Background, cl3DLight);
    EXPECT_TRUE(sel.Highlight);
    EXPECT_EQ(sel.Background, clBlue);
    EXPECT_EQ(sel.Font.Color, clWhite);
    EXPECT_FALSE(sameRowOtherCell.Highlight);
    // The third CellParams call above, for column 1 and row 3. The index holds because ClickCell
    // itself does not call the handler.
    EXPECT_EQ(calls[2].field, "DESCRICAO");
    EXPECT_EQ(calls[2].recNo, 3);

    Grid.SetOptions(Grid.Options() | dgRowSelect);
    EXPECT_TRUE(Grid.CellParams(0, 3).Highlight);
    EXPECT_FALSE(Grid.CellParams(0, 2).Highlight);
}

TEST_F(GridFixture, SelectionShowsOnlyWhenFocusedUnlessAlwaysShown) {
    Grid.ClickCell(0, 2);
    EXPECT_FALSE(Grid.CellHighlighted(0, 2));
    Form.Show();
    Grid.SetFocus();
    EXPECT_TRUE(Grid.CellHighlighted(0, 2));
}

TEST_F(GridFixture, TitleClickNamesTheColumnAndItsFieldOnlyWithTitleButtons) {
    std::vector<std::pair<int, std::string>> clicks;
    Grid.OnTitleBtnClick = [&](TDBGrid&, int col, TField* f) {
        clicks.push_back({col, f ? f->FieldName() : ""});
    };
    Grid.ClickTitle(1);
    EXPECT_TRUE(clicks.empty());
    Grid.TitleButtons = true;
    Grid.ClickTitle(1);
    // There is no column 9, so this click must not reach the handler.
    Grid.ClickTitle(9);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0], (std::pair<int, std::string>{1, "DESCRICAO"}));
}

TEST_F(GridFixture, AnErrorInATitleHandlerIsReportedOnce) {
    Grid.TitleButtons = true;
    Grid.OnTitleBtnClick = [](TDBGrid&, int, TField*) { throw EDatabaseError("sem índice"); };
    // The handler's exception does not leave ClickTitle; it ends as one message box.
    Grid.ClickTitle(0);
    ASSERT_EQ(headless::TDialogDriver::Instance().Messages.size(), 1u);
    EXPECT_EQ(headless::TDialogDriver::Instance().Messages[0].Text, "sem índice");
}

TEST_F(GridFixture, AFailingPaintHandlerIsReportedOnceUntilTheDataChanges) {
    auto& boxes = headless::TDialogDriver::Instance().Messages;
    int calls = 0;
    Grid.OnGetCellParams = [&](TDBGrid&, TField*, TFont&, TColor& bg, bool, int) {
        ++calls;
        bg = clRed;
        throw EConvertError("formato inválido");
    };
    // Fifteen cells are painted, but the first failure switches the handler off, so it runs once.
    for (int repaint = 0; repaint < 3; ++repaint)
        for (int r = 1; r <= 5; ++r) Grid.CellParams(0, r);
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "formato inválido");
    EXPECT_EQ(Grid.CellParams(0, 1).Background, clWindow);  // painted with the defaults
    // New data switches the handler on again; it fails again and adds a second box.
    Data.SetData(Rows(2));
    Grid.CellParams(0, 1);
    EXPECT_EQ(boxes.size(), 2u);
}

TEST_F(GridFixture, FilterAndKeysChangeWhatTheGridShows) {
    Data.SetFilter("NCM = '10000002' or NCM = '10000004'");
    Data.SetFiltered(true);
    EXPECT_EQ(Grid.RowCount(), 2);
    // Row numbers count the filtered rows: row 2 is now the fourth record.
    EXPECT_EQ(Grid.CellText(0, 2), "10000004");
    Data.SetFiltered(false);
    Form.Show();
    Grid.SetFocus();
    // From row 1, two steps down reach row 3.
    Data.First();
    Grid.PressKey(vkDown);
    Grid.PressKey(vkDown);
    EXPECT_EQ(Grid.Row(), 3);
    Grid.PressKey(vkEnd);
    EXPECT_EQ(Grid.Row(), 5);
}

TEST(DBGridLifetime, GridAndSourceMayDieInEitherOrder) {
    TClientDataSet data;
    data.SetData(Rows(2));
    {
        auto source = std::make_unique<TDataSource>(&data);
        auto grid = std::make_unique<TDBGrid>();
        grid->SetDataSource(source.get());
        grid.reset();
        data.Close();  // the source's event must not reach the dead grid
        data.Open();
    }
    auto grid = std::make_unique<TDBGrid>();
    {
        TDataSource source(&data);
        grid->SetDataSource(&source);
        // Detached while the source still lives; a grid without a source counts no rows.
        grid->SetDataSource(nullptr);
    }
    EXPECT_EQ(grid->RowCount(), 0);
}

}  // namespace
