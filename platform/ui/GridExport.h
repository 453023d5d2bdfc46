// A data grid's rows saved for a spreadsheet, as the grid shows them (its visible columns, every
// record of its dataset in the current filter and order):
// - XLSX: one sheet, the titles as a bold, frozen first row with an autofilter; text as text
//   cells (codes keep their leading zeros, nothing is read as a formula, a line break is LF as
//   a spreadsheet's own), numbers as numbers in
//   the field's display format, dates as dates shown dd/mm/yyyy;
// - CSV that Excel opens as columns on a Brazilian Windows: ";" between fields, Windows-1252,
//   decimal comma, dates dd/mm/yyyy, CR LF, the column titles first.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/DBGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ProgressBar.h"

namespace vcl {

enum class TExportFormat { Xlsx, Csv };

// The save dialog's filter: XLSX first, CSV second (FilterIndex 1 and 2).
extern const char* const GridExportFilter;

struct TGridExportOptions {
    // The XLSX sheet's name (at most 31 characters, without []:*?/\ ; those are replaced).
    std::string SheetName = "Planilha1";
    // Numeric fields that hold codes, written as the grid shows them in text cells.
    std::vector<std::string> TextFields;
    // Shown, with its range set to the rows, once the work has taken ProgressDelayMs; the
    // bar's parent is disabled meanwhile so that nothing changes the rows being written.
    TProgressBar* Progress = nullptr;
    int ProgressDelayMs = 1000;
};

// One field for the file: quoted (quotes doubled) when it holds ";", a quote or a line break.
std::string CsvField(const std::string& text);

// The rows written to fileName (replaced); the file errors of WriteFileBytes. The cursor stays.
int SaveGridAsCsv(TDBGrid& grid, const std::string& fileName, const TGridExportOptions& o = {});
int SaveGridAsXlsx(TDBGrid& grid, const std::string& fileName, const TGridExportOptions& o = {});

// The format of a file name: by its extension when it is ".xlsx" or ".csv" (any case);
// otherwise the type chosen in the dialog (filterIndex 2: CSV, else XLSX) and its extension is
// appended to fileName.
TExportFormat GridExportFormat(std::string& fileName, int filterIndex);

// For a file that exists, the question "<name> já existe. Deseja substituí-lo?"; true when the
// file may be written (it does not exist, or the answer was Yes).
bool ConfirmReplace(const std::string& fileName);

// The save dialog (its FileName and FilterIndex are kept for the next time), the format, the
// question before replacing a file, the file, and a message saying how many rows went where.
// -1 when nothing was written (dialog cancelled, or No to the question).
int ExportGrid(TDBGrid& grid, TFileDialogOptions& dialog, const TGridExportOptions& o = {});

}  // namespace vcl
