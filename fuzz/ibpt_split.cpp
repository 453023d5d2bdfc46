// One IBPT line split at ";" with quoted fields: every field must lie inside the line or the
// scratch text, and a line without quotes splits exactly at its semicolons.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "ibpt/IBPTaxTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view line = fuzz::Bytes(data, size);
    static std::vector<std::string_view> fields;
    static std::string scratch;
    vendrola::TIBPTaxTable::SplitFields(line, fields, scratch);
    for (std::string_view f : fields) {
        const bool inLine = f.empty() || (f.data() >= line.data() &&
                                          f.data() + f.size() <= line.data() + line.size());
        const bool inScratch = f.empty() || (f.data() >= scratch.data() &&
                                             f.data() + f.size() <= scratch.data() + scratch.size());
        if (!inLine && !inScratch) __builtin_trap();
        fuzz::Touch(f);
    }
    // Without quotes and blanks (which, after a final ";", take its empty field away) a line has
    // one field more than it has separators.
    const bool plain = std::none_of(line.begin(), line.end(), [](char c) {
        return c == '"' || (c >= 1 && c <= 32);
    });
    if (plain && !line.empty()) {
        const size_t semis = static_cast<size_t>(std::count(line.begin(), line.end(), ';'));
        if (fields.size() != semis + 1) __builtin_trap();
    }
    return 0;
}
