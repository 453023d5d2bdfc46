// A data grid's rows saved as a CSV that Excel opens as columns on a Brazilian Windows: ";"
// between fields, Windows-1252, decimal comma, dates dd/mm/yyyy, CR LF, the column titles first.
#pragma once

#include <string>

#include "platform/ui/DBGrid.h"
#include "platform/ui/Dialogs.h"

namespace vcl {

// One field for the file: quoted (quotes doubled) when it holds ";", a quote or a line break.
std::string CsvField(const std::string& text);

// The grid's visible columns, every record of its dataset in the current filter and order,
// written to fileName (replaced). The cursor stays where it was. The number of rows written;
// the file errors of WriteFileBytes.
int SaveGridAsCsv(TDBGrid& grid, const std::string& fileName);

// The save dialog (its FileName is kept for the next time), SaveGridAsCsv, and a message
// saying how many rows went where. -1 when the dialog was cancelled.
int ExportGridAsCsv(TDBGrid& grid, TFileDialogOptions& dialog);

}  // namespace vcl
