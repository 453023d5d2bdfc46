/*
 * Escapes text into the HTML error answer and tells by its first word whether a statement is a
 * select; the functions keep no state.
 */
#include "server/ErrorPage.h"

namespace vendrola {

std::string HtmlEscape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            // One pass over the input, so the "&" of an entity just added is not escaped again:
            // "<" gives "&lt;", not "&amp;lt;".
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string ErrorPage(std::string_view message) {
    return "<HTML><HEAD><TITLE>KVT.Net</TITLE></HEAD><BODY><p align=center><strong><font face=Arial "
           "color=#990000 size=6>" +
           HtmlEscape(message) + "</font></strong></p></BODY></HTML>";
}

bool IsSelectStatement(std::string_view sql) {
    size_t b = 0, e = sql.size();
    while (b < e && static_cast<unsigned char>(sql[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(sql[e - 1]) <= ' ') --e;
    static const char kWord[] = "select ";
    // A lone "select " loses its blank to the trimming, leaving 6 characters against 7, and gives
    // false.
    if (e - b < sizeof kWord - 1) return false;
    for (size_t i = 0; i < sizeof kWord - 1; ++i) {
        char c = sql[b + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kWord[i]) return false;
    }
    return true;
}

}  // namespace vendrola
