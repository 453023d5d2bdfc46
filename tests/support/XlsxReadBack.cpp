/*
 * Reads an XLSX file back through two outside programs, openpyxl for the stored values and
 * LibreOffice for the displayed text. Each reader runs a shell command that leaves its result in a
 * file beside the workbook, then splits that file with SplitRecords. The workbook's folder must
 * therefore be writable, and the result files stay there.
 */
#include "tests/support/XlsxReadBack.h"

#include "tests/support/CsvReadBack.h"

#include <cstdlib>
#include <stdexcept>

#include "platform/sys/Classes.h"

namespace vendrola::test {

namespace {

// Makes s one shell word. A single quote closes the word, adds an escaped quote and reopens it:
// it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

void Run(const std::string& cmd, const std::string& what) {
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error(what);
}


}  // namespace

TXlsxBook ReadXlsxWithOpenpyxl(const std::string& xlsx) {
    const std::string out = xlsx + ".openpyxl";
    // Debian's python3, the one python3-openpyxl is installed for.
    Run("/usr/bin/python3 -W error " + Quote(VENDROLA_SOURCE_DIR "/tests/support/xlsx_dump.py") + " " +
            Quote(xlsx) + " " + Quote(out),
        "openpyxl could not read " + xlsx);
    const std::string text = vcl::ReadFileBytes(out);
    // The dump holds the metadata records, one 0x1D, then the rows; without the separator it is
    // rejected.
    const size_t split = text.find('\x1d');
    if (split == std::string::npos) throw std::runtime_error("bad dump of " + xlsx);
    TXlsxBook book;
    for (const auto& kv : SplitRecords(text.substr(0, split)))
        if (kv.size() == 2) book.Meta[kv[0]] = kv[1];
    for (const auto& fields : SplitRecords(text.substr(split + 1))) {
        std::vector<TXlsxCell> row;
        // Each cell takes three fields: kind, value and number format. An incomplete group at the
        // end is dropped, so 7 fields give 2 cells.
        for (size_t i = 0; i + 3 <= fields.size(); i += 3) {
            TXlsxCell c;
            c.Kind = fields[i].empty() ? '-' : fields[i][0];
            c.Value = fields[i + 1];
            c.NumberFormat = fields[i + 2];
            row.push_back(c);
        }
        book.Rows.push_back(row);
    }
    return book;
}

std::vector<std::vector<std::string>> ReadXlsxWithLibreOffice(const std::string& xlsx) {
    const std::string dir = xlsx + ".lo";
    const std::string base = xlsx.substr(xlsx.find_last_of('/') + 1);
    // LibreOffice names its output after the input: /tmp/x.xlsx is expected at
    // /tmp/x.xlsx.lo/x.csv.
    const std::string csv = dir + "/" + base.substr(0, base.rfind('.')) + ".csv";
    // A profile of its own (runs at once don't share one) and the language set here, not
    // taken from the machine: numbers and dates as a Brazilian Calc shows them.
    Run("mkdir -p " + Quote(dir) + " && LC_ALL=pt_BR.UTF-8 LANG=pt_BR.UTF-8 soffice --headless --norestore "
        "-env:UserInstallation=file://" + dir + "/profile "
        "--convert-to 'csv:Text - txt - csv (StarCalc):59,34,76,1,,1046,false,false,true' --outdir " +
            Quote(dir) + " " + Quote(xlsx) + " >/dev/null 2>&1 && test -f " + Quote(csv),
        "LibreOffice could not convert " + xlsx);
    const std::string rows = dir + "/rows";
    // Rewrites the UTF-8 CSV as separated records in Windows-1252. A character outside that set
    // makes python3 fail, which ends in the exception below.
    Run("/usr/bin/python3 -c \"import csv,sys\n"
        "rows=list(csv.reader(open(sys.argv[1],encoding='utf-8',newline=''),delimiter=';'))\n"
        "open(sys.argv[2],'w',encoding='cp1252',newline='').write(''.join(''.join(f+'\\x1f' for f in r)+'\\x1e' for r in rows))\" " +
            Quote(csv) + " " + Quote(rows),
        "python3 could not read " + csv);
    return SplitRecords(vcl::ReadFileBytes(rows));
}

}  // namespace vendrola::test
