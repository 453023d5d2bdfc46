// The XML form of a data packet: <DATAPACKET Version="2.0"> with METADATA (FIELDS and PARAMS)
// and ROWDATA, one ROW element per row with a field's value in the attribute its FIELD names.
#include "platform/db/PacketCodec.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "platform/db/PacketCommon.h"
#include "platform/sys/Encoding.h"

namespace vcl {

using namespace packet;

namespace {

// One accepted fieldtype spelling and the type it is read as. Several spellings share a type, so
// reading and writing do not always give the same name back: "ui4" is read as ftLargeint, which
// XmlTypeName writes as "i8".
struct TXmlFieldType {
    const char* Name;
    TFieldType Type;
};

// The fieldtype names; bin.hex is told apart by SUBTYPE.
const TXmlFieldType kXmlTypes[] = {
    {"string", ftString},      {"string.uni", ftWideString}, {"i1", ftSmallint},
    {"i2", ftSmallint},        {"i4", ftInteger},            {"i8", ftLargeint},
    {"ui1", ftWord},           {"ui2", ftWord},              {"ui4", ftLargeint},
    {"ui8", ftLargeint},       {"r4", ftFloat},              {"r8", ftFloat},
    {"r10", ftFloat},          {"fixed", ftBCD},             {"fixedFMT", ftFMTBcd},
    {"date", ftDate},          {"dateTime", ftDateTime},     {"time", ftTime},
    {"SQLdateTime", ftTimeStamp}, {"boolean", ftBoolean},    {"bin.hex", ftBlob},
};

// --- base64 ----------------------------------------------------------------------------------

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and emits them as four 6-bit digits; a remainder of one or two
// bytes is filled up with "=". For example "Hi" (0x48 0x69) gives v = 0x486900, the digits 18, 6
// and 36, and so "SGk=".
std::string Base64Encode(std::string_view in) {
    std::string out;
    // Rounds up to whole groups of three, so the exact output length is reserved: 2 bytes give (2
    // + 2) / 3 * 4 = 4 characters.
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    // The uint8_t casts matter: a plain char may be signed, and a byte from 0x80 up would then
    // spread its sign bits over the rest of v.
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = (static_cast<uint8_t>(in[i]) << 16) | (static_cast<uint8_t>(in[i + 1]) << 8) |
                     static_cast<uint8_t>(in[i + 2]);
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += kB64[v & 63];
    }
    if (i < in.size()) {
        uint32_t v = static_cast<uint8_t>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<uint8_t>(in[i + 1]) << 8;
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += i + 1 < in.size() ? kB64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Collects 6 bits per digit in acc and emits a byte as soon as 8 are there. "SGk=" reaches 12 bits
// after "G" (one byte out, 4 bits kept) and 10 after "k" (second byte out, 2 kept), giving "Hi".
// Blanks and line breaks are skipped, so wrapped text is accepted. On false, out may hold the part
// decoded so far.
bool Base64Decode(std::string_view in, std::string& out) {
    out.clear();
    out.reserve(in.size() / 4 * 3);
    uint32_t acc = 0;
    int bits = 0;
    bool padding = false;
    for (char ch : in) {
        int v;
        if (ch >= 'A' && ch <= 'Z') v = ch - 'A';
        else if (ch >= 'a' && ch <= 'z') v = ch - 'a' + 26;
        else if (ch >= '0' && ch <= '9') v = ch - '0' + 52;
        else if (ch == '+') v = 62;
        else if (ch == '/') v = 63;
        else if (ch == '=') {
            padding = true;
            continue;
        } else if (ch == ' ' || ch == '\r' || ch == '\n' || ch == '\t') {
            continue;
        } else {
            return false;
        }
        // Once a "=" was seen only more "=" and blanks may follow; a further digit makes the value
        // invalid.
        if (padding) return false;
        // Old bits are shifted out of the top of acc and never cleared. That is harmless, as acc
        // is unsigned and only the lowest bits + 6 of it are still used.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return true;
}

// Characters of a tag name. Bytes from 0x80 up all pass, so the test works the same for UTF-8 and
// Windows-1252 text. "!" and "?" are not among them, which is why TXmlReader::Next fails on a
// DOCTYPE, a CDATA section or a processing instruction.
bool IsNameChar(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == ':' || u >= 0x80;
}

// Attribute names of a row are field names, which may hold any character ("??" for a name that
// Windows-1252 cannot spell, escapes as the writer puts them): anything that cannot end the name.
bool IsAttrNameChar(char c) {
    return !IsSpace(c) && c != '=' && c != '/' && c != '>' && c != '<' && c != '"' && c != '\'';
}

// A start tag, end tag or empty-element tag with its raw attributes (values still escaped).
struct TXmlTag {
    // Name and the pairs in Attrs are views into the reader's text, not copies. They stay valid as
    // long as that text does, but the Attrs list itself is emptied by the next call of Next with
    // the same tag.
    std::string_view Name;
    bool End = false;       // </x>
    bool SelfClose = false; // <x/>
    std::vector<std::pair<std::string_view, std::string_view>> Attrs;
};

// A pull reader over text it does not own: the caller asks for one tag at a time with Next and
// decodes just the values it wants with Decode. It keeps no stack of open elements, so ReadXml has
// to check that each end tag is the one expected. Errors go through Fail, and the code after such
// a call relies on Fail not returning.
class TXmlReader {
public:
    TXmlReader(std::string_view text, bool utf8) : FText(text), FUtf8(utf8) {}

    size_t Pos() const { return FPos; }
    void SetPos(size_t p) { FPos = p; }
    // Moves the position past blanks and comments, so it is true when nothing else is left.
    // ReadXml uses it to refuse text after the closing DATAPACKET tag.
    bool AtEnd() {
        SkipMisc();
        return FPos >= FText.size();
    }

    // Skips blanks and comments between tags.
    void SkipMisc() {
        // Loops because blanks and comments may alternate; it ends at the first character that
        // starts neither. At the end of the text the compare sees an empty piece, which does not
        // match.
        for (;;) {
            while (FPos < FText.size() && IsSpace(FText[FPos])) ++FPos;
            if (FText.compare(FPos, 4, "<!--") == 0) {
                size_t e = FText.find("-->", FPos + 4);
                if (e == std::string_view::npos) Fail("unterminated comment");
                FPos = e + 3;
                continue;
            }
            return;
        }
    }

    // Reads the next tag into tag (reusing its storage). Text between tags other than blanks is
    // an error: the packet holds all values in attributes.
    void Next(TXmlTag& tag) {
        SkipMisc();
        if (FPos >= FText.size()) Fail("unexpected end of the packet");
        if (FText[FPos] != '<') Fail("unexpected text at offset " + std::to_string(FPos));
        ++FPos;
        // The caller passes the same tag again and again, so everything left from the previous tag
        // has to be reset here.
        tag.Attrs.clear();
        tag.End = false;
        tag.SelfClose = false;
        if (FPos < FText.size() && FText[FPos] == '/') {
            tag.End = true;
            ++FPos;
        }
        size_t start = FPos;
        while (FPos < FText.size() && IsNameChar(FText[FPos])) ++FPos;
        if (FPos == start) Fail("tag without a name at offset " + std::to_string(start));
        tag.Name = FText.substr(start, FPos - start);
        // Each round takes either the end of the tag or one name="value" pair. Blanks are allowed
        // before a name and on both sides of "=", and a pair needs no blank before the next one.
        for (;;) {
            while (FPos < FText.size() && IsSpace(FText[FPos])) ++FPos;
            if (FPos >= FText.size()) Fail("unexpected end of the packet inside a tag");
            char c = FText[FPos];
            if (c == '>') {
                ++FPos;
                return;
            }
            if (c == '/') {
                // "/" cannot be part of an attribute name, so here it can only begin "/>".
                if (FPos + 1 >= FText.size() || FText[FPos + 1] != '>') Fail("bad tag end at offset " + std::to_string(FPos));
                if (tag.End) Fail("bad end tag");
                tag.SelfClose = true;
                FPos += 2;
                return;
            }
            if (tag.End) Fail("attributes in an end tag at offset " + std::to_string(FPos));
            size_t ns = FPos;
            while (FPos < FText.size() && IsAttrNameChar(FText[FPos])) ++FPos;
            // An empty name means a character that cannot be in one, such as a stray quote.
            // Failing here also keeps the loop from standing still.
            if (FPos == ns) Fail("bad attribute at offset " + std::to_string(ns));
            std::string_view name = FText.substr(ns, FPos - ns);
            while (FPos < FText.size() && IsSpace(FText[FPos])) ++FPos;
            if (FPos >= FText.size() || FText[FPos] != '=') Fail("attribute without a value at offset " + std::to_string(ns));
            ++FPos;
            while (FPos < FText.size() && IsSpace(FText[FPos])) ++FPos;
            if (FPos >= FText.size() || (FText[FPos] != '"' && FText[FPos] != '\'')) Fail("attribute value not quoted at offset " + std::to_string(FPos));
            char q = FText[FPos++];
            // The value runs to the next quote of the same kind, so it may hold the other kind and
            // also ">" or "/". The name and the value are stored raw; escapes are resolved later
            // by Decode.
            size_t e = FText.find(q, FPos);
            if (e == std::string_view::npos) Fail("unterminated attribute value");
            tag.Attrs.emplace_back(name, FText.substr(FPos, e - FPos));
            FPos = e + 1;
        }
    }

    // Attribute text with its escapes resolved, converted to Windows-1252 when the packet is
    // UTF-8.
    std::string Decode(std::string_view raw) const {
        std::string out;
        Decode(raw, out);
        return out;
    }

    // Works into a buffer the caller can reuse from value to value. raw must not be a view of out,
    // since out is cleared before raw is read.
    void Decode(std::string_view raw, std::string& out) const {
        out.clear();
        // Without "&" there is nothing to resolve, so the text is copied or converted directly and
        // tmp is not needed.
        if (raw.find('&') == std::string_view::npos) {
            if (FUtf8 && NeedsConversion(raw)) out = Utf8ToCp1252(raw);
            else out.assign(raw);
            return;
        }
        std::string tmp;
        tmp.reserve(raw.size());
        for (size_t i = 0; i < raw.size(); ++i) {
            char c = raw[i];
            if (c != '&') {
                tmp += c;
                continue;
            }
            size_t semi = raw.find(';', i + 1);
            // Limits a reference to 11 characters between "&" and ";", enough for the longest code
            // point "#x10FFFF" with a few leading zeros. A bare "&" is thus not paired with some
            // far semicolon.
            if (semi == std::string_view::npos || semi - i > 12) Fail("bad character reference");
            std::string_view ent = raw.substr(i + 1, semi - i - 1);
            // Leaves i on the semicolon; the loop's own ++i then steps past it.
            i = semi;
            if (ent == "quot") tmp += '"';
            else if (ent == "apos") tmp += '\'';
            else if (ent == "amp") tmp += '&';
            else if (ent == "lt") tmp += '<';
            else if (ent == "gt") tmp += '>';
            else if (!ent.empty() && ent[0] == '#') {
                uint32_t cp = 0;
                std::from_chars_result r;
                if (ent.size() > 1 && (ent[1] == 'x' || ent[1] == 'X'))
                    r = std::from_chars(ent.data() + 2, ent.data() + ent.size(), cp, 16);
                else
                    r = std::from_chars(ent.data() + 1, ent.data() + ent.size(), cp, 10);
                // The whole reference must be digits: "&#12a;" stops before "a" and fails, and
                // "&#;" or "&#x;" has no digits at all. The limit 0x10FFFF is the last Unicode
                // code point, which also keeps AppendCodePoint within its four-byte form.
                if (r.ec != std::errc() || r.ptr != ent.data() + ent.size() || ent.size() < 2 || cp > 0x10FFFF)
                    Fail("bad character reference &" + std::string(ent) + ";");
                AppendCodePoint(tmp, cp);
            } else {
                Fail("unknown entity &" + std::string(ent) + ";");
            }
        }
        // Converted only after all references are resolved, so that characters written plainly and
        // those written as numbers go through the same step.
        if (FUtf8 && NeedsConversion(tmp)) out = Utf8ToCp1252(tmp);
        else out = std::move(tmp);
    }

private:
    // ASCII bytes mean the same in UTF-8 and Windows-1252, so text without a byte from 0x80 up can
    // be used as it is.
    static bool NeedsConversion(std::string_view s) {
        for (char c : s)
            if (static_cast<unsigned char>(c) >= 0x80) return true;
        return false;
    }

    // A numeric reference: in a UTF-8 packet as UTF-8 (converted with the rest); otherwise the
    // Windows-1252 byte of the code point ('?' when it has none).
    void AppendCodePoint(std::string& out, uint32_t cp) const {
        // Outside a UTF-8 packet a number from 128 to 255 is taken as the byte itself: "&#233;"
        // gives 0xE9. In a UTF-8 packet the same reference becomes the bytes 0xC3 0xA9, which
        // Decode then converts.
        if (cp < 0x80 || (!FUtf8 && cp < 0x100)) {
            out += static_cast<char>(cp);
            return;
        }
        // Builds the UTF-8 form by hand, six bits to each following byte. 0x20AC, for example,
        // takes the three-byte branch and gives 0xE2 0x82 0xAC.
        std::string u8;
        if (cp < 0x800) {
            u8 += static_cast<char>(0xC0 | (cp >> 6));
            u8 += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            u8 += static_cast<char>(0xE0 | (cp >> 12));
            u8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            u8 += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            u8 += static_cast<char>(0xF0 | (cp >> 18));
            u8 += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            u8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            u8 += static_cast<char>(0x80 | (cp & 0x3F));
        }
        if (FUtf8) out += u8;
        else out += Utf8ToCp1252(u8);
    }

    std::string_view FText;
    bool FUtf8;
    size_t FPos = 0;
};

// The raw value of a tag's attribute, the exact name first; nullptr when the tag has none.
const std::string_view* FindAttr(const TXmlTag& tag, std::string_view name) {
    for (const auto& a : tag.Attrs)
        if (a.first == name) return &a.second;
    for (const auto& a : tag.Attrs)
        if (SameText(a.first, name)) return &a.second;
    return nullptr;
}

// Gives an empty view both for a missing attribute and for one with an empty value. Where the two
// must be told apart, as for fieldname in XmlField, call FindAttr.
std::string_view Attr(const TXmlTag& tag, std::string_view name) {
    const std::string_view* v = FindAttr(tag, name);
    return v ? *v : std::string_view();
}

// Parses with from_chars, which does not depend on the locale. It takes no leading "+", so that is
// removed first, and the whole text must be used up: "12x" is refused.
bool ParseDouble(std::string_view s, double& v) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    // A decimal comma, as some writers under other regional settings put it.
    std::string tmp;
    // A comma counts as the decimal sign only when there is no point: "1,5" is read as 1.5, while
    // "1,234.5" keeps its comma and is refused. tmp stands outside this block because s views it
    // afterwards.
    if (s.find(',') != std::string_view::npos && s.find('.') == std::string_view::npos) {
        tmp.assign(s);
        std::replace(tmp.begin(), tmp.end(), ',', '.');
        s = tmp;
    }
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    // from_chars also accepts "inf" and "nan"; the isfinite test keeps them out of the columns.
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(v);
}

// Reads exactly n decimal digits at pos, with no sign or blank allowed. v is meant to be used only
// after true: when the text is too short it is not set at all.
bool Digits(std::string_view s, size_t pos, size_t n, int& v) {
    if (pos + n > s.size()) return false;
    v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    return true;
}

// "YYYYMMDD"
bool ParseXmlDate(std::string_view s, TDateTime& d) {
    int y, m, dd;
    // Only the length and the digits are checked here; whether the month and the day exist is left
    // to TryEncodeDate.
    if (s.size() != 8 || !Digits(s, 0, 4, y) || !Digits(s, 4, 2, m) || !Digits(s, 6, 2, dd)) return false;
    return TryEncodeDate(y, m, dd, d);
}

// "HH:MM:SS" with optional milliseconds "SSmmm" (also "SS.mmm").
bool ParseXmlTime(std::string_view s, int64_t& ms) {
    // Gives the milliseconds since midnight. "08:15:30050" has h = 8, n = 15, sec = 30 and milli =
    // 50, so ms = 29730 * 1000 + 50 = 29730050. The size test comes first, which makes reading
    // s[2] and s[5] valid.
    int h, n, sec, milli = 0;
    if (s.size() < 8 || !Digits(s, 0, 2, h) || s[2] != ':' || !Digits(s, 3, 2, n) || s[5] != ':' ||
        !Digits(s, 6, 2, sec))
        return false;
    std::string_view rest = s.substr(8);
    if (!rest.empty() && (rest[0] == '.' || rest[0] == ',')) rest.remove_prefix(1);
    if (!rest.empty()) {
        if (rest.size() > 3 || !Digits(rest, 0, rest.size(), milli)) return false;
        // Fewer than three digits are a decimal fraction: "08:15:30.5" has milli = 5, multiplied
        // by ten twice to give 500.
        for (size_t k = rest.size(); k < 3; ++k) milli *= 10;
    }
    // With these limits ms stays between 0 and 86399999, always within one day.
    if (h > 23 || n > 59 || sec > 59) return false;
    ms = ((static_cast<int64_t>(h) * 60 + n) * 60 + sec) * 1000 + milli;
    return true;
}

bool ParseXmlDateTime(std::string_view s, TDateTime& d) {
    // Without a "T" the value is a plain date and means midnight, the short form XmlDateTime
    // writes when the time is zero.
    size_t t = s.find('T');
    if (t == std::string_view::npos) return ParseXmlDate(s, d);
    TDateTime day;
    int64_t ms;
    if (!ParseXmlDate(s.substr(0, t), day) || !ParseXmlTime(s.substr(t + 1), ms)) return false;
    // The date and the time are parsed apart, and JoinDateTime combines them, so this code need
    // not add a day fraction itself.
    d = JoinDateTime(static_cast<int64_t>(day), ms);
    return true;
}

// Splits the value into whole days and milliseconds first, so that the date and the time of one
// value come from the same split as in XmlTime.
std::string XmlDate(TDateTime d) {
    int64_t days, ms;
    SplitDateTime(d, days, ms);
    int y, m, dd;
    DecodeDate(static_cast<double>(days), y, m, dd);
    return Format("%04d%02d%02d", y, m, dd);
}

// Writes the form ParseXmlTime reads, the milliseconds directly after the seconds: ms = 29730050
// gives s = 29730 and "08:15:30050". All three digits are written even when they are zero.
std::string XmlTime(TDateTime d) {
    int64_t days, ms;
    SplitDateTime(d, days, ms);
    int64_t s = ms / 1000;
    return Format("%02d:%02d:%02d%03d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                  static_cast<int>(s % 60), static_cast<int>(ms % 1000));
}

std::string XmlDateTime(TDateTime d) {
    int64_t days, ms;
    SplitDateTime(d, days, ms);
    std::string s = XmlDate(d);
    if (ms != 0) s += "T" + XmlTime(d);
    return s;
}

// Writes text so that it can stand between either kind of quote. TXmlReader::Decode undoes each
// form used here, the numeric ones as decimal numbers with leading zeros: "&#092;" gives a
// backslash again.
void AppendEscaped(std::string& out, std::string_view s) {
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            case '\\': out += "&#092;"; break;
            default:
                // Control characters go out as numbers because an XML parser turns a plain tab or
                // line break in an attribute value into a blank. The cast keeps bytes from 0x80 up
                // out of this branch where char is signed. The longest result, such as "&#031;",
                // takes 7 bytes with its final zero, so buf is large enough.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "&#%03d;", static_cast<unsigned char>(c));
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
}

// A property name used as an attribute name: escaped as a value, and what would end the name
// (blank, "=", "/") escaped too, so the reader gets the whole name back.
void AppendEscapedName(std::string& out, std::string_view s) {
    for (char c : s) {
        if (c == ' ') out += "&#032;";
        else if (c == '=') out += "&#061;";
        else if (c == '/') out += "&#047;";
        else AppendEscaped(out, std::string_view(&c, 1));
    }
}

// Windows-1252 bytes that may start an XML name and that may be in one, as both the first rules
// for names (which expat and other older readers still apply) and the present ones allow: ASCII
// letters and "_", the letters of Latin-1 and the eight letters 0x80-0x9F has (Š Œ Ž š œ ž Ÿ ƒ);
// within a name also digits, "-", "." and "·". ":" is left out: readers that know namespaces take
// what comes before it as a prefix.
bool IsXmlNameStart(unsigned char c) {
    // 0xD7 and 0xF7 are the multiplication and division signs, which stand among the Latin-1
    // letters without being letters.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0xC0 && c != 0xD7 && c != 0xF7) ||
           c == 0x83 || c == 0x8A || c == 0x8C || c == 0x8E || c == 0x9A || c == 0x9C || c == 0x9E || c == 0x9F;
}

bool IsXmlNameChar(unsigned char c) {
    return IsXmlNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7;
}

// The field's name made an XML name: characters that can't be in one become "_", and "_" goes
// in front of a first character that can't start one (a digit, "-", ".") and of an empty name.
std::string XmlSafeName(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 1);
    for (char c : name) out += IsXmlNameChar(static_cast<unsigned char>(c)) ? c : '_';
    if (out.empty() || !IsXmlNameStart(static_cast<unsigned char>(out[0]))) out.insert(0, 1, '_');
    return out;
}

// The ROW attribute of each field: its own name when that is an XML name, else an XML-safe name
// that no other field's attribute has (without regard to ASCII case), the real name then going
// in fieldname. RowState (the row's state) and xmlns (a namespace declaration) are never a
// field's attribute.
std::vector<std::string> RowAttrNames(const TDataPacket& p) {
    auto reserved = [](std::string_view n) { return n == "RowState" || n == "xmlns"; };
    std::vector<std::string> names(p.Fields.size());
    std::unordered_set<std::string> taken;  // upper case
    // The first pass gives out all names that can be used unchanged. Made-up names have to wait
    // for the second pass, or one of them could take the name that a later field really has.
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& n = p.Fields[i].Name;
        if (!reserved(n) && XmlSafeName(n) == n) {
            names[i] = n;
            taken.insert(UpperCase(n));
        }
    }
    for (size_t i = 0; i < names.size(); ++i) {
        if (!names[i].empty()) continue;  // an XML name is never empty
        std::string base = XmlSafeName(p.Fields[i].Name), cand = base;
        // With the fields "A B" and "A_B", the second keeps its name in the first pass. "A B" then
        // gives the base "A_B", finds it taken and becomes "A_B_1".
        for (int k = 1; reserved(cand) || taken.count(UpperCase(cand)); ++k) cand = base + "_" + std::to_string(k);
        names[i] = cand;
        taken.insert(UpperCase(cand));
    }
    return names;
}

// Field description of a FIELD element.
TPacketField XmlField(const TXmlReader& rd, const TXmlTag& tag) {
    TPacketField f;
    std::string_view an = Attr(tag, "attrname");
    if (an.empty()) Fail("FIELD without attrname");
    // attrname names the ROW attribute; a name that is no XML name comes in fieldname.
    const std::string_view* real = FindAttr(tag, "fieldname");
    // A fieldname that is present is used even when empty, and then fails below; attrname does not
    // step in for it.
    f.Name = rd.Decode(real ? *real : an);
    if (f.Name.empty()) Fail(real ? "FIELD with an empty fieldname" : "FIELD without attrname");
    std::string type = rd.Decode(Attr(tag, "fieldtype"));
    std::string sub = rd.Decode(Attr(tag, "SUBTYPE"));
    bool found = false;
    for (const auto& t : kXmlTypes) {
        if (type == t.Name) {
            f.DataType = t.Type;
            found = true;
            break;
        }
    }
    // A second try that ignores case, so "String" is accepted as well as "string".
    if (!found) {
        for (const auto& t : kXmlTypes) {
            if (SameText(type, t.Name)) {
                f.DataType = t.Type;
                found = true;
                break;
            }
        }
    }
    if (!found) Fail("field '" + f.Name + "' has the unsupported type '" + type + "'");
    int64_t width = 0, decimals = 0;
    std::string_view w = Attr(tag, "WIDTH");
    // The upper limit is the largest 32-bit int, since width is cast to int below.
    if (!w.empty() && (!ParseInt(w, width) || width < 0 || width > 0x7FFFFFFF))
        Fail("field '" + f.Name + "' has a bad WIDTH");
    std::string_view dec = Attr(tag, "DECIMALS");
    if (!dec.empty() && (!ParseInt(dec, decimals) || decimals < 0 || decimals > 64))
        Fail("field '" + f.Name + "' has bad DECIMALS");
    if (f.DataType == ftBlob) {
        // Without a SUBTYPE the width decides: bin.hex with WIDTH="16" is read as ftBytes, without
        // a width as ftBlob. A SUBTYPE that is not in kBlobSubTypes leaves the field an ftBlob.
        if (sub.empty()) {
            f.DataType = width > 0 ? ftBytes : ftBlob;
        } else {
            for (const auto& s : kBlobSubTypes)
                if (SameText(sub, s.Name)) f.DataType = s.Type;
        }
    } else if (f.DataType == ftInteger && SameText(sub, "Autoinc")) {
        f.DataType = ftAutoInc;
    } else if (f.DataType == ftFloat && SameText(sub, "Money")) {
        f.DataType = ftCurrency;
    } else if (f.DataType == ftString && SameText(sub, "FixedChar")) {
        f.DataType = ftFixedChar;
    } else if (f.DataType == ftWideString && SameText(sub, "FixedChar")) {
        f.DataType = ftFixedWideChar;
    } else if (f.DataType == ftString && SameText(sub, "Guid")) {
        f.DataType = ftGuid;
    }
    // For the decimal types WIDTH counts digits: WIDTH="15" DECIMALS="2" gives Precision 15 and
    // Scale 2. For other types it is the size, and DECIMALS, though checked, is not used.
    // XmlPacketHead writes the attributes by the same rule.
    if (f.DataType == ftBCD || f.DataType == ftFMTBcd) {
        f.Precision = static_cast<int>(width);
        f.Scale = static_cast<int>(decimals);
    } else {
        f.Size = static_cast<int>(width);
    }
    // Anything other than "true", including a missing attribute, leaves the flag false.
    f.Required = SameText(rd.Decode(Attr(tag, "required")), "true");
    f.ReadOnly = SameText(rd.Decode(Attr(tag, "readonly")), "true");
    return f;
}

// The writing counterpart of kXmlTypes. Types that share a name here, such as ftInteger and
// ftAutoInc, are told apart again by the SUBTYPE that XmlField reads. A new type without a case of
// its own would be written as "bin.hex".
const char* XmlTypeName(TFieldType t) {
    switch (t) {
        case ftString: case ftFixedChar: case ftGuid: return "string";
        case ftWideString: case ftFixedWideChar: return "string.uni";
        case ftSmallint: return "i2";
        case ftInteger: case ftAutoInc: return "i4";
        case ftLargeint: return "i8";
        case ftWord: return "ui2";
        case ftFloat: case ftCurrency: return "r8";
        case ftBCD: return "fixed";
        case ftFMTBcd: return "fixedFMT";
        case ftDate: return "date";
        case ftDateTime: return "dateTime";
        case ftTime: return "time";
        case ftTimeStamp: return "SQLdateTime";
        case ftBoolean: return "boolean";
        default: return "bin.hex";
    }
}

// Stores the text of one XML attribute into its column.
void StoreXmlValue(TDataPacket& p, int col, std::string_view raw, const TXmlReader& rd, std::string& buf) {
    const TPacketField& f = p.Fields[static_cast<size_t>(col)];
    TPacketColumn& c = p.Column(col);
    rd.Decode(raw, buf);
    // Shows at most 40 bytes of the value in the message. The branches below go on to use d, v or
    // ms after calling this, so it must not return.
    auto bad = [&]() { Fail("field '" + f.Name + "' has the invalid value '" + buf.substr(0, 40) + "'"); };
    switch (f.DataType) {
        case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint: {
            int64_t v;
            if (!ParseInt(buf, v)) {
                double d;
                // A whole number in another notation is accepted too: "5.0" gives 5 and "1e3"
                // gives 1000, while "5.5" fails. The limit 9.2e18 lies just under 2^63, about
                // 9.223e18, so the cast to int64_t stays in range.
                if (!ParseDouble(buf, d) || d != std::trunc(d) || std::fabs(d) > 9.2e18) bad();
                v = static_cast<int64_t>(d);
            }
            c.AppendInt(v);
            break;
        }
        case ftBoolean: {
            if (SameText(buf, "TRUE") || buf == "1") c.AppendInt(1);
            else if (SameText(buf, "FALSE") || buf == "0") c.AppendInt(0);
            else bad();
            break;
        }
        case ftFloat: case ftCurrency: case ftBCD: case ftFMTBcd: {
            double d;
            if (!ParseDouble(buf, d)) bad();
            c.AppendFloat(d);
            break;
        }
        case ftDate: {
            TDateTime d;
            if (!ParseXmlDate(buf, d)) bad();
            c.AppendFloat(d);
            break;
        }
        case ftDateTime: case ftTimeStamp: {
            TDateTime d;
            if (!ParseXmlDateTime(buf, d)) bad();
            c.AppendFloat(d);
            break;
        }
        case ftTime: {
            int64_t ms;
            if (!ParseXmlTime(buf, ms)) bad();
            // A time of day is kept as a fraction of a day, like the time part of a TDateTime.
            c.AppendFloat(static_cast<double>(ms) / kMsPerDay);
            break;
        }
        default:
            // Binary values travel as base64, text as it is. AppendXmlRows makes the same choice
            // with the same test, and the two must be changed together.
            if ((IsBlobKind(f.DataType) && !IsTextBlob(f.DataType)) || f.DataType == ftBytes ||
                f.DataType == ftVarBytes) {
                std::string bin;
                if (!Base64Decode(buf, bin)) bad();
                c.AppendText(bin);
            } else {
                c.AppendText(buf);
            }
            break;
    }
}

// Reads the prolog, then walks the elements with one loop per level: DATAPACKET, METADATA, FIELDS
// and ROWDATA. Each loop ends at its own end tag and fails on any other. One tag object serves all
// levels, so whatever is needed from a start tag has to be taken before the next call of Next.
TDataPacket ReadXml(std::string_view xml) {
    bool utf8 = false;
    // The bytes 0xEF 0xBB 0xBF are the UTF-8 byte order mark. They are removed because they are no
    // blanks and would stand before the first "<".
    if (xml.size() >= 3 && static_cast<unsigned char>(xml[0]) == 0xEF &&
        static_cast<unsigned char>(xml[1]) == 0xBB && static_cast<unsigned char>(xml[2]) == 0xBF) {
        xml.remove_prefix(3);
        utf8 = true;
    }
    size_t start = 0;
    while (start < xml.size() && IsSpace(xml[start])) ++start;
    if (start >= xml.size()) Fail("the packet is empty");
    if (xml.compare(start, 5, "<?xml") == 0) {
        size_t e = xml.find("?>", start);
        if (e == std::string_view::npos) Fail("unterminated XML declaration");
        std::string_view decl = xml.substr(start, e - start);
        size_t enc = decl.find("encoding");
        if (enc != std::string_view::npos) {
            size_t q = decl.find_first_of("\"'", enc);
            if (q != std::string_view::npos) {
                size_t q2 = decl.find(decl[q], q + 1);
                if (q2 != std::string_view::npos) {
                    std::string_view name = decl.substr(q + 1, q2 - q - 1);
                    // A quoted encoding name found in the declaration decides, even after a byte
                    // order mark. With neither of them the text is taken as Windows-1252, which
                    // fits XmlPacketHead: it writes no encoding.
                    utf8 = SameText(name, "UTF-8") || SameText(name, "UTF8");
                }
            }
        }
        start = e + 2;
    }
    TXmlReader rd(xml, utf8);
    rd.SetPos(start);
    TXmlTag tag;
    rd.Next(tag);
    if (tag.End || tag.Name != "DATAPACKET") Fail("no DATAPACKET element");
    if (tag.SelfClose) Fail("the DATAPACKET element is empty");

    TDataPacket p;
    // Gets one entry per row, also when the state is 0, so that the index in states is the row
    // number when ApplyChangeLog uses it.
    std::vector<uint8_t> states;
    bool haveMeta = false, haveRows = false;
    // Raw attribute names of the fields, for matching ROW attributes before decoding.
    std::vector<std::string> rawNames;
    std::string buf;
    for (;;) {
        rd.Next(tag);
        if (tag.End) {
            if (tag.Name != "DATAPACKET") Fail("unexpected </" + std::string(tag.Name) + ">");
            break;
        }
        if (tag.Name == "METADATA") {
            if (haveMeta) Fail("two METADATA elements");
            haveMeta = true;
            if (tag.SelfClose) continue;
            for (;;) {
                rd.Next(tag);
                if (tag.End) {
                    if (tag.Name != "METADATA") Fail("unexpected </" + std::string(tag.Name) + ">");
                    break;
                }
                if (tag.Name == "FIELDS") {
                    if (tag.SelfClose) continue;
                    for (;;) {
                        rd.Next(tag);
                        if (tag.End) {
                            if (tag.Name != "FIELDS") Fail("unexpected </" + std::string(tag.Name) + ">");
                            break;
                        }
                        if (tag.Name != "FIELD") Fail("unexpected <" + std::string(tag.Name) + "> in FIELDS");
                        TPacketField f = XmlField(rd, tag);
                        if (p.FindField(f.Name) >= 0) Fail("two fields named '" + f.Name + "'");
                        std::string_view raw = Attr(tag, "attrname");
                        // Two fields with one attrname could not be told apart in a ROW, even if
                        // their fieldname values differ.
                        if (std::find(rawNames.begin(), rawNames.end(), raw) != rawNames.end())
                            Fail("two fields with the attrname '" + rd.Decode(raw) + "'");
                        rawNames.emplace_back(raw);
                        // The raw attrname is read before this point because the next call of Next
                        // empties the tag's attributes.
                        p.AddField(f);
                        if (!tag.SelfClose) {
                            // Only a nested dataset has content; anything else inside is skipped.
                            rd.Next(tag);
                            if (!tag.End || tag.Name != "FIELD")
                                Fail("field '" + f.Name + "' holds a nested dataset, which is not supported");
                        }
                    }
                } else if (tag.Name == "PARAMS") {
                    // Both parts are decoded, as AppendEscapedName escapes names too. The
                    // attributes have to be copied before the end tag is read into the same tag.
                    for (const auto& a : tag.Attrs)
                        p.Properties.emplace_back(rd.Decode(a.first), rd.Decode(a.second));
                    if (!tag.SelfClose) {
                        rd.Next(tag);
                        if (!tag.End || tag.Name != "PARAMS") Fail("unexpected content in PARAMS");
                    }
                } else {
                    Fail("unexpected <" + std::string(tag.Name) + "> in METADATA");
                }
            }
        } else if (tag.Name == "ROWDATA") {
            // Together with the check for a second METADATA this makes sure that no field can be
            // added once rows have been read. A packet without any ROWDATA is accepted and has no
            // rows.
            if (!haveMeta) Fail("ROWDATA before METADATA");
            if (haveRows) Fail("two ROWDATA elements");
            haveRows = true;
            if (tag.SelfClose) continue;
            int nf = p.FieldCount();
            // seen and vals are made once and reset for each row. seen is needed because an empty
            // value and a missing attribute would look alike in vals: the first is stored, the
            // second is a null.
            std::vector<uint8_t> seen(static_cast<size_t>(nf));
            std::vector<std::string_view> vals(static_cast<size_t>(nf));
            for (;;) {
                rd.Next(tag);
                if (tag.End) {
                    if (tag.Name != "ROWDATA") Fail("unexpected </" + std::string(tag.Name) + ">");
                    break;
                }
                if (tag.Name != "ROW") Fail("unexpected <" + std::string(tag.Name) + "> in ROWDATA");
                if (!tag.SelfClose) {
                    rd.Next(tag);
                    if (!tag.End || tag.Name != "ROW") Fail("a ROW with content (nested rows are not supported)");
                }
                std::fill(vals.begin(), vals.end(), std::string_view());
                std::fill(seen.begin(), seen.end(), 0);
                uint8_t state = 0;
                int expect = 0;
                for (const auto& a : tag.Attrs) {
                    // Tested before the field names, so this attribute never reaches a field.
                    // RowAttrNames keeps a field from being written under this name.
                    if (a.first == "RowState") {
                        int64_t s;
                        if (!ParseInt(a.second, s) || s < 0 || s > 255) Fail("bad RowState");
                        state = static_cast<uint8_t>(s);
                        continue;
                    }
                    // Attributes come in field order as a rule: try the next field first.
                    int col = -1;
                    // With the fields A, B and C and a row that has only A and C, A matches at 0
                    // and expect becomes 1. C is not B, so the search finds it at 2 and expect
                    // becomes 3. The search tries exact names first, then names that differ only
                    // in case.
                    if (expect < nf && rawNames[static_cast<size_t>(expect)] == a.first) {
                        col = expect;
                    } else {
                        for (int k = 0; k < nf && col < 0; ++k)
                            if (rawNames[static_cast<size_t>(k)] == a.first) col = k;
                        for (int k = 0; k < nf && col < 0; ++k)
                            if (SameText(rawNames[static_cast<size_t>(k)], a.first)) col = k;
                    }
                    if (col < 0) Fail("a ROW has the attribute '" + rd.Decode(a.first) + "', which is no field");
                    if (seen[static_cast<size_t>(col)])
                        Fail("a ROW has the field '" + p.Fields[static_cast<size_t>(col)].Name + "' twice");
                    seen[static_cast<size_t>(col)] = 1;
                    // Only the raw view is kept here. The values are stored after the whole tag
                    // has been checked, in field order and not in the order of the attributes.
                    vals[static_cast<size_t>(col)] = a.second;
                    expect = col + 1;
                }
                // An absent attribute is a null.
                for (int k = 0; k < nf; ++k) {
                    // Every column gets one entry per row, a value or a null, which keeps all
                    // columns the same length.
                    if (seen[static_cast<size_t>(k)]) StoreXmlValue(p, k, vals[static_cast<size_t>(k)], rd, buf);
                    else p.Column(k).AppendNull();
                }
                states.push_back(state);
            }
        } else {
            Fail("unexpected <" + std::string(tag.Name) + "> in DATAPACKET");
        }
    }
    if (!rd.AtEnd()) Fail("text after the end of the packet");
    if (!haveMeta) Fail("no METADATA element");
    if (p.FieldCount() == 0) Fail("the packet has no fields");
    ApplyChangeLog(p, states);
    return p;
}

}  // namespace

// The parsing runs inside Guarded, so whatever ReadXml raises passes through there before it
// reaches the caller.
TDataPacket PacketFromXml(std::string_view xml) {
    return Guarded([&] { return ReadXml(xml); });
}

// Writes everything up to the opening ROWDATA tag. A full packet is this head, then the output of
// one or more AppendXmlRows calls, then XmlPacketTail, so a caller can produce the rows in
// batches.
std::string XmlPacketHead(const TDataPacket& p) {
    std::string out;
    out += "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>";
    const std::vector<std::string> names = RowAttrNames(p);
    for (size_t i = 0; i < p.Fields.size(); ++i) {
        const TPacketField& f = p.Fields[i];
        out += "<FIELD ";
        // fieldname is written only when the attribute name had to be changed; XmlField then takes
        // the real name from it.
        if (names[i] != f.Name) {
            out += "fieldname=\"";
            AppendEscaped(out, f.Name);
            out += "\" ";
        }
        out += "attrname=\"";
        // Needs no escaping: what RowAttrNames returns holds only characters that are allowed in
        // an XML name.
        out += names[i];
        out += "\" fieldtype=\"";
        out += XmlTypeName(f.DataType);
        out += '"';
        if (f.ReadOnly) out += " readonly=\"true\"";
        if (f.Required) out += " required=\"true\"";
        if (const char* sub = SubTypeName(f.DataType)) {
            out += " SUBTYPE=\"";
            out += sub;
            out += '"';
        }
        if (f.DataType == ftBCD || f.DataType == ftFMTBcd) {
            out += Format(" DECIMALS=\"%d\" WIDTH=\"%d\"", f.Scale, f.Precision);
        } else if (f.Size > 0 && StorageKindOf(f.DataType) == TStorageKind::Text) {
            out += Format(" WIDTH=\"%d\"", f.Size);
        }
        out += "/>";
    }
    out += "</FIELDS><PARAMS";
    for (const auto& pr : p.Properties) {
        // A nameless property (the binary form allows one) has no attribute to go in.
        if (SameText(pr.first, "CHANGE_LOG") || pr.first.empty()) continue;
        out += ' ';
        AppendEscapedName(out, pr.first);
        out += "=\"";
        AppendEscaped(out, pr.second);
        out += '"';
    }
    out += "/></METADATA><ROWDATA>";
    return out;
}

// Appends the rows from "from" up to but not including "to", which must not exceed the row count,
// as it is not checked here. The fields must be the same as when XmlPacketHead was called, since
// the attribute names are worked out again from them.
void AppendXmlRows(const TDataPacket& p, size_t from, size_t to, std::string& out) {
    const std::vector<std::string> names = RowAttrNames(p);
    for (size_t r = from; r < to; ++r) {
        out += "<ROW";
        for (int c = 0; c < p.FieldCount(); ++c) {
            const TPacketColumn& col = p.Column(c);
            // A null is written by leaving the attribute out. An empty text is still written, as
            // NAME="", so the reader can tell the two apart.
            if (col.IsNull(r)) continue;
            const TPacketField& f = p.Fields[static_cast<size_t>(c)];
            out += ' ';
            out += names[static_cast<size_t>(c)];
            out += "=\"";
            switch (f.DataType) {
                case ftBoolean: out += col.Int(r) ? "TRUE" : "FALSE"; break;
                case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint: {
                    // The longest int64_t, -9223372036854775808, has 20 characters, so the
                    // conversion always fits and its error code need not be checked.
                    char buf[24];
                    auto res = std::to_chars(buf, buf + sizeof buf, col.Int(r));
                    out.append(buf, res.ptr);
                    break;
                }
                case ftFloat: case ftCurrency: out += ShortestDouble(col.Float(r)); break;
                // The decimal types are written with the field's Scale, the number given as
                // DECIMALS in the head.
                case ftBCD: case ftFMTBcd: out += FixedDouble(col.Float(r), f.Scale); break;
                case ftDate: out += XmlDate(col.Float(r)); break;
                case ftTime: out += XmlTime(col.Float(r)); break;
                case ftDateTime: case ftTimeStamp: out += XmlDateTime(col.Float(r)); break;
                default:
                    if ((IsBlobKind(f.DataType) && !IsTextBlob(f.DataType)) || f.DataType == ftBytes ||
                        f.DataType == ftVarBytes)
                        out += Base64Encode(col.Text(r));
                    else
                        AppendEscaped(out, col.Text(r));
                    break;
            }
            out += '"';
        }
        out += "/>";
    }
}

const char* const XmlPacketTail = "</ROWDATA></DATAPACKET>";

std::string PacketToXml(const TDataPacket& p) {
    std::string out = XmlPacketHead(p);
    size_t rows = p.RowCount();
    // A rough estimate to save reallocations; if it is too low the string simply grows. The 4
    // added to each field name stands for the blank, the "=" and the two quotes around a value, so
    // a field "ID" counts 6 characters per row besides its data.
    size_t guess = out.size() + 64 + rows * 16;
    for (int c = 0; c < p.FieldCount(); ++c) {
        guess += p.Column(c).MemoryBytes() / 2 + rows * (p.Fields[static_cast<size_t>(c)].Name.size() + 4);
    }
    out.reserve(guess);
    AppendXmlRows(p, 0, rows, out);
    out += XmlPacketTail;
    return out;
}

}  // namespace vcl
