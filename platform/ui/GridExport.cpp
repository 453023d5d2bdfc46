#include "platform/ui/GridExport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

#include <xlsxwriter.h>

#include "platform/db/DataSource.h"
#include "platform/sys/Classes.h"
#include "platform/sys/Encoding.h"
#include "platform/ui/Application.h"

namespace vcl {

const char* const GridExportFilter =
    "Pasta de trabalho do Excel (*.xlsx)|*.xlsx|CSV (separado por ponto e vírgula) (*.csv)|*.csv";

namespace {

// Plain decimal with a comma, no grouping (Excel in Portuguese reads "1234,5" as a number,
// while "1.234,50" depends on the user's settings), up to ten decimals without trailing zeros.
std::string DecimalComma(double v) {
    if (!std::isfinite(v)) return "";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10f", v);
    std::string s = buf;
    size_t dot = s.find('.');
    if (dot != std::string::npos) {
        size_t last = s.find_last_not_of('0');
        s.erase(last == dot ? dot : last + 1);
        if (dot < s.size()) s[dot] = ',';
    }
    if (s == "-0") s = "0";
    return s;
}

std::string CellText(const TField& f, int recNo) {
    if (f.IsNullAt(recNo)) return "";
    switch (f.DataType()) {
        case ftFloat: case ftCurrency: case ftBCD: case ftFMTBcd:
            return DecimalComma(f.ValueAt(recNo).AsFloat());
        case ftDate:
            return FormatDateTime("dd/mm/yyyy", f.ValueAt(recNo).AsFloat());
        case ftDateTime: case ftTimeStamp:
            return FormatDateTime("dd/mm/yyyy hh:nn:ss", f.ValueAt(recNo).AsFloat());
        default:
            return f.AsStringAt(recNo);
    }
}

TDataSet* DataSetOf(TDBGrid& grid) { return grid.DataSource() ? grid.DataSource()->DataSet() : nullptr; }

// The grid's visible columns that show a field of the dataset.
struct TExportColumn {
    const TField* Field;
    std::string Title;
};
std::vector<TExportColumn> ExportColumns(TDBGrid& grid) {
    TDataSet* ds = DataSetOf(grid);
    std::vector<TExportColumn> cols;
    for (int c = 0; c < grid.Columns().Count(); ++c) {
        const TColumn& col = grid.Columns()[c];
        if (!col.Visible()) continue;
        const TField* f = ds ? ds->FindField(col.FieldName()) : nullptr;
        if (f) cols.push_back({f, col.Title().Caption()});
    }
    return cols;
}

int RowsOf(TDBGrid& grid) {
    TDataSet* ds = DataSetOf(grid);
    return ds && ds->Active() ? ds->RecordCount() : 0;
}

// The bar of the options, shown once the work has taken its delay; the grid's parent is
// disabled while messages run, so that no click or key changes the rows being written. tail:
// steps of the bar for the work after the last row (writing the file out), which reports none.
class TExportProgress {
public:
    TExportProgress(TDBGrid& grid, const TGridExportOptions& o, int rows, int tail = 0)
        : FGrid(grid), FBar(o.Progress), FGuard(grid.Parent() ? grid.Parent() : &grid), FRows(rows), FTail(tail),
          FDelay(std::chrono::milliseconds(std::max(o.ProgressDelayMs, 0))),
          FStart(std::chrono::steady_clock::now()) {}
    ~TExportProgress() {
        if (!FShown) return;
        FBar->SetVisible(FBarWasVisible);
        FGuard->SetEnabled(FGuardWasEnabled);
    }
    TExportProgress(const TExportProgress&) = delete;
    TExportProgress& operator=(const TExportProgress&) = delete;

    // After row r (1-based) is written.
    void Row(int r) {
        if (!FBar || (r % kEvery != 0 && r != FRows)) return;
        if (!FShown) {
            if (std::chrono::steady_clock::now() - FStart < FDelay) return;
            FShown = true;
            FBarWasVisible = FBar->Visible();
            FGuardWasEnabled = FGuard->Enabled();
            FGuard->SetEnabled(false);
            FBar->SetRange(0, FRows + FTail);
            FBar->SetVisible(true);
        }
        FBar->SetPosition(r);
        Application().ProcessMessages();
        // Whatever ran meanwhile (a timer, the host) must not have changed the rows.
        if (RowsOf(FGrid) != FRows) throw Exception("A lista mudou durante a exportação; nada foi gravado.");
    }
    // The work after the last row is done.
    void Done() {
        if (FShown) FBar->SetPosition(FRows + FTail);
    }

private:
    static constexpr int kEvery = 1024;
    TDBGrid& FGrid;
    TProgressBar* FBar;
    TControl* FGuard;
    int FRows, FTail;
    std::chrono::steady_clock::duration FDelay;
    std::chrono::steady_clock::time_point FStart;
    bool FShown = false, FBarWasVisible = false, FGuardWasEnabled = true;
};

// --- XLSX ------------------------------------------------------------------------------------

enum class TCellKind { Text, Number, Date };

TCellKind KindOf(const TField& f, const TGridExportOptions& o) {
    for (const std::string& name : o.TextFields)
        if (SameText(name, f.FieldName())) return TCellKind::Text;
    switch (f.DataType()) {
        case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint:
        case ftFloat: case ftCurrency: case ftBCD: case ftFMTBcd:
            return TCellKind::Number;
        case ftDate: case ftTime: case ftDateTime: case ftTimeStamp:
            return TCellKind::Date;
        default:
            return TCellKind::Text;
    }
}

// The spreadsheet's number format for a field: its display format (FormatFloat's "#", "0",
// "," and "." mean the same there), with room for the decimals a value has beyond those the
// grid shows; "" (General) without one.
std::string NumberFormatOf(const TField& f) {
    switch (f.DataType()) {
        case ftDate: return "dd/mm/yyyy";
        case ftTime: return "hh:mm:ss";
        case ftDateTime: case ftTimeStamp: return "dd/mm/yyyy hh:mm:ss";
        default: break;
    }
    std::string fmt = f.DisplayFormat();
    if (fmt.empty() || fmt.find_first_of(";Ee\"'") != std::string::npos) return fmt;
    size_t dot = fmt.find('.');
    if (dot == std::string::npos) return fmt;
    size_t end = fmt.find_first_not_of("0#", dot + 1);
    return fmt.insert(end == std::string::npos ? fmt.size() : end, "########");
}

// A name the spreadsheet accepts for a sheet.
std::string SheetNameOf(std::string name) {
    for (char& c : name)
        if (std::string("[]:*?/\\").find(c) != std::string::npos) c = ' ';
    if (name.size() > 31) name.resize(31);
    name = Trim(name);
    if (name.empty()) name = "Planilha1";
    // A leading or trailing apostrophe is refused too.
    if (name.front() == '\'') name.front() = ' ';
    if (name.back() == '\'') name.back() = ' ';
    return Cp1252ToUtf8(Trim(name));
}

// Characters a column needs: its title (and the autofilter's button), the widest of the
// first rows as the grid shows them; long texts are cut at a width a screen shows.
double ColumnWidthOf(const TExportColumn& c, int rows) {
    size_t w = c.Title.size() + 3;
    const int sample = std::min(rows, 1000);
    for (int r = 1; r <= sample; ++r) w = std::max(w, c.Field->DisplayTextAt(r).size() + 1);
    return static_cast<double>(std::min<size_t>(std::max<size_t>(w, 6), 60));
}

// On the way out by an error: the workbook's memory and temporary files go, no file is made.
// A cell's text: line breaks as a spreadsheet's own (LF; a CR would come back as "_x000D_").
std::string CellUtf8(const std::string& text) {
    std::string t;
    t.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') t += text[i];
        else if (i + 1 >= text.size() || text[i + 1] != '\n') t += '\n';
    }
    return Cp1252ToUtf8(t);
}

struct TWorkbookFree {
    void operator()(lxw_workbook* wb) const { lxw_workbook_free(wb); }
};

[[noreturn]] void RaiseXlsx(const std::string& fileName, lxw_error err) {
    throw EFCreateError(Format("Cannot create file \"%s\". %s", FileNameToText(fileName).c_str(),
                               lxw_strerror(err)));
}

}  // namespace

std::string CsvField(const std::string& text) {
    if (text.find_first_of(";\"\r\n") == std::string::npos) return text;
    std::string q = "\"";
    for (char c : text) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + '"';
}

int SaveGridAsCsv(TDBGrid& grid, const std::string& fileName, const TGridExportOptions& o) {
    const std::vector<TExportColumn> cols = ExportColumns(grid);
    std::string out;
    for (size_t i = 0; i < cols.size(); ++i) {
        if (i) out += ';';
        out += CsvField(cols[i].Title);
    }
    out += "\r\n";
    const int n = RowsOf(grid);
    TExportProgress progress(grid, o, n);
    for (int r = 1; r <= n; ++r) {
        for (size_t i = 0; i < cols.size(); ++i) {
            if (i) out += ';';
            out += CsvField(CellText(*cols[i].Field, r));
        }
        out += "\r\n";
        progress.Row(r);
    }
    WriteFileBytes(fileName, out);
    return n;
}

int SaveGridAsXlsx(TDBGrid& grid, const std::string& fileName, const TGridExportOptions& o) {
    const std::vector<TExportColumn> cols = ExportColumns(grid);
    const int n = RowsOf(grid);
    // Row by row to a temporary file rather than every cell in memory: a whole country's table
    // fits a 32-bit host. Its texts are then inline strings, which every reader takes.
    lxw_workbook_options opt{};
    opt.constant_memory = LXW_TRUE;
    std::unique_ptr<lxw_workbook, TWorkbookFree> wb(workbook_new_opt(fileName.c_str(), &opt));
    if (!wb) RaiseXlsx(fileName, LXW_ERROR_MEMORY_MALLOC_FAILED);
    const std::string sheetName = SheetNameOf(o.SheetName);
    lxw_worksheet* ws = workbook_add_worksheet(wb.get(), sheetName.c_str());
    if (!ws) RaiseXlsx(fileName, LXW_ERROR_CREATING_TMPFILE);

    lxw_format* bold = workbook_add_format(wb.get());
    format_set_bold(bold);
    std::map<std::string, lxw_format*> formats;
    std::vector<TCellKind> kinds;
    std::vector<lxw_format*> cellFormat;
    for (size_t c = 0; c < cols.size(); ++c) {
        const TField& f = *cols[c].Field;
        kinds.push_back(KindOf(f, o));
        lxw_format* fmt = nullptr;
        if (kinds.back() != TCellKind::Text) {
            const std::string code = NumberFormatOf(f);
            if (!code.empty()) {
                lxw_format*& slot = formats[code];
                if (!slot) {
                    slot = workbook_add_format(wb.get());
                    format_set_num_format(slot, code.c_str());
                }
                fmt = slot;
            }
        }
        cellFormat.push_back(fmt);
        const auto col = static_cast<lxw_col_t>(c);
        worksheet_set_column(ws, col, col, ColumnWidthOf(cols[c], n), nullptr);
        worksheet_write_string(ws, 0, col, CellUtf8(cols[c].Title).c_str(), bold);
    }
    if (!cols.empty()) {
        worksheet_freeze_panes(ws, 1, 0);
        worksheet_autofilter(ws, 0, 0, static_cast<lxw_row_t>(n), static_cast<lxw_col_t>(cols.size() - 1));
    }

    // Writing the file out (the sheet's XML deflated into the ZIP) takes about three quarters of
    // the time of the rows (bench/export), with no progress of its own.
    TExportProgress progress(grid, o, n, n / 4 * 3);
    lxw_error failed = LXW_NO_ERROR;
    for (int r = 1; r <= n; ++r) {
        const auto row = static_cast<lxw_row_t>(r);
        for (size_t c = 0; c < cols.size(); ++c) {
            const TField& f = *cols[c].Field;
            if (f.IsNullAt(r)) continue;
            const auto col = static_cast<lxw_col_t>(c);
            lxw_error e = LXW_NO_ERROR;
            double v = 0;
            TCellKind kind = kinds[c];
            if (kind != TCellKind::Text) {
                v = f.ValueAt(r).AsFloat();
                // Not a finite number, or a date the spreadsheet's calendar gets wrong (before
                // 01/03/1900): the grid's text.
                if (!std::isfinite(v) || (kind == TCellKind::Date && v < 61)) kind = TCellKind::Text;
            }
            if (kind == TCellKind::Text) {
                const std::string text = f.DisplayTextAt(r);
                if (!text.empty()) e = worksheet_write_string(ws, row, col, CellUtf8(text).c_str(), nullptr);
            } else {
                e = worksheet_write_number(ws, row, col, v, cellFormat[c]);
            }
            if (e != LXW_NO_ERROR && failed == LXW_NO_ERROR) failed = e;
        }
        progress.Row(r);
    }
    if (failed != LXW_NO_ERROR) RaiseXlsx(fileName, failed);
    lxw_error e = workbook_close(wb.release());
    if (e != LXW_NO_ERROR) RaiseXlsx(fileName, e);
    progress.Done();
    return n;
}

TExportFormat GridExportFormat(std::string& fileName, int filterIndex) {
    auto endsWith = [&fileName](const char* ext) {
        const size_t k = std::char_traits<char>::length(ext);
        return fileName.size() > k && SameText(std::string_view(fileName).substr(fileName.size() - k), ext);
    };
    if (endsWith(".xlsx")) return TExportFormat::Xlsx;
    if (endsWith(".csv")) return TExportFormat::Csv;
    if (filterIndex == 2) {
        fileName += ".csv";
        return TExportFormat::Csv;
    }
    fileName += ".xlsx";
    return TExportFormat::Xlsx;
}

bool ConfirmReplace(const std::string& fileName) {
    if (!FileExists(fileName)) return true;
    const size_t slash = fileName.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    return MessageDlg(FileNameToText(name) + " já existe. Deseja substituí-lo?",
                      TMsgDlgType::mtConfirmation, mbYes | mbNo) == mrYes;
}

int ExportGrid(TDBGrid& grid, TFileDialogOptions& dialog, const TGridExportOptions& o) {
    std::string fileName = dialog.FileName;
    if (!ExecuteSaveDialog(dialog, fileName)) return -1;
    const TExportFormat format = GridExportFormat(fileName, dialog.FilterIndex);
    dialog.FileName = fileName;
    dialog.FilterIndex = format == TExportFormat::Csv ? 2 : 1;
    if (!ConfirmReplace(fileName)) return -1;
    const int n = format == TExportFormat::Xlsx ? SaveGridAsXlsx(grid, fileName, o)
                                                : SaveGridAsCsv(grid, fileName, o);
    MessageDlg((n == 1 ? std::string("1 linha gravada") : std::to_string(n) + " linhas gravadas") +
                   " em " + FileNameToText(fileName) + ".",
               TMsgDlgType::mtInformation, mbOK);
    return n;
}

}  // namespace vcl
