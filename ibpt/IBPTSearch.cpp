/*
 * Turns typed text into one match flag per dataset row, working on two long strings of keys
 * instead of the dataset's fields. Prepare fills both strings in one pass, with the offset where
 * each row begins. Find lets IsCode choose the key: a code is compared at each row's start, while
 * words are looked for in the descriptions. Both paths rebuild the keys first when the data's
 * address or row count has changed, so rows altered in place need Reset or Prepare.
 */
#include "ibpt/IBPTSearch.h"

#include <algorithm>

#include "platform/sys/Encoding.h"

namespace vendrola {

namespace {

// The cast keeps bytes above 127 from turning negative where char is signed and passing for
// blanks.
bool Blank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::vector<std::string> Words(const std::string& folded) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < folded.size()) {
        while (i < folded.size() && Blank(folded[i])) ++i;
        size_t j = i;
        while (j < folded.size() && !Blank(folded[j])) ++j;
        if (j > i) words.push_back(folded.substr(i, j - i));
        i = j;
    }
    return words;
}

}  // namespace

// FRows may stay as it is, because Find tests FBuilt first.
void TIBPTSearch::Reset() {
    FBuilt = false;
    FSource = nullptr;
    FText.clear();
    FText.shrink_to_fit();
    FStart.clear();
    FCodes.clear();
    FCodeStart.clear();
}

// "1234.56" gives "123456", and "12a" is no code. digits is written on success only.
bool TIBPTSearch::IsCode(std::string_view text, std::string* digits) {
    std::string d;
    for (char c : text) {
        if (c >= '0' && c <= '9') d += c;
        else if (c != '.' && !Blank(c)) return false;
    }
    if (d.empty()) return false;
    if (digits) *digits = std::move(d);
    return true;
}

void TIBPTSearch::Prepare(const vcl::TClientDataSet& ds, const std::string& codeField,
                        const std::string& textField) {
    Reset();
    const vcl::TDataPacket& data = ds.Data();
    // FieldNo counts from 1, Column from 0.
    const vcl::TPacketColumn& code = data.Column(ds.FieldByName(codeField).FieldNo() - 1);
    const vcl::TPacketColumn& text = data.Column(ds.FieldByName(textField).FieldNo() - 1);
    FRows = data.RowCount();
    FStart.reserve(FRows + 1);
    FCodeStart.reserve(FRows + 1);
    for (size_t r = 0; r < FRows; ++r) {
        FStart.push_back(FText.size());
        if (!text.IsNull(r)) {
            std::string_view t = text.Text(r);
            for (char ch : t) {
                const unsigned char c = static_cast<unsigned char>(ch);
                if (char f = vcl::FoldByte(c)) FText += f;
                else if (c == 0) FText += ' ';
                else FText += vcl::FoldForSearch(std::string_view(&ch, 1));
            }
        }
        // Words hold no byte up to 32, so this ending keeps a match from running over into the
        // next row.
        FText += '\n';
        FCodeStart.push_back(FCodes.size());
        if (!code.IsNull(r))
            for (char c : code.Text(r))
                if (c >= '0' && c <= '9') FCodes += c;
    }
    FStart.push_back(FText.size());
    FCodeStart.push_back(FCodes.size());
    FSource = &data;
    FBuilt = true;
}

std::vector<char> TIBPTSearch::Find(const vcl::TClientDataSet& ds, const std::string& codeField,
                                    const std::string& textField, std::string_view text) {
    const size_t rows = ds.HasData() ? ds.Data().RowCount() : 0;
    const std::string folded = vcl::FoldForSearch(text);
    std::string digits;
    if (IsCode(folded, &digits)) {
        if (!FBuilt || FSource != &ds.Data() || FRows != rows) Prepare(ds, codeField, textField);
        std::vector<char> match(rows, 0);
        for (size_t r = 0; r < rows; ++r) {
            const size_t len = FCodeStart[r + 1] - FCodeStart[r];
            // Without the length test, a row "12" followed by a row "34" would match "123".
            match[r] = len >= digits.size() &&
                       FCodes.compare(FCodeStart[r], digits.size(), digits) == 0;
        }
        return match;
    }
    std::vector<std::string> words = Words(folded);
    if (words.empty()) return std::vector<char>(rows, 1);
    if (!FBuilt || FSource != &ds.Data() || FRows != rows) Prepare(ds, codeField, textField);
    // The longest word picks the candidates by one scan of all the text; the others are
    // looked for in those rows only.
    std::sort(words.begin(), words.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    std::vector<char> match(rows, 0);
    const std::string_view all(FText);
    size_t at = 0;
    while ((at = all.find(words[0], at)) != std::string_view::npos) {
        // With starts 0, 5, 9, a hit at 5 gives upper_bound index 2, hence row 1.
        const size_t r = static_cast<size_t>(
            std::upper_bound(FStart.begin(), FStart.end(), at) - FStart.begin() - 1);
        const std::string_view row = all.substr(FStart[r], FStart[r + 1] - FStart[r]);
        bool all_words = true;
        for (size_t w = 1; w < words.size() && all_words; ++w)
            all_words = row.find(words[w]) != std::string_view::npos;
        match[r] = all_words;
        // The first hit decides the row, so the scan resumes at the next one.
        at = FStart[r + 1];
    }
    return match;
}

}  // namespace vendrola
