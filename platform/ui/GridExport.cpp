#include "platform/ui/GridExport.h"

#include <cmath>
#include <cstdio>

#include "platform/db/DataSource.h"
#include "platform/sys/Classes.h"

namespace vcl {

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

int SaveGridAsCsv(TDBGrid& grid, const std::string& fileName) {
    TDataSet* ds = grid.DataSource() ? grid.DataSource()->DataSet() : nullptr;
    std::vector<const TField*> fields;
    std::string out;
    bool first = true;
    for (int c = 0; c < grid.Columns().Count(); ++c) {
        const TColumn& col = grid.Columns()[c];
        if (!col.Visible()) continue;
        const TField* f = ds ? ds->FindField(col.FieldName()) : nullptr;
        if (!f) continue;
        fields.push_back(f);
        if (!first) out += ';';
        first = false;
        out += CsvField(col.Title().Caption());
    }
    out += "\r\n";
    const int n = ds && ds->Active() ? ds->RecordCount() : 0;
    for (int r = 1; r <= n; ++r) {
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i) out += ';';
            out += CsvField(CellText(*fields[i], r));
        }
        out += "\r\n";
    }
    WriteFileBytes(fileName, out);
    return n;
}

int ExportGridAsCsv(TDBGrid& grid, TFileDialogOptions& dialog) {
    std::string fileName = dialog.FileName;
    if (!ExecuteSaveDialog(dialog, fileName)) return -1;
    dialog.FileName = fileName;
    const int n = SaveGridAsCsv(grid, fileName);
    MessageDlg((n == 1 ? std::string("1 linha gravada") : std::to_string(n) + " linhas gravadas") +
                   " em " + fileName + ".",
               TMsgDlgType::mtInformation, mbOK);
    return n;
}

}  // namespace vcl
