#include "server/LogText.h"

#include "platform/sys/SysUtils.h"

namespace vendrola {

namespace {

// %XX decoded where it is one (and + as a blank when form is set); anything else kept.
std::string LenientDecode(std::string_view s, bool form) {
    auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else if (form && s[i] == '+') {
            out += ' ';
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

bool HoldsSecret(std::string_view text, std::string_view secret) {
    if (secret.empty()) return false;
    // Firebird upper-cases names, a client may write either case: compared folded (Windows-1252).
    const std::string s = vcl::AnsiLowerCase(secret);
    for (const std::string& form : {std::string(text), LenientDecode(text, false), LenientDecode(text, true)})
        if (vcl::AnsiLowerCase(form).find(s) != std::string::npos) return true;
    return false;
}

std::string EscapeForLog(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace vendrola
