// An exported XLSX read back by independent readers: openpyxl (warnings count as failures) and
// LibreOffice headless (the sheet converted to CSV as its cells are shown).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vendrola::test {

struct TXlsxCell {
    // 't' text, 'n' number, 'd' date, '-' empty.
    char Kind = '-';
    // Windows-1252 text; a number as Python's repr of the float; a date as dd/mm/yyyy.
    std::string Value;
    std::string NumberFormat;
};

struct TXlsxBook {
    // "sheets" (names joined by "|"), "freeze" ("A2"), "autofilter" ("A1:J3"), "titlebold"
    // ("1" or "0" a title), "widths" (column widths joined by "|").
    std::map<std::string, std::string> Meta;
    std::vector<std::vector<TXlsxCell>> Rows;
};

// std::runtime_error when openpyxl fails or warns.
TXlsxBook ReadXlsxWithOpenpyxl(const std::string& xlsx);

// The first sheet as LibreOffice shows it in Brazilian Portuguese, saved as CSV and read by
// python3's csv module; texts in Windows-1252. std::runtime_error when the conversion fails.
std::vector<std::vector<std::string>> ReadXlsxWithLibreOffice(const std::string& xlsx);

}  // namespace vendrola::test
