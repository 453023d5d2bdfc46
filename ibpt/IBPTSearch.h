// What "Localizar" finds in the IBPT table: a code prefix (digits, with or without dots) or the
// words of a description, without regard to accents or case. Keys are built once per loading
// of the table, so that filtering again at every keystroke only scans them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/ClientDataSet.h"

namespace vendrola {

class TIBPTSearch {
public:
    // Forgets the keys; the next Find builds them from the dataset's rows.
    void Reset();
    // Builds the keys from the dataset's rows now (when the rows are loaded), so that no
    // keystroke waits for them.
    void Prepare(const vcl::TClientDataSet& ds, const std::string& codeField,
                 const std::string& textField);
    // One flag per physical row of ds.Data(): whether the row matches the text. An empty or
    // blank text matches every row. The fields codeField and textField must exist.
    std::vector<char> Find(const vcl::TClientDataSet& ds, const std::string& codeField,
                           const std::string& textField, std::string_view text);

    // Whether the text is a code (digits, dots and blanks, at least one digit); then its digits.
    static bool IsCode(std::string_view text, std::string* digits = nullptr);

private:
    bool FBuilt = false;
    const void* FSource = nullptr;
    size_t FRows = 0;
    // Folded descriptions one after another, each ended by '\n'; FStart[r] is where row r's
    // begins (one more entry for the end).
    std::string FText;
    std::vector<size_t> FStart;
    // Digits of each code, one after another; FCodeStart as FStart.
    std::string FCodes;
    std::vector<size_t> FCodeStart;
};

}  // namespace vendrola
