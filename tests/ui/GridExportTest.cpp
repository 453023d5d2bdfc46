// A grid's rows exported as XLSX and CSV and read back by independent readers (openpyxl,
// LibreOffice, python3's csv), the format chosen in the save dialog, and the question before a
// file is replaced.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/db/ClientDataSet.h"
#include "platform/db/DataSource.h"
#include "platform/sys/Classes.h"
#include "platform/ui/Application.h"
#include "platform/ui/Form.h"
#include "platform/ui/GridExport.h"
#include "platform/ui/Panel.h"
#include "platform/ui/headless/DialogDriver.h"
#include "tests/support/CsvReadBack.h"
#include "tests/support/XlsxReadBack.h"

using namespace vcl;
namespace test = vendrola::test;

namespace {

// Exports a grid of four awkward records and checks the files by what other programs read from
// them. The fixture binds a dataset to a grid of seven columns, the last one hidden, and gives
// each test its own directory. SaveGridAsXlsx and SaveGridAsCsv write a file directly and return
// the number of data rows. ExportGrid puts the save dialog, the choice of format and the question
// about replacing before that, and returns -1 when it wrote nothing. The dialog driver plays the
// user: tests set its answers and read the messages it recorded.
const char* const kRate = "#,###,###,##0.00";
// Every text a spreadsheet or a CSV reader could get wrong.
const char* const kNasty = "Açúcar; \"cristal\"\nrefinado";

// Each record holds something an export can spoil: codes with leading zeros, texts that begin like
// a formula, more decimals than the grid shows, a negative number, a zero and nulls. OCULTO feeds
// the hidden column, so its x, y, z and w must not turn up in a file.
TDataPacket Rows() {
    TDataPacket p;
    p.AddField({"NCM", ftString, 10});
    p.AddField({"DESCRICAO", ftString, 200});
    p.AddField({"EX", ftInteger});
    p.AddField({"ALIQ", ftFloat});
    p.AddField({"QTD", ftInteger});
    p.AddField({"DATA", ftDate});
    p.AddField({"OCULTO", ftString, 10});
    const Variant day = Variant::FromDateTime(EncodeDate(2024, 3, 5));
    p.AppendRow({Variant("01012100"), Variant(kNasty), Variant(1), Variant(4.2), Variant(7), day, Variant("x")});
    p.AppendRow({Variant("00000000"), Variant("=SOMA(1)"), Variant(0), Variant(1.2345), Variant(-3),
                 Variant::FromDateTime(EncodeDate(1999, 12, 31)), Variant("y")});
    p.AppendRow({Variant("0101"), Variant("-1+2"), Variant::Null(), Variant(1234.5), Variant::Null(),
                 Variant::Null(), Variant("z")});
    p.AppendRow({Variant("22021000"), Variant("@nome +1"), Variant(2), Variant(0.0), Variant(12), day, Variant("w")});
    return p;
}

// The grid sits on a panel, not straight on the form, because the progress tests check that its
// parent is disabled during an export.
struct GridExportTest : ::testing::Test {
    TForm Form;
    TPanel Sheet{&Form};
    TDBGrid Grid{&Sheet};
    TClientDataSet Data;
    TDataSource Source{&Data};
    std::string Dir;

    void SetUp() override {
        headless::TDialogDriver::Instance().Reset();
        Data.SetData(Rows());
        Data.FieldByName("ALIQ").SetDisplayFormat(kRate);
        Data.FieldByName("DESCRICAO").SetDisplayLabel("Descrição");
        Grid.SetDataSource(&Source);
        // Added in the order of the fields, so column 6 is OCULTO. Hiding it leaves six columns to
        // export, A to F.
        for (const char* f : {"NCM", "DESCRICAO", "EX", "ALIQ", "QTD", "DATA", "OCULTO"}) Grid.Columns().Add(f);
        Grid.Columns()[6].SetVisible(false);
        // The process id and the test's name keep runs at the same time out of each other's files.
        Dir = (std::filesystem::temp_directory_path() /
               ("gridexport_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                  .string();
        // A run that broke off may have left a directory of the same name, and the tests check
        // that some files do not exist.
        std::filesystem::remove_all(Dir);
        std::filesystem::create_directories(Dir);
    }
    void TearDown() override {
        headless::TDialogDriver::Instance().Reset();
        std::filesystem::remove_all(Dir);
    }
    TGridExportOptions Options() const {
        TGridExportOptions o;
        o.SheetName = "Tabela IBPT";
        // EX is an integer field but goes out as text: its 0 is read back as a text cell, while
        // QTD, also an integer, stays a number.
        o.TextFields = {"EX"};
        return o;
    }
    // Grid rows with the filter and order a clerk set: by description, without "0101".
    void FilterAndSort() {
        Data.SetFilter("NCM <> '0101'");
        Data.SetFiltered(true);
        Data.SetIndexFieldNames("DESCRICAO");
    }
};

TEST_F(GridExportTest, XlsxReadByOpenpyxlHoldsTheGridsRowsTypedAndFormatted) {
    FilterAndSort();
    ASSERT_EQ(Grid.RowCount(), 3);
    const std::string file = Dir + "/t.xlsx";
    ASSERT_EQ(SaveGridAsXlsx(Grid, file, Options()), 3);
    const test::TXlsxBook book = test::ReadXlsxWithOpenpyxl(file);
    EXPECT_EQ(book.Meta.at("sheets"), "Tabela IBPT");
    EXPECT_EQ(book.Meta.at("freeze"), "A2");
    // The title row and three records, over the six visible columns.
    EXPECT_EQ(book.Meta.at("autofilter"), "A1:F4");
    // One digit for each title cell, all six bold.
    EXPECT_EQ(book.Meta.at("titlebold"), "111111");
    ASSERT_EQ(book.Rows.size(), 4u);
    const std::vector<std::string> titles = {"NCM", "Descrição", "EX", "ALIQ", "QTD", "DATA"};
    for (size_t c = 0; c < titles.size(); ++c) {
        EXPECT_EQ(book.Rows[0][c].Kind, 't');
        EXPECT_EQ(book.Rows[0][c].Value, titles[c]);
    }
    // The grid's order: "=SOMA(1)", "@nome +1", then the accented one ("=" < "@" < "A").
    struct TExpected {
        // The reader's letter for the cell's type: t for text, n for a number, d for a date.
        // Numbers come back as floating point, so the integer 12 reads "12.0".
        char Kind;
        std::string Value;
    };
    const std::vector<std::vector<TExpected>> rows = {
        {{'t', "00000000"}, {'t', "=SOMA(1)"}, {'t', "0"}, {'n', "1.2345"}, {'n', "-3.0"}, {'d', "31/12/1999"}},
        {{'t', "22021000"}, {'t', "@nome +1"}, {'t', "2"}, {'n', "0.0"}, {'n', "12.0"}, {'d', "05/03/2024"}},
        {{'t', "01012100"}, {'t', kNasty}, {'t', "1"}, {'n', "4.2"}, {'n', "7.0"}, {'d', "05/03/2024"}},
    };
    for (size_t r = 0; r < rows.size(); ++r) {
        ASSERT_EQ(book.Rows[r + 1].size(), rows[r].size()) << r;
        for (size_t c = 0; c < rows[r].size(); ++c) {
            EXPECT_EQ(book.Rows[r + 1][c].Kind, rows[r][c].Kind) << r << "," << c;
            EXPECT_EQ(book.Rows[r + 1][c].Value, rows[r][c].Value) << r << "," << c;
        }
        // Two decimals as the grid shows them, more where the value has them.
        EXPECT_EQ(book.Rows[r + 1][3].NumberFormat, "#,###,###,##0.00########");
        EXPECT_EQ(book.Rows[r + 1][5].NumberFormat, "dd/mm/yyyy");
    }
    // Wide enough for each title and value: the description's longest line is the widest.
    std::vector<double> widths;
    std::string w = book.Meta.at("widths");
    // Splits the widths at the bars. The last piece has no bar after it, so the end of the text
    // serves as one and p then passes it: "9|40" gives 9, then 40, and p = 5 ends the loop.
    for (size_t p = 0; p <= w.size();) {
        size_t bar = w.find('|', p);
        if (bar == std::string::npos) bar = w.size();
        widths.push_back(std::atof(w.substr(p, bar - p).c_str()));
        p = bar + 1;
    }
    ASSERT_EQ(widths.size(), 6u);
    // size() counts bytes, so the bound for "Descrição" is 11, though it has nine letters.
    for (size_t c = 0; c < titles.size(); ++c) EXPECT_GT(widths[c], titles[c].size()) << c;
    EXPECT_GE(widths[0], 8);
    EXPECT_GT(widths[1], widths[0]);
}

TEST_F(GridExportTest, XlsxShownByLibreOfficeIsTheGridsText) {
    FilterAndSort();
    const std::string file = Dir + "/calc.xlsx";
    ASSERT_EQ(SaveGridAsXlsx(Grid, file, Options()), 3);
    const auto shown = test::ReadXlsxWithLibreOffice(file);
    ASSERT_EQ(shown.size(), 4u);
    for (int c = 0; c < 6; ++c) EXPECT_EQ(shown[0][static_cast<size_t>(c)], Grid.Columns()[c].Title().Caption());
    for (int r = 1; r <= 3; ++r)
        for (int c = 0; c < 6; ++c) {
            // Grid rows count from 1 and shown[0] holds the titles, so the same r fits both sides.
            std::string grid = Grid.CellText(c, r);
            // More decimals than the grid shows: the value's own.
            if (grid == "1,23") grid = "1,2345";
            EXPECT_EQ(shown[static_cast<size_t>(r)][static_cast<size_t>(c)], grid) << r << "," << c;
        }
    // The description that starts with "=" is text, not a formula's result.
    EXPECT_EQ(shown[1][1], "=SOMA(1)");
}

TEST_F(GridExportTest, EmptyGridGivesTitlesOnlyAndTheSheetNameIsMadeValid) {
    Data.SetFilter("NCM = 'nada'");
    Data.SetFiltered(true);
    const std::string file = Dir + "/vazio.xlsx";
    TGridExportOptions o = Options();
    // Brackets, colon and slash each become a space, and the name is cut to the 31 characters
    // Excel allows. The cut counts characters, not bytes: the accented letter counts once, and the
    // result ends at "e".
    o.SheetName = "Parâmetros [fiscais]: 2024/25 e outros dados longos";
    ASSERT_EQ(SaveGridAsXlsx(Grid, file, o), 0);
    const test::TXlsxBook book = test::ReadXlsxWithOpenpyxl(file);
    EXPECT_EQ(book.Meta.at("sheets"), "Parâmetros  fiscais   2024 25 e");
    EXPECT_EQ(book.Rows.size(), 1u);
    // With no records the filter range still covers the title row.
    EXPECT_EQ(book.Meta.at("autofilter"), "A1:F1");
}

TEST_F(GridExportTest, CsvOfManyDecimalsAndALineBreakReadsBackByPython) {
    const std::string file = Dir + "/t.csv";
    // No filter or order is set here, so all four records come out in the order they were added.
    ASSERT_EQ(SaveGridAsCsv(Grid, file), 4);
    const auto rows = test::ReadCsvWithPython(file);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"NCM", "Descrição", "EX", "ALIQ", "QTD", "DATA"}));
    // The description holds the separator, quotes and a line break, and must still come back as
    // one field of one record. The rate is "4,2", not "4,20": the display format is not applied in
    // CSV.
    EXPECT_EQ(rows[1], (std::vector<std::string>{"01012100", kNasty, "1", "4,2", "7", "05/03/2024"}));
    EXPECT_EQ(rows[2], (std::vector<std::string>{"00000000", "=SOMA(1)", "0", "1,2345", "-3", "31/12/1999"}));
    // Nulls become empty fields, unlike the 0 in the record before. 1234.5 gets a decimal comma
    // but no thousands separator.
    EXPECT_EQ(rows[3], (std::vector<std::string>{"0101", "-1+2", "", "1234,5", "", ""}));
}

TEST(GridExportFormat, ExtensionWinsElseTheChosenTypeAddsItsOwn) {
    struct TCase {
        std::string Name;
        // Counts from 1: 1 is XLSX, 2 is CSV, and 0 falls back to XLSX. It decides only when the
        // name has no known extension. "tabela.txt" with 2 keeps its ending and becomes
        // "tabela.txt.csv"; a bare ".csv" counts as a name without extension and becomes
        // ".csv.xlsx".
        int FilterIndex;
        TExportFormat Format;
        std::string Final;
    } cases[] = {
        {"a.xlsx", 1, TExportFormat::Xlsx, "a.xlsx"},
        {"a.XLSX", 2, TExportFormat::Xlsx, "a.XLSX"},
        {"a.csv", 1, TExportFormat::Csv, "a.csv"},
        {"C:\\x\\a.Csv", 2, TExportFormat::Csv, "C:\\x\\a.Csv"},
        {"tabela", 1, TExportFormat::Xlsx, "tabela.xlsx"},
        {"tabela", 2, TExportFormat::Csv, "tabela.csv"},
        {"tabela.txt", 2, TExportFormat::Csv, "tabela.txt.csv"},
        {"tabela", 0, TExportFormat::Xlsx, "tabela.xlsx"},
        {".csv", 1, TExportFormat::Xlsx, ".csv.xlsx"},
    };
    for (TCase c : cases) {
        // GridExportFormat may add to the name it is given, so it works on a copy and the case
        // keeps the original for the failure message.
        std::string name = c.Name;
        EXPECT_EQ(GridExportFormat(name, c.FilterIndex), c.Format) << c.Name;
        EXPECT_EQ(name, c.Final) << c.Name;
    }
}

TEST_F(GridExportTest, ExportGridAsksBeforeReplacingAndWritesNothingOnNo) {
    auto& d = headless::TDialogDriver::Instance();
    TFileDialogOptions dialog;
    dialog.Filter = GridExportFilter;
    dialog.FileName = "saida.xlsx";
    const std::string base = Dir + "/saída";
    // Captured by reference, so changing it later makes the same handler pick the other type.
    int chosen = 2;
    // Acts as the user: types a name without extension, picks a type and confirms.
    d.OnSaveDialog = [&](TFileDialogOptions& o, std::string& name) {
        EXPECT_EQ(o.Filter, "Pasta de trabalho do Excel (*.xlsx)|*.xlsx|"
                            "CSV (separado por ponto e vírgula) (*.csv)|*.csv");
        name = base;
        o.FilterIndex = chosen;
        return true;
    };
    // A new file: no question; the chosen type gives the extension.
    ASSERT_EQ(ExportGrid(Grid, dialog, Options()), 4);
    ASSERT_EQ(d.Messages.size(), 1u);
    EXPECT_EQ(d.Messages[0].Text, "4 linhas gravadas em " + base + ".csv.");
    // The final name and type go back into the caller's options.
    EXPECT_EQ(dialog.FileName, base + ".csv");
    EXPECT_EQ(dialog.FilterIndex, 2);
    const std::string before = ReadFileBytes(base + ".csv");

    // Over it, answering No: the question names the file; nothing is written.
    d.Messages.clear();
    // One record instead of four, so a file written in spite of the No would differ from the bytes
    // kept above.
    Data.SetFilter("NCM = '0101'");
    Data.SetFiltered(true);
    int answer = mrNo;
    // Answers each message from here on, the closing notice included; answer is read at the time
    // of the call.
    d.OnMessage = [&](const headless::TRecordedMessage&) { return answer; };
    EXPECT_EQ(ExportGrid(Grid, dialog, Options()), -1);
    ASSERT_EQ(d.Messages.size(), 1u);
    // The question gives the file's name without its directory, while the notice after saving
    // gives the full path.
    EXPECT_EQ(d.Messages[0].Text, "saída.csv já existe. Deseja substituí-lo?");
    EXPECT_EQ(d.Messages[0].Type, TMsgDlgType::mtConfirmation);
    EXPECT_EQ(d.Messages[0].Buttons, mbYes | mbNo);
    EXPECT_EQ(ReadFileBytes(base + ".csv"), before);

    // Yes replaces it.
    d.Messages.clear();
    answer = mrYes;
    EXPECT_EQ(ExportGrid(Grid, dialog, Options()), 1);
    // The question comes first, then the notice, now in the singular for one row.
    ASSERT_EQ(d.Messages.size(), 2u);
    EXPECT_EQ(d.Messages[1].Text, "1 linha gravada em " + base + ".csv.");
    // The title line and the one filtered record.
    EXPECT_EQ(test::ReadCsvWithPython(base + ".csv").size(), 2u);

    // The XLSX type beside it is another file: no question.
    d.Messages.clear();
    chosen = 1;
    EXPECT_EQ(ExportGrid(Grid, dialog, Options()), 1);
    ASSERT_EQ(d.Messages.size(), 1u);
    EXPECT_EQ(test::ReadXlsxWithOpenpyxl(base + ".xlsx").Rows.size(), 2u);

    // A cancelled dialog: nothing asked, nothing written.
    d.Messages.clear();
    // With no handler set, the save dialog counts as cancelled.
    d.OnSaveDialog = nullptr;
    EXPECT_EQ(ExportGrid(Grid, dialog, Options()), -1);
    EXPECT_TRUE(d.Messages.empty());
}

TEST_F(GridExportTest, ProgressShowsPastItsDelayWithTheRowsLockedAndGoesAway) {
    TProgressBar bar(&Sheet);
    bar.SetVisible(false);
    TGridExportOptions o = Options();
    o.Progress = &bar;
    struct TSeen {
        bool Visible, SheetEnabled;
        int Max;
    };
    std::vector<TSeen> seen;
    // Records the state at the moment it runs. Queued before the export starts, it runs when the
    // export handles messages, and so sees the bar and the panel in the middle of the work.
    auto watch = [&] { seen.push_back({bar.Visible(), Sheet.Enabled(), bar.Max()}); };
    for (bool xlsx : {true, false}) {
        seen.clear();
        // No delay: the bar appears at once, before the queued call looks at it.
        o.ProgressDelayMs = 0;
        Application().QueueCall(watch);
        const std::string file = Dir + (xlsx ? "/p.xlsx" : "/p.csv");
        xlsx ? SaveGridAsXlsx(Grid, file, o) : SaveGridAsCsv(Grid, file, o);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_TRUE(seen[0].Visible);
        // The panel is disabled while messages run, so that input cannot change the rows being
        // exported.
        EXPECT_FALSE(seen[0].SheetEnabled);
        // XLSX: room after the rows for writing the file out; full at the end.
        EXPECT_EQ(seen[0].Max, xlsx ? 4 + 3 : 4);
        EXPECT_EQ(bar.Position(), bar.Max());
        EXPECT_FALSE(bar.Visible());
        EXPECT_TRUE(Sheet.Enabled());

        // Quick work never shows it.
        seen.clear();
        // The export above left the bar full; from 0, any step of the next one would show.
        bar.SetPosition(0);
        // A minute is far more than four rows need, so the bar must stay hidden and unmoved.
        o.ProgressDelayMs = 60000;
        xlsx ? SaveGridAsXlsx(Grid, file, o) : SaveGridAsCsv(Grid, file, o);
        EXPECT_EQ(bar.Position(), 0);
        EXPECT_FALSE(bar.Visible());
        Application().ProcessMessages();
    }
}

TEST_F(GridExportTest, RowsChangedWhileMessagesRanWriteNothing) {
    TProgressBar bar(&Sheet);
    bar.SetVisible(false);
    TGridExportOptions o = Options();
    o.Progress = &bar;
    o.ProgressDelayMs = 0;
    for (bool xlsx : {true, false}) {
        const std::string file = Dir + (xlsx ? "/m.xlsx" : "/m.csv");
        // Lifts the filter left by the round before, so that each format starts with four rows.
        Data.SetFiltered(false);
        // Something the message loop runs filters the rows meanwhile.
        Application().QueueCall([this] {
            // Runs while the export handles messages and cuts the rows from four to one. Disabling
            // the panel does not prevent this, since the change comes from code and not from
            // input.
            Data.SetFilter("NCM = '0101'");
            Data.SetFiltered(true);
        });
        try {
            xlsx ? SaveGridAsXlsx(Grid, file, o) : SaveGridAsCsv(Grid, file, o);
            // Reached only when the export did not raise.
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "A lista mudou durante a exportação; nada foi gravado.");
        }
        // Not even a partly written file may remain, and the lines below check that the bar and
        // the panel are restored after an error too.
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_FALSE(bar.Visible());
        EXPECT_TRUE(Sheet.Enabled());
    }
}

TEST_F(GridExportTest, AFileThatCannotBeMadeRaisesAndLeavesNothing) {
    // The directory "falta" is never made, and the export does not create it, so opening the file
    // fails.
    const std::string file = Dir + "/falta/t.xlsx";
    EXPECT_THROW(SaveGridAsXlsx(Grid, file, Options()), EFCreateError);
    EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
