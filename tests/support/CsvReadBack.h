// An exported CSV read back by an independent reader: python3's csv module.
#pragma once

#include <string>
#include <vector>

namespace vendrola::test {

// The rows of the file as python3's csv module reads it with ";" and Windows-1252; the texts
// in Windows-1252. std::runtime_error when python3 fails.
std::vector<std::vector<std::string>> ReadCsvWithPython(const std::string& csv);

// The readers' output ("a\x1fb\x1f\x1e...": a field ends with 0x1F, a row with 0x1E) as rows of
// fields.
std::vector<std::vector<std::string>> SplitRecords(const std::string& text);

}  // namespace vendrola::test
