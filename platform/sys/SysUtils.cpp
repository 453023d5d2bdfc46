/*
 * Turns integers, floats and dates into text and back, and compares or changes case in single-byte
 * text one byte at a time. The Try functions do the parsing and answer false on bad input; the
 * StrTo functions wrap them and throw EConvertError or return a default instead. Overloads without
 * a settings argument pass on the global FormatSettings, filled once at start-up, so a change to
 * it affects every later call that relies on it. Dates are doubles counting days, built by the
 * encode functions and taken apart by DecodeDate and DecodeTime, on which the formatting rests.
 */
#include "platform/sys/SysUtils.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vcl {

// Formats twice: the first pass only measures, the second writes into a string of that size. An
// empty result or a formatting error (n of 0 or below) gives an empty string.
std::string Format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // The measuring pass uses up ap, so the writing pass needs its own copy, taken before the
    // first call.
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        // One byte more than the text, because vsnprintf also writes a terminating zero; the
        // second resize takes it off again.
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(&out[0], out.size(), fmt, ap2);
        out.resize(static_cast<size_t>(n));
    }
    va_end(ap2);
    return out;
}

// --- strings ----------------------------------------------------------------------------------

static inline bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    // When the text is all blanks, b has reached e and this yields an empty string.
    return std::string(s.substr(b, e - b));
}
std::string TrimLeft(std::string_view s) {
    size_t b = 0;
    while (b < s.size() && IsBlank(s[b])) ++b;
    return std::string(s.substr(b));
}
std::string TrimRight(std::string_view s) {
    size_t e = s.size();
    while (e > 0 && IsBlank(s[e - 1])) --e;
    return std::string(s.substr(0, e));
}

// Works on byte ranges rather than toupper, so the result does not depend on the C locale and
// bytes above 127 stay as they are.
static inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
static inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

std::string UpperCase(std::string_view s) {
    std::string r(s);
    for (auto& c : r) c = AsciiUpper(c);
    return r;
}
std::string LowerCase(std::string_view s) {
    std::string r(s);
    for (auto& c : r) c = AsciiLower(c);
    return r;
}
// Orders by the upper-case form of each byte, taken as unsigned so that accented letters sort
// after ASCII. When one text is the start of the other, the shorter comes first: "AB" before
// "abc".
int CompareText(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(AsciiUpper(a[i]));
        unsigned char y = static_cast<unsigned char>(AsciiUpper(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}
// Case folding never changes the length, so texts of different length are settled without
// comparing bytes.
bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CompareText(a, b) == 0;
}
// Case-sensitive byte order, with the library's result of any size reduced to -1, 0 or 1.
int CompareStr(std::string_view a, std::string_view b) {
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

char AnsiUpperChar(char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 'a' && c <= 'z') return char(c - 32);
    // Lower and upper accented letters lie 32 apart, as in é 0xE9 and É 0xC9. 0xF7 is the division
    // sign, and subtracting 32 would make it the multiplication sign.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char(c - 32);
    switch (c) {
        case 0x9A: return char(0x8A);  // š
        case 0x9C: return char(0x8C);  // œ
        case 0x9E: return char(0x8E);  // ž
        // Handled apart from the range above: 0xFF - 32 is 0xDF, which is ß and not the capital of
        // ÿ.
        case 0xFF: return char(0x9F);  // ÿ
        default: return ch;
    }
}
char AnsiLowerChar(char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 'A' && c <= 'Z') return char(c + 32);
    // The mirror of the range in AnsiUpperChar, leaving out the multiplication sign 0xD7. It stops
    // at 0xDE because ß (0xDF) is already a small letter and adding 32 would turn it into ÿ.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return char(c + 32);
    switch (c) {
        case 0x8A: return char(0x9A);
        case 0x8C: return char(0x9C);
        case 0x8E: return char(0x9E);
        case 0x9F: return char(0xFF);
        default: return ch;
    }
}
std::string AnsiUpperCase(std::string_view s) {
    std::string r(s);
    for (auto& c : r) c = AnsiUpperChar(c);
    return r;
}
std::string AnsiLowerCase(std::string_view s) {
    std::string r(s);
    for (auto& c : r) c = AnsiLowerChar(c);
    return r;
}
// Ignores case for accented letters as well, but the order is that of the byte values and not of a
// dictionary: "É" (0xC9) comes after "Z" (0x5A).
int AnsiCompareText(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(AnsiUpperChar(a[i]));
        unsigned char y = static_cast<unsigned char>(AnsiUpperChar(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}
bool AnsiSameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && AnsiCompareText(a, b) == 0;
}

std::string QuotedStr(std::string_view s, char quote) {
    std::string r;
    r.reserve(s.size() + 2);
    r += quote;
    for (char c : s) {
        r += c;
        // A quote inside the text is written twice, so O'Neil becomes 'O''Neil'.
        if (c == quote) r += c;
    }
    r += quote;
    return r;
}

std::string StringReplace(std::string_view s, std::string_view from, std::string_view to,
                          bool ignoreCase) {
    // An empty search text would match at every position without moving i forward, and the loop
    // would never end.
    if (from.empty()) return std::string(s);
    std::string r;
    r.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        bool match = i + from.size() <= s.size() &&
                     (ignoreCase ? SameText(s.substr(i, from.size()), from)
                                 : s.compare(i, from.size(), from) == 0);
        if (match) {
            r.append(to);
            // Moves past the matched text and never looks at the replacement again, so replacing
            // "a" with "aa" ends. Matches do not overlap: "aaa" with "aa" replaced by "b" gives
            // "ba".
            i += from.size();
        } else {
            r += s[i++];
        }
    }
    return r;
}

bool StartsText(std::string_view prefix, std::string_view s) {
    // The length test must come first, since a shorter s would give a shorter piece to compare. An
    // empty prefix matches any text.
    return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

// --- regional settings ------------------------------------------------------------------------

TFormatSettings TFormatSettings::Brazilian() { return TFormatSettings(); }

#ifdef _WIN32
static std::string LocaleString(LCTYPE t, const char* def) {
    char buf[128];
    int n = GetLocaleInfoA(LOCALE_USER_DEFAULT, t, buf, sizeof buf);
    // The count includes the terminating zero, so 0 means the call failed and 1 means an empty
    // setting; both fall back to def.
    if (n <= 1) return def;
    return std::string(buf, static_cast<size_t>(n - 1));
}
// Windows writes "dd/MM/yyyy" and "HH:mm:ss"; ours reads m for month and n for minutes.
static std::string WindowsDateFormat(std::string f) {
    for (auto& c : f) {
        if (c == 'M') c = 'm';
    }
    return f;
}
// Rewrites the letters for FormatDateTime: m becomes n, H becomes h, and the t of the AM/PM marker
// is dropped. "H:mm tt" ends as "h:nn", the final Trim removing the blank that stood before the
// marker.
static std::string WindowsTimeFormat(std::string f) {
    std::string r;
    for (char c : f) {
        if (c == 'm') r += 'n';
        else if (c == 'H') r += 'h';
        else if (c == 't') continue;
        else r += c;
    }
    return Trim(r);
}
#endif

TFormatSettings TFormatSettings::FromSystem() {
    TFormatSettings fs;
#ifdef _WIN32
    // Windows allows separators of several characters, while the settings hold one char, so only
    // the first is kept. An empty setting takes the default.
    auto one = [](LCTYPE t, char def) {
        std::string s = LocaleString(t, "");
        return s.empty() ? def : s[0];
    };
    fs.DecimalSeparator = one(LOCALE_SDECIMAL, ',');
    fs.ThousandSeparator = one(LOCALE_STHOUSAND, '.');
    fs.DateSeparator = one(LOCALE_SDATE, '/');
    fs.TimeSeparator = one(LOCALE_STIME, ':');
    fs.ShortDateFormat = WindowsDateFormat(LocaleString(LOCALE_SSHORTDATE, "dd/MM/yyyy"));
    fs.LongTimeFormat = WindowsTimeFormat(LocaleString(LOCALE_STIMEFORMAT, "HH:mm:ss"));
#endif
    // ShortTimeFormat is not read from Windows, and on other systems every field keeps the default
    // given in the struct.
    return fs;
}

// Initialised at run time, so static objects in other source files must not count on it being
// filled when they are constructed.
TFormatSettings FormatSettings = TFormatSettings::FromSystem();

// --- integers ---------------------------------------------------------------------------------

bool TryStrToInt64(std::string_view s, int64_t& v) {
    // Only spaces are skipped, and only in front; a trailing blank makes the parse fail. v is
    // written on success alone, so callers keep their old value otherwise.
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        neg = s[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // No digits left after the sign or prefix: rejects "", "-", "$" and "0x".
    if (i >= s.size()) return false;
    uint64_t acc = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        // Tests before multiplying whether acc * base + d would still fit in 64 bits, since
        // unsigned arithmetic would wrap around without notice.
        if (acc > (UINT64_MAX - uint64_t(d)) / uint64_t(base)) return false;
        acc = acc * uint64_t(base) + uint64_t(d);
    }
    if (base == 10) {
        // The negative range reaches one further than the positive one: -9223372036854775808 is
        // accepted, 9223372036854775808 is not.
        if (neg ? acc > uint64_t(INT64_MAX) + 1 : acc > uint64_t(INT64_MAX)) return false;
        // Negating in unsigned arithmetic keeps the lowest value correct, whose magnitude has no
        // positive int64_t.
        v = neg ? int64_t(0 - acc) : int64_t(acc);
    } else {
        // Hexadecimal digits may fill all 64 bits, so $FFFFFFFFFFFFFFFF gives -1.
        v = neg ? -int64_t(acc) : int64_t(acc);
    }
    return true;
}

bool TryStrToInt(std::string_view s, int& v) {
    int64_t w;
    if (!TryStrToInt64(s, w)) return false;
    // Hexadecimal may fill all 32 bits (0xFFFFFFFF = -1), as the class library reads it.
    if (w < INT32_MIN || w > INT64_C(0xFFFFFFFF)) return false;
    if (w > INT32_MAX) {
        // The text has already been parsed, so an x or $ found anywhere in it can only be the
        // prefix. Decimal 4294967295 is refused here, while 0xFFFFFFFF goes on.
        bool hex = s.find('x') != std::string_view::npos || s.find('X') != std::string_view::npos ||
                   s.find('$') != std::string_view::npos;
        if (!hex) return false;
    }
    // Keeps the low 32 bits: 4294967295 becomes -1, and negative values come through unchanged.
    v = static_cast<int>(static_cast<uint32_t>(w));
    return true;
}

int StrToInt(std::string_view s) {
    int v;
    if (!TryStrToInt(s, v))
        throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
    return v;
}
int64_t StrToInt64(std::string_view s) {
    int64_t v;
    if (!TryStrToInt64(s, v))
        throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
    return v;
}
int StrToIntDef(std::string_view s, int def) {
    int v;
    // Text that is a number but does not fit an int also gives def.
    return TryStrToInt(s, v) ? v : def;
}
std::string IntToStr(int64_t v) { return std::to_string(v); }

// --- floats -----------------------------------------------------------------------------------

std::string FloatToStr(double v) { return FloatToStr(v, FormatSettings); }

std::string FloatToStr(double v, const TFormatSettings& fs) {
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
    char buf[64];
    // Counts on the C numeric locale writing '.', which is swapped for the separator of the
    // settings at the end.
    std::snprintf(buf, sizeof buf, "%.15G", v);
    std::string s = buf;
    // "1.5E+20" -> "1.5E20", "1E-05" -> "1E-5", as the class library writes exponents.
    size_t e = s.find('E');
    if (e != std::string::npos) {
        std::string mant = s.substr(0, e);
        std::string ex = s.substr(e + 1);
        bool neg = !ex.empty() && ex[0] == '-';
        // The sign is kept in neg while the leading zeros are taken off; the loop that follows
        // leaves at least one digit.
        if (!ex.empty() && (ex[0] == '+' || ex[0] == '-')) ex.erase(0, 1);
        while (ex.size() > 1 && ex[0] == '0') ex.erase(0, 1);
        s = mant + "E" + (neg ? "-" : "") + ex;
    }
    if (s == "-0") s = "0";
    for (auto& c : s) {
        if (c == '.') c = fs.DecimalSeparator;
    }
    return s;
}

bool TryStrToFloat(std::string_view s, double& v) { return TryStrToFloat(s, v, FormatSettings); }

// Copies the text into a form strtod reads, with '.' as the point, and accepts only characters it
// has checked. Forms strtod would take by itself, such as "inf" or hexadecimal, therefore never
// reach it. Thousand separators are not accepted: with ',' as the decimal separator "1.234,56"
// fails.
bool TryStrToFloat(std::string_view sv, double& v, const TFormatSettings& fs) {
    std::string s = Trim(sv);
    if (s.empty()) return false;
    std::string c;
    c.reserve(s.size());
    size_t i = 0;
    if (s[i] == '+' || s[i] == '-') c += s[i++];
    bool digits = false, sep = false;
    for (; i < s.size(); ++i) {
        char ch = s[i];
        if (ch >= '0' && ch <= '9') {
            digits = true;
            c += ch;
        } else if (ch == fs.DecimalSeparator && !sep) {
            sep = true;
            c += '.';
        } else {
            break;
        }
    }
    // One digit on either side of the separator is enough: ",5" and "5," pass, while "," or "-"
    // alone do not.
    if (!digits) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        c += 'e';
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) c += s[i++];
        bool ed = false;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
            c += s[i];
            ed = true;
        }
        // An exponent letter needs at least one digit behind it, so "1E" and "1E+" fail.
        if (!ed) return false;
    }
    if (i != s.size()) return false;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // look like a failure of this call. "1e999" is refused by the test below.
    errno = 0;
    double r = std::strtod(c.c_str(), &end);
    if (end == c.c_str() || *end != 0 || errno == ERANGE) return false;
    v = r;
    return true;
}

double StrToFloat(std::string_view s) { return StrToFloat(s, FormatSettings); }
double StrToFloat(std::string_view s, const TFormatSettings& fs) {
    double v;
    if (!TryStrToFloat(s, v, fs))
        throw EConvertError("'" + std::string(s) + "' is not a valid floating point value");
    return v;
}

namespace {

// Decimal digits of |v| rounded half away from zero at `decimals` places after the point,
// from its 15 significant digits (the precision the class library formats doubles with).
std::string RoundedDigits(double v, int decimals, int& intDigits) {
    char buf[64];
    // Rounding works on these 15 decimal digits, not on the binary value. 1234.565 at 2 places
    // gives mant "123456500000000" and pointPos 4, so keep is 6; the digit there is 5, and
    // "123456" rounds up to "123457", read as 1234.57.
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(v));
    // buf: d.dddddddddddddde[+-]xx
    std::string mant;
    mant += buf[0];
    mant.append(buf + 2, 14);
    int exp10 = std::atoi(std::strchr(buf, 'e') + 1);
    // value = 0.mant * 10^(exp10+1)
    int pointPos = exp10 + 1;  // digits before the decimal point within mant
    int keep = pointPos + decimals;
    // The first significant digit lies more than one place beyond the last one kept, so the value
    // rounds to zero. 0.0004 at 2 places has pointPos -3 and keep -1, giving "000" with one
    // integer digit.
    if (keep < 0) {
        intDigits = 1;
        return std::string(static_cast<size_t>(1 + decimals), '0');
    }
    std::string digits = mant;
    if (keep < static_cast<int>(digits.size())) {
        bool up = digits[static_cast<size_t>(keep)] >= '5';
        digits.resize(static_cast<size_t>(keep));
        if (up) {
            int i = keep - 1;
            while (i >= 0) {
                if (digits[static_cast<size_t>(i)] == '9') {
                    digits[static_cast<size_t>(i)] = '0';
                    --i;
                } else {
                    digits[static_cast<size_t>(i)]++;
                    break;
                }
            }
            // The carry ran off the front, so the number gains a digit: 9.996 at 2 places goes
            // from "999" through "000" to "1000" with pointPos 2, that is 10.00. It also serves
            // keep 0, where 0.007 at 2 places leaves no digits and starts from "1".
            if (i < 0) {
                digits.insert(digits.begin(), '1');
                ++pointPos;
            }
        }
    } else {
        digits.append(static_cast<size_t>(keep) - digits.size(), '0');
    }
    // Now digits holds pointPos integer digits followed by `decimals` fraction digits.
    if (pointPos <= 0) {
        // Puts in the zeros between the point and the first digit, plus one for the integer part:
        // "1" with pointPos -1 becomes "001", read as 0.01.
        digits.insert(0, static_cast<size_t>(1 - pointPos), '0');
        pointPos = 1;
    }
    intDigits = pointPos;
    return digits;
}

}  // namespace

std::string FormatFloat(std::string_view format, double v) {
    return FormatFloat(format, v, FormatSettings);
}

std::string FormatFloat(std::string_view format, double v, const TFormatSettings& fs) {
    // No pattern applies to these; written as FloatToStr writes them.
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
    // Sections: positive;negative;zero.
    std::vector<std::string> sections;
    {
        // Quotes stay in the pieces, because the later scans need them to tell literal text from
        // placeholders; a ';' between quotes does not split.
        std::string cur;
        char q = 0;
        for (char c : format) {
            if (q) {
                if (c == q) q = 0;
                cur += c;
            } else if (c == '"' || c == '\'') {
                q = c;
                cur += c;
            } else if (c == ';') {
                sections.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        // Runs even for an empty format, so sections[0] exists.
        sections.push_back(cur);
    }
    std::string sec = sections[0];
    bool negSection = false;
    // An empty negative section falls back to the first one, which then gets the minus sign.
    if (v < 0 && sections.size() > 1 && !sections[1].empty()) {
        sec = sections[1];
        negSection = true;
    }
    // Scan the placeholders.
    int intZeros = 0, decZeros = 0, decHashes = 0;
    bool thousands = false, point = false, any = false;
    {
        char q = 0;
        for (char c : sec) {
            if (q) {
                if (c == q) q = 0;
                continue;
            }
            if (c == '"' || c == '\'') q = c;
            else if (c == '.') point = true;
            else if (c == ',') {
                // One comma anywhere before the point turns grouping on for the whole integer
                // part; its position does not matter.
                if (!point) thousands = true;
            } else if (c == '0') {
                any = true;
                if (point) ++decZeros;
                else ++intZeros;
            } else if (c == '#') {
                any = true;
                if (point) ++decHashes;
            }
        }
    }
    if (!any) {
        // A pattern without placeholders: literal text only.
        std::string r;
        char q = 0;
        for (char c : sec) {
            if (q) {
                if (c == q) q = 0;
                else r += c;
            } else if (c == '"' || c == '\'') q = c;
            else r += c;
        }
        return r;
    }
    // 0 and # both count towards the rounding; they differ only later, when trailing zeros beyond
    // the number of 0s are dropped.
    int decimals = decZeros + decHashes;
    int intDigits = 0;
    std::string digits = RoundedDigits(v, decimals, intDigits);
    std::string ip = digits.substr(0, static_cast<size_t>(intDigits));
    std::string fp = digits.substr(static_cast<size_t>(intDigits));
    // Drop leading zeros of the integer part beyond what the pattern asks for.
    size_t nz = 0;
    while (nz + 1 < ip.size() && ip[nz] == '0') ++nz;
    ip.erase(0, nz);
    // Without a 0 before the point a zero integer part disappears: 0.5 with "#.00" gives ",50".
    if (ip == "0" && intZeros == 0) ip.clear();
    while (static_cast<int>(ip.size()) < intZeros) ip.insert(ip.begin(), '0');
    // Optional decimals (#) drop trailing zeros.
    while (static_cast<int>(fp.size()) > decZeros && !fp.empty() && fp.back() == '0') fp.pop_back();
    // Judged on the rounded digits, so -0.001 with "0.00" counts as zero and prints without a
    // minus.
    bool isZero = true;
    for (char c : ip + fp)
        if (c != '0') isZero = false;
    // A value that rounds to zero moves to the zero section. That section holds no unquoted ';',
    // so the inner call sees a single section and does not recurse again.
    if (isZero && v != 0 && sections.size() > 2 && !sections[2].empty())
        return FormatFloat(sections[2], 0.0, fs);
    if (v == 0 && sections.size() > 2 && !sections[2].empty() && sec != sections[2])
        return FormatFloat(sections[2], 0.0, fs);
    if (thousands && ip.size() > 3) {
        std::string g;
        int n = static_cast<int>(ip.size());
        for (int i = 0; i < n; ++i) {
            g += ip[static_cast<size_t>(i)];
            int rest = n - 1 - i;
            // Separates wherever a multiple of three digits remains: in 1234567 after the 1 (6
            // left) and after the 4 (3 left).
            if (rest > 0 && rest % 3 == 0) g += fs.ThousandSeparator;
        }
        ip = g;
    }
    // Lay the number into the pattern: literal text before the first placeholder and after the
    // last one is kept.
    std::string prefix, suffix;
    {
        size_t first = sec.find_first_of("0#.,"), last = sec.find_last_of("0#.,");
        auto lit = [](const std::string& s) {
            std::string r;
            char q = 0;
            for (char c : s) {
                if (q) {
                    if (c == q) q = 0;
                    else r += c;
                } else if (c == '"' || c == '\'') q = c;
                else r += c;
            }
            return r;
        };
        prefix = lit(sec.substr(0, first));
        suffix = lit(sec.substr(last + 1));
    }
    std::string num = ip;
    if (!fp.empty()) {
        num += fs.DecimalSeparator;
        num += fp;
    }
    // A pattern of # alone leaves no digits for zero; a single 0 is printed rather than nothing.
    if (num.empty()) num = "0";
    // A negative section brings its own mark, so no sign is added to it. The sign goes before the
    // literal text: -5 with "R$ 0.00" starts with "-R$".
    std::string sign = (v < 0 && !negSection && !isZero) ? "-" : "";
    return sign + prefix + num + suffix;
}

// --- dates ------------------------------------------------------------------------------------

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Month must be 1 to 12, as it indexes the table unchecked; TryEncodeDate tests the month before
// it calls this.
static int DaysInMonth(int y, int m) {
    static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (m == 2 && IsLeapYear(y)) ? 29 : d[m - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return false;
    // Days from 0001-01-01, then shifted to 1899-12-30.
    int y = year - 1;
    // y is the number of full years before this one, each of 365 days plus the leap days among
    // them.
    long days = long(y) * 365 + y / 4 - y / 100 + y / 400;
    for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
    days += day - 1;
    // 693593 is the number of days from 0001-01-01 to 1899-12-30. For 1900-01-01 the count is
    // 693595, so the result is 2.
    out = double(days - 693593);
    return true;
}
TDateTime EncodeDate(int year, int month, int day) {
    TDateTime d;
    if (!TryEncodeDate(year, month, day, d)) throw EConvertError("Invalid argument to date encode");
    return d;
}
bool TryEncodeTime(int h, int m, int s, int ms, TDateTime& t) {
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59 || ms < 0 || ms > 999) return false;
    // The fraction of a day in milliseconds: 12:00 is 43200000 / 86400000 = 0.5. Hour 24 and
    // second 60 have been refused above.
    t = (h * 3600000.0 + m * 60000.0 + s * 1000.0 + ms) / 86400000.0;
    return true;
}
TDateTime EncodeTime(int h, int m, int s, int ms) {
    TDateTime t;
    if (!TryEncodeTime(h, m, s, ms, t)) throw EConvertError("Invalid argument to time encode");
    return t;
}

void DecodeDate(TDateTime d, int& year, int& month, int& day) {
    // A value from outside (a packet, a parameter) may be infinite, NaN or too large for a
    // long: such a date has no parts, like one before the year 1.
    if (!(std::fabs(d) < 1e9)) {
        year = month = day = 0;
        return;
    }
    // The limit on d above keeps this sum within a 32-bit long, the size it has on Windows.
    long days = long(std::floor(d)) + 693593;  // days since 0001-01-01
    if (days < 0) {
        year = month = day = 0;
        return;
    }
    // Peels off whole 400-year cycles of 146097 days, then centuries of 36524, groups of four
    // years of 1461, and single years.
    long n400 = days / 146097;
    days %= 146097;
    long n100 = days / 36524;
    // Four centuries are one day short of the cycle, so its last day, such as 2000-12-31, divides
    // to 4 and belongs to the fourth century, index 3.
    if (n100 == 4) n100 = 3;
    days -= n100 * 36524;
    long n4 = days / 1461;
    days %= 1461;
    long n1 = days / 365;
    // The same for day 366 of a leap year: 1460 / 365 is 4, but the day still belongs to the
    // fourth year.
    if (n1 == 4) n1 = 3;
    days -= n1 * 365;
    year = int(n400 * 400 + n100 * 100 + n4 * 4 + n1 + 1);
    month = 1;
    while (days >= DaysInMonth(year, month)) {
        days -= DaysInMonth(year, month);
        ++month;
    }
    day = int(days + 1);
}

void DecodeTime(TDateTime d, int& hour, int& min, int& sec, int& msec) {
    double frac = std::fabs(d - std::trunc(d));
    // Rounds instead of cutting off, because most times have no exact binary fraction and could
    // otherwise show a millisecond too few.
    long ms = std::lround(frac * 86400000.0);
    // A time within half a millisecond of midnight rounds up to a full day, which would read as
    // hour 24; it is held at 23:59:59.999.
    if (ms >= 86400000) ms = 86399999;
    hour = int(ms / 3600000);
    ms %= 3600000;
    min = int(ms / 60000);
    ms %= 60000;
    sec = int(ms / 1000);
    msec = int(ms % 1000);
}

// Local time in whole seconds; the milliseconds are always 0.
TDateTime Now() {
    std::time_t t = std::time(nullptr);
    std::tm lt{};
#ifdef _WIN32
    localtime_s(&lt, &t);
#else
    localtime_r(&t, &lt);
#endif
    // tm counts years from 1900 and months from 0.
    return EncodeDate(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday) +
           EncodeTime(lt.tm_hour, lt.tm_min, lt.tm_sec, 0);
}
TDateTime Date() { return std::floor(Now()); }

std::string FormatDateTime(std::string_view format, TDateTime d) {
    return FormatDateTime(format, d, FormatSettings);
}

std::string FormatDateTime(std::string_view f, TDateTime d, const TFormatSettings& fs) {
    int Y, M, D, h, n, s, ms;
    DecodeDate(d, Y, M, D);
    DecodeTime(d, h, n, s, ms);
    std::string r;
    // Makes an m that follows an hour mean minutes. Separators and quoted text leave the flag
    // alone, and the next letter run resets it: in "hh:mm dd/mm" the first mm is minutes and the
    // second the month.
    bool lastWasHour = false;
    size_t i = 0;
    // Length of the run of one letter from i on, in either case, so "Dd" counts as 2.
    auto count = [&](char c) {
        size_t k = 0;
        while (i + k < f.size() && (f[i + k] == c || f[i + k] == char(c - 32) ||
                                    f[i + k] == char(c + 32)))
            ++k;
        return k;
    };
    while (i < f.size()) {
        char c = f[i];
        char lc = AsciiLower(c);
        if (c == '"' || c == '\'') {
            size_t j = f.find(c, i + 1);
            // A quote that is never closed takes the rest of the format as literal text.
            if (j == std::string_view::npos) j = f.size();
            r.append(f.substr(i + 1, j - i - 1));
            i = j + 1;
            continue;
        }
        if (c == '/') {
            r += fs.DateSeparator;
            ++i;
            continue;
        }
        if (c == ':') {
            r += fs.TimeSeparator;
            ++i;
            continue;
        }
        if (lc == 'c') {
            // Expands through the settings, so neither of these two formats may hold an unquoted
            // c, which would recurse without end. At exactly midnight the time is left out.
            r += FormatDateTime(fs.ShortDateFormat, d, fs);
            if (h || n || s) {
                r += ' ';
                r += FormatDateTime(fs.LongTimeFormat, d, fs);
            }
            ++i;
            continue;
        }
        if (lc == 'd' || lc == 'm' || lc == 'y' || lc == 'h' || lc == 'n' || lc == 's' ||
            lc == 'z') {
            size_t k = count(lc);
            int val = 0;
            size_t width = k >= 2 ? 2 : 1;
            switch (lc) {
                case 'd': val = D; break;
                case 'm': val = lastWasHour ? n : M; break;
                case 'y':
                    // One or two y give the last two digits of the year, three or more give four
                    // digits.
                    if (k <= 2) {
                        val = Y % 100;
                        width = 2;
                    } else {
                        val = Y;
                        width = 4;
                    }
                    break;
                case 'h': val = h; break;
                case 'n': val = n; break;
                case 's': val = s; break;
                case 'z':
                    val = ms;
                    // Fewer than three z print the milliseconds without padding: 5 gives "5" with
                    // z and "005" with zzz.
                    width = k >= 3 ? 3 : 1;
                    break;
            }
            std::string num = std::to_string(val);
            while (num.size() < width) num.insert(num.begin(), '0');
            r += num;
            lastWasHour = lc == 'h';
            i += k;
            continue;
        }
        r += c;
        ++i;
    }
    return r;
}

std::string DateToStr(TDateTime d) { return FormatDateTime(FormatSettings.ShortDateFormat, d); }
std::string TimeToStr(TDateTime d) { return FormatDateTime(FormatSettings.LongTimeFormat, d); }
std::string DateTimeToStr(TDateTime d) { return FormatDateTime("c", d); }

bool TryStrToDate(std::string_view s, TDateTime& d) { return TryStrToDate(s, d, FormatSettings); }

bool TryStrToDate(std::string_view sv, TDateTime& out, const TFormatSettings& fs) {
    std::string s = Trim(sv);
    // Order of day, month and year from the short date format.
    std::string order;
    // Notes each letter where it first appears: "yyyy-mm-dd" gives "ymd". A format that lacks one
    // of the three falls back to day, month, year.
    for (char c : fs.ShortDateFormat) {
        char lc = AsciiLower(c);
        if ((lc == 'd' || lc == 'm' || lc == 'y') && order.find(lc) == std::string::npos)
            order += lc;
    }
    if (order.size() != 3) order = "dmy";
    int parts[3] = {0, 0, 0};
    int lens[3] = {0, 0, 0};
    int np = 0;
    size_t i = 0;
    while (np < 3) {
        int v = 0, len = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            // Stops at the sixth digit, so v cannot overflow; a five-digit year gets through here
            // and is refused by TryEncodeDate.
            if (len > 4) return false;
            v = v * 10 + (s[i] - '0');
            ++len;
            ++i;
        }
        if (len == 0) return false;
        parts[np] = v;
        lens[np] = len;
        ++np;
        if (i == s.size()) break;
        // Only the date separator of the settings may follow a number, so a time behind the date
        // makes the text fail.
        if (s[i] != fs.DateSeparator) return false;
        ++i;
    }
    if (i != s.size()) return false;
    int Y = 0, M = 0, D = 0;
    if (np == 3) {
        for (int k = 0; k < 3; ++k) {
            if (order[static_cast<size_t>(k)] == 'd') D = parts[k];
            else if (order[static_cast<size_t>(k)] == 'm') M = parts[k];
            else {
                Y = parts[k];
                if (lens[k] <= 2) {
                    // Two-digit years fall within 50 years of now, as the class library does.
                    int cur, cm, cd;
                    DecodeDate(Date(), cur, cm, cd);
                    // Starts in the current century and shifts by 100 years if needed. With 2024
                    // as the current year, 80 becomes 2080, is past 2074 and ends as 1980, while
                    // 70 stays 2070.
                    int century = cur - cur % 100;
                    Y += century;
                    if (Y > cur + 50) Y -= 100;
                    else if (Y < cur - 50) Y += 100;
                }
            }
        }
    } else if (np == 2) {
        // Two numbers are day and month, in the order the format gives once the year is taken out;
        // the year is the current one.
        std::string dm;
        for (char c : order)
            if (c != 'y') dm += c;
        D = dm[0] == 'd' ? parts[0] : parts[1];
        M = dm[0] == 'm' ? parts[0] : parts[1];
        int cm, cd;
        DecodeDate(Date(), Y, cm, cd);
    } else {
        return false;
    }
    // Checks the ranges, so 31/02 fails here; out is written only when the date exists.
    return TryEncodeDate(Y, M, D, out);
}

TDateTime StrToDate(std::string_view s) { return StrToDate(s, FormatSettings); }
TDateTime StrToDate(std::string_view s, const TFormatSettings& fs) {
    TDateTime d;
    if (!TryStrToDate(s, d, fs)) throw EConvertError("'" + std::string(s) + "' is not a valid date");
    return d;
}

bool FileExists(const std::string& path) {
    struct stat st;
    // A directory answers false, and so does a path stat cannot read for whatever reason, not only
    // a missing one.
    return stat(path.c_str(), &st) == 0 && !(st.st_mode & S_IFDIR);
}

}  // namespace vcl
