#include "tests/support/CsvReadBack.h"

#include <cstdlib>
#include <stdexcept>

#include "platform/sys/Classes.h"

namespace vendrola::test {

// The file read by python3's csv module (";" and Windows-1252), one field a line and an empty
// line after each row, written back as Windows-1252.
std::vector<std::vector<std::string>> ReadCsvWithPython(const std::string& csv) {
    const std::string out = csv + ".read";
    const std::string cmd =
        "python3 -c \"import csv,sys\n"
        "rows=list(csv.reader(open(sys.argv[1],encoding='cp1252',newline=''),delimiter=';'))\n"
        "open(sys.argv[2],'w',encoding='cp1252',newline='').write(''.join(''.join(f+'\\x1f' for f in r)+'\\x1e' for r in rows))\" '" +
        csv + "' '" + out + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("python3 could not read " + csv);
    return SplitRecords(vcl::ReadFileBytes(out));
}

std::vector<std::vector<std::string>> SplitRecords(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    for (char c : text) {
        if (c == '\x1f') {
            row.push_back(field);
            field.clear();
        } else if (c == '\x1e') {
            rows.push_back(row);
            row.clear();
        } else {
            field += c;
        }
    }
    return rows;
}

}  // namespace vendrola::test
