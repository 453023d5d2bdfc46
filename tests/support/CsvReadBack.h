// An exported CSV read back by an independent reader: python3's csv module.
#pragma once

#include <string>
#include <vector>

namespace vendrola::test {

// The rows of the file as python3's csv module reads it with ";" and Windows-1252; the texts
// in Windows-1252. std::runtime_error when python3 fails.
std::vector<std::vector<std::string>> ReadCsvWithPython(const std::string& csv);

}  // namespace vendrola::test
