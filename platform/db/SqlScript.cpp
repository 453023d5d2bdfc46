/*
 * Walks the script once, gathering the current statement in cur; quoted text and comments are each
 * taken whole, so a semicolon inside them splits nothing.
 */
#include "platform/db/SqlScript.h"

#include "platform/sys/SysUtils.h"

namespace vcl {

std::vector<std::string> SplitSqlScript(const std::string& script) {
    std::vector<std::string> out;
    std::string cur;
    size_t i = 0, n = script.size();
    auto flush = [&] {
        std::string t = Trim(cur);
        if (!t.empty()) out.push_back(t);
        cur.clear();
    };
    while (i < n) {
        char c = script[i];
        if (c == '\'' || c == '"') {
            // A doubled quote needs no case of its own: 'it''s' is copied as two adjacent quoted
            // pieces. An unclosed quote runs to the end.
            size_t j = script.find(c, i + 1);
            j = j == std::string::npos ? n : j + 1;
            cur.append(script, i, j - i);
            i = j;
        } else if (c == '-' && i + 1 < n && script[i + 1] == '-') {
            size_t j = script.find('\n', i);
            // Stops on the line break, which is then copied and still parts the words around the
            // comment.
            i = j == std::string::npos ? n : j;
        } else if (c == '/' && i + 1 < n && script[i + 1] == '*') {
            size_t j = script.find("*/", i + 2);
            i = j == std::string::npos ? n : j + 2;
        } else if (c == ';') {
            flush();
            ++i;
        } else {
            cur += c;
            ++i;
        }
    }
    flush();
    return out;
}

}  // namespace vcl
