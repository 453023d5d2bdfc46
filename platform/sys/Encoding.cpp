/*
 * Converts text between Windows-1252, UTF-8 and UTF-16, and folds Windows-1252 text to plain
 * lower-case letters for searching. The conversions go through Unicode code points, from a byte
 * with ToUnicode and back with FromUnicode, both based on kHigh. Characters without a Windows-1252
 * byte become '?', while bytes that are not valid UTF-8 are kept when converting to Windows-1252.
 * Folding is separate: a table built on first use maps single bytes, and the few letters that
 * expand to two are handled in FoldForSearch.
 */
#include "platform/sys/Encoding.h"

#include <cstdint>

namespace vcl {

namespace {

// Code points of the bytes 0x80..0x9F of Windows-1252 (0 = not defined; kept as C1 control).
const char16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                            0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Outside the table a byte is its own code point: 0x80 gives 0x20AC, 0x81 has no entry and stays
// 0x81, and 0xE9 stays 0xE9.
char16_t ToUnicode(unsigned char b) {
    if (b >= 0x80 && b <= 0x9F && kHigh[b - 0x80]) return kHigh[b - 0x80];
    return b;
}

// Inverse of ToUnicode, or -1 when no byte exists. Code point 0x80 yields -1, because byte 0x80
// stands for 0x20AC, while 0x81 comes back as itself.
int FromUnicode(uint32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == cp) return 0x80 + i;
    if (cp >= 0x80 && cp <= 0x9F && kHigh[cp - 0x80] == 0) return static_cast<int>(cp);
    return -1;
}

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Decodes one UTF-8 sequence at s[i]; returns its length, 0 when malformed.
size_t DecodeUtf8(std::string_view s, size_t i, uint32_t& cp) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        n = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    static const uint32_t minv[5] = {0, 0, 0x80, 0x800, 0x10000};
    // minv holds the smallest code point each length may encode, so overlong forms fail: C0 80
    // decodes to 0, below 0x80. Surrogates and values past 0x10FFFF are refused too.
    if (cp < minv[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

std::string Cp1252ToUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 8);
    for (char c : s) AppendUtf8(out, ToUnicode(static_cast<unsigned char>(c)));
    return out;
}

std::string Utf8ToCp1252(std::string_view s) {
    if (s.size() >= 3 && s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        uint32_t cp;
        size_t n = DecodeUtf8(s, i, cp);
        if (n == 0) {
            // A lone E9 at the end of Windows-1252 text thus passes through unchanged.
            out += s[i];  // not UTF-8: keep the byte
            ++i;
            continue;
        }
        int b = FromUnicode(cp);
        out += b < 0 ? '?' : char(b);
        i += n;
    }
    return out;
}

std::u16string Cp1252ToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (char c : s) out += ToUnicode(static_cast<unsigned char>(c));
    return out;
}

std::string Utf16ToCp1252(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size()) {
            ++i;  // a surrogate pair has no Windows-1252 form
            out += '?';
            continue;
        }
        int b = FromUnicode(cp);
        out += b < 0 ? '?' : char(b);
    }
    return out;
}

// Pure ASCII gives false, as it reads the same in both encodings; without a byte order mark at
// least one multi-byte sequence is needed and no malformed one may occur.
bool LooksLikeUtf8(std::string_view s) {
    if (s.size() >= 3 && s.substr(0, 3) == "\xEF\xBB\xBF") return true;
    bool multi = false;
    size_t i = 0;
    while (i < s.size()) {
        uint32_t cp;
        size_t n = DecodeUtf8(s, i, cp);
        if (n == 0) return false;
        if (n > 1) multi = true;
        i += n;
    }
    return multi;
}

std::string Cp1252ToConsole(std::string_view s) {
#ifdef _WIN32
    return std::string(s);
#else
    return Cp1252ToUtf8(s);
#endif
}

// Outside Windows a name is converted only when it looks like UTF-8; other bytes are taken as they
// are.
std::string FileNameToText(std::string_view name) {
#ifdef _WIN32
    return std::string(name);
#else
    return LooksLikeUtf8(name) ? Utf8ToCp1252(name) : std::string(name);
#endif
}

}  // namespace vcl

namespace vcl {

namespace {

// Map holds one folded byte per input byte; 0 marks the letters that need two, besides NUL itself.
struct TFoldTable {
    char Map[256];
    TFoldTable() {
        for (int c = 0; c < 256; ++c) Map[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        // Windows-1252 letters with accents, upper and lower case, and their base letters.
        const char* const groups[] = {
            "a\xC0\xC1\xC2\xC3\xC4\xC5\xE0\xE1\xE2\xE3\xE4\xE5\xAA",
            "c\xC7\xE7", "d\xD0\xF0", "e\xC8\xC9\xCA\xCB\xE8\xE9\xEA\xEB",
            "i\xCC\xCD\xCE\xCF\xEC\xED\xEE\xEF", "n\xD1\xF1",
            "o\xD2\xD3\xD4\xD5\xD6\xD8\xF2\xF3\xF4\xF5\xF6\xF8\xBA",
            "s\x8A\x9A", "u\xD9\xDA\xDB\xDC\xF9\xFA\xFB\xFC", "y\xDD\xFD\xFF\x9F",
            "z\x8E\x9E"};
        // The first character of each group is the base letter the rest map to. The cast matters
        // because a signed char would give a negative index.
        for (const char* g : groups)
            for (const char* p = g + 1; *p; ++p) Map[static_cast<unsigned char>(*p)] = g[0];
        for (unsigned char c : {0xC6, 0xE6, 0xDF, 0x8C, 0x9C}) Map[c] = 0;
    }
};

const TFoldTable& FoldTable() {
    static const TFoldTable t;
    return t;
}

}  // namespace

// Returns 0 for the five bytes that fold to two letters as well as for NUL, so a caller must tell
// these apart by c.
char FoldByte(unsigned char c) { return FoldTable().Map[c]; }

// Bytes 41 E7 E3 6F fold to "acao". The result can be longer than s, as 0xC6 becomes "ae", so
// positions in it need not match positions in s.
std::string FoldForSearch(std::string_view s) {
    const TFoldTable& t = FoldTable();
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (char f = t.Map[c]) {
            out += f;
        } else if (c == 0xC6 || c == 0xE6) {
            out += "ae";
        } else if (c == 0xDF) {
            out += "ss";
        } else if (c == 0x8C || c == 0x9C) {
            out += "oe";
        } else {
            out += ch;  // NUL stays NUL
        }
    }
    return out;
}

}  // namespace vcl
