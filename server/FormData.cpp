/*
 * Splits a form body at "&" and the first "=" of each pair, and decodes name and value only
 * afterwards, so that an encoded separator (%26, %3D) stays data.
 */
#include "server/FormData.h"

namespace vendrola {

namespace {
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string UrlDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Both digits must be there: "%4" has i + 2 = 2 and size 2 and throws, while "%41"
            // passes and gives 4 * 16 + 1 = 65, "A".
            if (i + 2 >= s.size()) throw EMalformedForm("escape incompleto no formulário");
            int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
            if (hi < 0 || lo < 0) throw EMalformedForm("escape inválido no formulário");
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

TFormData TFormData::Parse(std::string_view body) {
    TFormData f;
    size_t i = 0;
    // The last pair sets i to size() + 1, which ends the loop; an empty body makes one round with
    // an empty pair.
    while (i <= body.size()) {
        size_t amp = body.find('&', i);
        if (amp == std::string_view::npos) amp = body.size();
        std::string_view pair = body.substr(i, amp - i);
        if (!pair.empty()) {
            size_t eq = pair.find('=');
            // Without "=" eq is npos and the whole pair is the name, its value empty.
            std::string name = UrlDecode(pair.substr(0, eq));
            std::string value = eq == std::string_view::npos ? std::string() : UrlDecode(pair.substr(eq + 1));
            f.FFields.emplace(std::move(name), std::move(value));  // the first of a name stays
        }
        i = amp + 1;
    }
    return f;
}

std::optional<std::string> TFormData::Get(const std::string& name) const {
    auto it = FFields.find(name);
    // A missing field gives nullopt, one sent empty gives "".
    if (it == FFields.end()) return std::nullopt;
    return it->second;
}

}  // namespace vendrola
