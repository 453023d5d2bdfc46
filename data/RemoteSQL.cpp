/*
 * Turns a statement with ":name" markers and its parameters into one text with literals in place
 * of the markers. PrepareRemoteSQL normalises the text, then makes one pass per parameter, in
 * which ParamToSQL supplies the literal and ReplaceMarked puts it in. A flag per byte travels with
 * the text through the passes, so that a value containing something like a marker is left alone.
 * FindWholeWord and ReplaceWholeWord apply the same word matching to plain text.
 */
#include "data/RemoteSQL.h"

#include <vector>

#include "platform/sys/SysUtils.h"

namespace vendrola {

using vcl::TParam;
using vcl::TParams;

// "=" is not among them, so a marker written directly after it is found only because
// PrepareRemoteSQL puts a blank between.
bool IsMarkerDelimiter(char c) {
    switch (c) {
        case '\t': case '\n': case '\r': case ' ': case '!': case '(': case ')': case ',':
        case '.': case '?':
            return true;
        default:
            return false;
    }
}

namespace {

// Changes only A to Z; accented letters must match byte for byte.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool MatchesAt(std::string_view text, std::string_view word, size_t pos) {
    if (pos + word.size() > text.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (LowerAscii(text[pos + i]) != LowerAscii(word[i])) return false;
    return true;
}

// The bounds keep ":ID" from matching the start of ":ID2", where the next character is "2".
bool CountsAt(std::string_view text, std::string_view word, size_t pos) {
    if (!MatchesAt(text, word, pos)) return false;
    if (pos > 0 && !IsMarkerDelimiter(text[pos - 1])) return false;
    size_t end = pos + word.size();
    return end == text.size() || IsMarkerDelimiter(text[end]);
}

// The statement while values are written in: inserted[i] marks bytes that came from a value,
// which are never taken for a marker.
struct MarkedText {
    std::string text;
    // Has one entry per byte of text; every change must keep the two lengths equal.
    std::vector<bool> inserted;
};

bool Untouched(const MarkedText& t, size_t pos, size_t len) {
    for (size_t i = pos; i < pos + len; ++i)
        if (t.inserted[i]) return false;
    return true;
}

void ReplaceMarked(MarkedText& t, std::string_view word, std::string_view value) {
    // An empty word could match between two delimiters without moving i on, and the loop would not
    // end.
    if (word.empty()) return;
    MarkedText out;
    out.text.reserve(t.text.size());
    out.inserted.reserve(t.text.size());
    size_t i = 0;
    while (i < t.text.size()) {
        // If :A was replaced by 'x :B y', the later pass for :B does match there, but the flags
        // refuse it.
        if (CountsAt(t.text, word, i) && Untouched(t, i, word.size())) {
            out.text.append(value);
            out.inserted.insert(out.inserted.end(), value.size(), true);
            i += word.size();
        } else {
            out.text.push_back(t.text[i]);
            out.inserted.push_back(t.inserted[i]);
            ++i;
        }
    }
    t = std::move(out);
}

}  // namespace

size_t FindWholeWord(std::string_view text, std::string_view word, size_t from) {
    if (word.empty()) return std::string::npos;
    for (size_t i = from; i + word.size() <= text.size(); ++i)
        if (CountsAt(text, word, i)) return i;
    return std::string::npos;
}

std::string ReplaceWholeWord(std::string_view text, std::string_view word, std::string_view value) {
    MarkedText t{std::string(text), std::vector<bool>(text.size(), false)};
    ReplaceMarked(t, word, value);
    return std::move(t.text);
}

std::string FloatToSQL(double value) {
    // The pattern has no thousands separator, so a comma can only be the decimal sign: 12.5 gives
    // "12.5000" under either setting.
    return vcl::StringReplace(vcl::FormatFloat("0.0000", value), ",", ".");
}

std::string ParamToSQL(const TParam& param) {
    const vcl::Variant& v = param.Value();
    if (v.IsNull()) return "NULL";
    switch (param.DataType) {
        case vcl::ftSmallint: case vcl::ftInteger: case vcl::ftLargeint: case vcl::ftWord:
            // Written unquoted, so only as digits: a text value goes through the integer
            // conversion (and fails it) rather than into the statement as it is.
            return v.IsEmpty() ? std::string() : vcl::IntToStr(v.AsInt64());
        case vcl::ftBytes: case vcl::ftVarBytes:
            return v.AsString();
        case vcl::ftFloat: case vcl::ftCurrency:
            return FloatToSQL(v.AsFloat());
        // Month before day, and only the date part is written, for the two types with a time as
        // well.
        case vcl::ftDate: case vcl::ftDateTime: case vcl::ftTimeStamp:
            return vcl::QuotedStr(vcl::FormatDateTime("mm/dd/yyyy", v.AsDateTime()));
        case vcl::ftTime:
            return vcl::QuotedStr(
                vcl::FormatDateTime(vcl::FormatSettings.LongTimeFormat, v.AsDateTime()));
        default:
            return vcl::QuotedStr(v.AsString());
    }
}

std::string PrepareRemoteSQL(std::string_view sql, const TParams& params) {
    std::string s(sql);
    // Done before any value goes in, so line ends and "=:" inside values stay as they are.
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    s = vcl::StringReplace(s, "=:", "= :");

    MarkedText t{std::move(s), {}};
    t.inserted.assign(t.text.size(), false);
    for (int i = 0; i < params.Count(); ++i) {
        const TParam& p = params[i];
        if (p.Name.empty()) continue;  // ":" alone is no marker
        ReplaceMarked(t, ":" + p.Name, ParamToSQL(p));
    }
    return std::move(t.text);
}

// The seventh character must be a blank. A line end after the keyword passes only because
// preparing has already made it one.
bool IsSelectSQL(std::string_view preparedSql) {
    return vcl::LowerCase(vcl::Trim(preparedSql)).compare(0, 7, "select ") == 0;
}

}  // namespace vendrola
