#include "server/StatementDepth.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

namespace vendrola {

namespace {

bool IdentChar(char c) {
    auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_' || c == '$' || u >= 0x80;
}

// Words that join or wrap expressions (each a level of the tree it builds).
bool OperatorWord(std::string_view w) {
    static const char* const kWords[] = {"and",    "or",   "not",  "is",   "like", "between", "in",  "containing",
                                         "starting", "similar", "union", "if", "when", "then",    "else", "while",
                                         "do",     "exists", "any", "all",  "some", "collate"};
    for (const char* k : kWords)
        if (w == k) return true;
    return false;
}

bool OperatorChar(char c) {
    switch (c) {
        case '+': case '-': case '*': case '/': case '|': case '=': case '<': case '>': case '!': case '^': case '~':
            return true;
        default:
            return false;
    }
}

struct Level {
    size_t Ops = 0, Child = 0, Best = 0;
    size_t Segment() const { return Ops + Child; }
};

}  // namespace

size_t StatementDepth(std::string_view s) {
    std::vector<Level> stack(1);
    size_t deepest = 0;
    auto open = [&] { stack.emplace_back(); };
    auto close = [&] {
        if (stack.size() < 2) return;
        size_t d = std::max(stack.back().Best, stack.back().Segment()) + 1;
        stack.pop_back();
        stack.back().Child = std::max(stack.back().Child, d);
    };
    auto op = [&] {
        ++stack.back().Ops;
        deepest = std::max(deepest, stack.size() - 1 + stack.back().Segment());
    };
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        char c = s[i];
        if (static_cast<unsigned char>(c) <= ' ') {
            ++i;
        } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            while (i < n && s[i] != '\n' && s[i] != '\r') ++i;
        } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            size_t e = s.find("*/", i + 2);
            i = e == std::string_view::npos ? n : e + 2;
        } else if ((c == 'q' || c == 'Q') && i + 2 < n && s[i + 1] == '\'' && (i == 0 || !IdentChar(s[i - 1]))) {
            // q'<x>...<x>': the closing mark is the opening one, or its pair for ( [ { <.
            char o = s[i + 2], e = o == '(' ? ')' : o == '[' ? ']' : o == '{' ? '}' : o == '<' ? '>' : o;
            size_t j = i + 3;
            while (j + 1 < n && !(s[j] == e && s[j + 1] == '\'')) ++j;
            i = j + 1 < n ? j + 2 : n;
        } else if (c == '\'' || c == '"') {
            size_t j = i + 1;
            for (;;) {
                if (j >= n) break;
                if (s[j] == c) {
                    if (j + 1 < n && s[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                ++j;
            }
            i = j;
        } else if (IdentChar(c)) {
            size_t j = i;
            while (j < n && IdentChar(s[j])) ++j;
            // Only short words are keywords: lowered into a buffer of their own, no allocation.
            char buf[12];
            size_t len = j - i;
            if (len > sizeof buf) len = 0;
            for (size_t k = 0; k < len; ++k)
                buf[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i + k])));
            std::string_view w(buf, len);
            i = j;
            if (w == "case" || w == "begin") {
                open();
                deepest = std::max(deepest, stack.size() - 1);
            } else if (w == "end") {
                close();
            } else if (OperatorWord(w)) {
                op();
            }
        } else if (c == '(') {
            open();
            deepest = std::max(deepest, stack.size() - 1);
            ++i;
        } else if (c == ')') {
            close();
            ++i;
        } else if (c == ',' || c == ';') {
            Level& l = stack.back();
            l.Best = std::max(l.Best, l.Segment());
            l.Ops = l.Child = 0;
            ++i;
        } else {
            // Operator characters: a run of them ("<>", "||", ">=") is one operator.
            if (OperatorChar(c)) {
                while (i < n && OperatorChar(s[i]) &&
                       !(s[i] == '-' && i + 1 < n && s[i + 1] == '-') && !(s[i] == '/' && i + 1 < n && s[i + 1] == '*'))
                    ++i;
                op();
            } else {
                ++i;
            }
        }
    }
    while (stack.size() > 1) close();
    return std::max({deepest, stack.back().Best, stack.back().Segment()});
}

}  // namespace vendrola
