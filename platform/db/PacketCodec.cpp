#include "platform/db/PacketCodec.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "platform/sys/Encoding.h"
#include "platform/sys/SysUtils.h"

namespace vcl {

bool IsBinaryPacket(std::string_view b) {
    return b.size() >= 4 && static_cast<unsigned char>(b[0]) == 0x96 &&
           static_cast<unsigned char>(b[1]) == 0x19 && static_cast<unsigned char>(b[2]) == 0xE0 &&
           static_cast<unsigned char>(b[3]) == 0xBD;
}

TDataPacket PacketFromBytes(std::string_view bytes) {
    return IsBinaryPacket(bytes) ? PacketFromBinary(bytes) : PacketFromXml(bytes);
}

namespace {

// ---------------------------------------------------------------------------------------------
// Shared helpers
// ---------------------------------------------------------------------------------------------

[[noreturn]] void Fail(const std::string& what) { throw EDatabaseError("Invalid data packet: " + what); }

// Days between 0001-01-01 (day 1) and 1899-12-30 (TDateTime 0).
constexpr int64_t kDateDelta = 693594;
// Days since 0001-01-01 of the first and last day a date can have (the XML form's YYYYMMDD).
constexpr int64_t kFirstDay = 1, kLastDay = 3652059;
constexpr int64_t kMsPerDay = 86400000;

bool IsBlobKind(TFieldType t) {
    switch (t) {
        case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: case ftParadoxOle: case ftDBaseOle:
        case ftTypedBinary: case ftOraBlob: case ftOraClob: case ftWideMemo:
            return true;
        default:
            return false;
    }
}

bool IsTextBlob(TFieldType t) { return t == ftMemo || t == ftWideMemo || t == ftOraClob; }

// Whole days and milliseconds of the day of a date-time (the time part taken as positive, as the
// class library does for dates before 1899-12-30).
void SplitDateTime(TDateTime d, int64_t& days, int64_t& ms) {
    if (!std::isfinite(d) || std::fabs(d) > 3.0e6) {
        days = 0;
        ms = 0;
        return;
    }
    double whole = std::trunc(d);
    days = static_cast<int64_t>(whole);
    ms = static_cast<int64_t>(std::llround(std::fabs(d - whole) * kMsPerDay));
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        days += d < 0 ? -1 : 1;
    }
}

TDateTime JoinDateTime(int64_t days, int64_t ms) {
    double t = static_cast<double>(ms) / kMsPerDay;
    return days < 0 ? static_cast<double>(days) - t : static_cast<double>(days) + t;
}

// Copies rows of a packet in the given order into a new packet with the same fields.
TDataPacket SelectRows(const TDataPacket& src, const std::vector<size_t>& rows) {
    TDataPacket out;
    out.Properties = src.Properties;
    for (const auto& f : src.Fields) out.AddField(f);
    for (int c = 0; c < src.FieldCount(); ++c) {
        const TPacketColumn& from = src.Column(c);
        TPacketColumn& to = out.Column(c);
        to.Reserve(rows.size());
        for (size_t r : rows) {
            if (from.IsNull(r)) {
                to.AppendNull();
                continue;
            }
            switch (from.Kind()) {
                case TStorageKind::Integer: to.AppendInt(from.Int(r)); break;
                case TStorageKind::Float: to.AppendFloat(from.Float(r)); break;
                case TStorageKind::Text: to.AppendText(from.Text(r)); break;
            }
        }
    }
    return out;
}

// Rows of a change log: RowState bits 1 (a version superseded by a later one), 2 (deleted),
// 4 (inserted), 8 (modified). The current rows are those neither superseded nor deleted; a
// row that replaced an earlier version takes the place of the first version of its chain.
// CHANGE_LOG holds triples (row, original row, flags) with 1-based row numbers.
void ApplyChangeLog(TDataPacket& p, const std::vector<uint8_t>& states) {
    std::string log;
    for (auto it = p.Properties.begin(); it != p.Properties.end(); ++it) {
        if (SameText(it->first, "CHANGE_LOG")) {
            log = it->second;
            p.Properties.erase(it);
            break;
        }
    }
    size_t n = p.RowCount();
    bool any = false;
    for (uint8_t s : states) any = any || s != 0;
    if (!any && log.empty()) return;

    std::vector<uint8_t> hidden(n, 0);
    std::vector<size_t> place(n);
    for (size_t i = 0; i < n; ++i) {
        place[i] = i;
        if (i < states.size() && (states[i] & 3)) hidden[i] = 1;
    }
    std::vector<int64_t> nums;
    for (size_t i = 0; i < log.size();) {
        while (i < log.size() && (log[i] == ' ' || log[i] == '\t' || log[i] == '\r' || log[i] == '\n')) ++i;
        size_t j = i;
        while (j < log.size() && log[j] != ' ' && log[j] != '\t' && log[j] != '\r' && log[j] != '\n') ++j;
        if (j > i) {
            int64_t v = 0;
            auto r = std::from_chars(log.data() + i, log.data() + j, v);
            if (r.ec != std::errc() || r.ptr != log.data() + j) Fail("CHANGE_LOG is not a list of numbers");
            nums.push_back(v);
        }
        i = j;
    }
    if (nums.size() % 3 != 0) Fail("CHANGE_LOG is not a list of triples");
    for (size_t k = 0; k + 2 < nums.size(); k += 3) {
        int64_t rec = nums[k], org = nums[k + 1], flags = nums[k + 2];
        if (rec < 1 || static_cast<uint64_t>(rec) > n || org < 0 || static_cast<uint64_t>(org) > n)
            Fail("CHANGE_LOG refers to a row that is not in the packet");
        size_t r = static_cast<size_t>(rec - 1);
        if (flags & 2) hidden[r] = 1;
        if (org > 0) {
            size_t o = static_cast<size_t>(org - 1);
            hidden[o] = 1;
            // Entries come in order of change, so the original's place is already final.
            if (o < r) place[r] = place[o];
        }
    }
    std::vector<size_t> visible;
    visible.reserve(n);
    for (size_t i = 0; i < n; ++i)
        if (!hidden[i]) visible.push_back(i);
    std::stable_sort(visible.begin(), visible.end(),
                     [&](size_t a, size_t b) { return place[a] < place[b]; });
    bool identity = visible.size() == n;
    for (size_t i = 0; identity && i < n; ++i) identity = visible[i] == i;
    if (!identity) {
        auto props = p.Properties;
        p = SelectRows(p, visible);
        p.Properties = std::move(props);
    }
}

// --- base64 ----------------------------------------------------------------------------------

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64Encode(std::string_view in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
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
        if (padding) return false;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// XML form
// ---------------------------------------------------------------------------------------------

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

struct TXmlSubType {
    const char* Name;
    TFieldType Type;
};

const TXmlSubType kBlobSubTypes[] = {
    {"Text", ftMemo},          {"WideText", ftWideMemo},       {"Graphics", ftGraphic}, {"Graphic", ftGraphic},
    {"Formatted", ftFmtMemo},  {"Ole", ftParadoxOle},          {"DBaseOle", ftDBaseOle},
    {"TypedBinary", ftTypedBinary}, {"Binary", ftBlob},        {"Oracle Blob", ftOraBlob},
    {"Oracle Clob", ftOraClob}, {"VarBytes", ftVarBytes},     {"Bytes", ftBytes},
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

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
    std::string_view Name;
    bool End = false;       // </x>
    bool SelfClose = false; // <x/>
    std::vector<std::pair<std::string_view, std::string_view>> Attrs;
};

class TXmlReader {
public:
    TXmlReader(std::string_view text, bool utf8) : FText(text), FUtf8(utf8) {}

    size_t Pos() const { return FPos; }
    void SetPos(size_t p) { FPos = p; }
    bool AtEnd() {
        SkipMisc();
        return FPos >= FText.size();
    }

    // Skips blanks and comments between tags.
    void SkipMisc() {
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
        for (;;) {
            while (FPos < FText.size() && IsSpace(FText[FPos])) ++FPos;
            if (FPos >= FText.size()) Fail("unexpected end of the packet inside a tag");
            char c = FText[FPos];
            if (c == '>') {
                ++FPos;
                return;
            }
            if (c == '/') {
                if (FPos + 1 >= FText.size() || FText[FPos + 1] != '>') Fail("bad tag end at offset " + std::to_string(FPos));
                if (tag.End) Fail("bad end tag");
                tag.SelfClose = true;
                FPos += 2;
                return;
            }
            if (tag.End) Fail("attributes in an end tag at offset " + std::to_string(FPos));
            size_t ns = FPos;
            while (FPos < FText.size() && IsAttrNameChar(FText[FPos])) ++FPos;
            if (FPos == ns) Fail("bad attribute at offset " + std::to_string(ns));
            std::string_view name = FText.substr(ns, FPos - ns);
            while (FPos < FText.size() && IsSpace(FText[FPos])) ++FPos;
            if (FPos >= FText.size() || FText[FPos] != '=') Fail("attribute without a value at offset " + std::to_string(ns));
            ++FPos;
            while (FPos < FText.size() && IsSpace(FText[FPos])) ++FPos;
            if (FPos >= FText.size() || (FText[FPos] != '"' && FText[FPos] != '\'')) Fail("attribute value not quoted at offset " + std::to_string(FPos));
            char q = FText[FPos++];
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

    void Decode(std::string_view raw, std::string& out) const {
        out.clear();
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
            if (semi == std::string_view::npos || semi - i > 12) Fail("bad character reference");
            std::string_view ent = raw.substr(i + 1, semi - i - 1);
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
                if (r.ec != std::errc() || r.ptr != ent.data() + ent.size() || ent.size() < 2 || cp > 0x10FFFF)
                    Fail("bad character reference &" + std::string(ent) + ";");
                AppendCodePoint(tmp, cp);
            } else {
                Fail("unknown entity &" + std::string(ent) + ";");
            }
        }
        if (FUtf8 && NeedsConversion(tmp)) out = Utf8ToCp1252(tmp);
        else out = std::move(tmp);
    }

private:
    static bool NeedsConversion(std::string_view s) {
        for (char c : s)
            if (static_cast<unsigned char>(c) >= 0x80) return true;
        return false;
    }

    // A numeric reference: in a UTF-8 packet as UTF-8 (converted with the rest); otherwise the
    // Windows-1252 byte of the code point ('?' when it has none).
    void AppendCodePoint(std::string& out, uint32_t cp) const {
        if (cp < 0x80 || (!FUtf8 && cp < 0x100)) {
            out += static_cast<char>(cp);
            return;
        }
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

std::string_view Attr(const TXmlTag& tag, std::string_view name) {
    for (const auto& a : tag.Attrs)
        if (a.first == name) return a.second;
    for (const auto& a : tag.Attrs)
        if (SameText(a.first, name)) return a.second;
    return std::string_view();
}

bool ParseInt(std::string_view s, int64_t& v) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool ParseDouble(std::string_view s, double& v) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    // A decimal comma, as some writers under other regional settings put it.
    std::string tmp;
    if (s.find(',') != std::string_view::npos && s.find('.') == std::string_view::npos) {
        tmp.assign(s);
        std::replace(tmp.begin(), tmp.end(), ',', '.');
        s = tmp;
    }
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(v);
}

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
    if (s.size() != 8 || !Digits(s, 0, 4, y) || !Digits(s, 4, 2, m) || !Digits(s, 6, 2, dd)) return false;
    return TryEncodeDate(y, m, dd, d);
}

// "HH:MM:SS" with optional milliseconds "SSmmm" (also "SS.mmm").
bool ParseXmlTime(std::string_view s, int64_t& ms) {
    int h, n, sec, milli = 0;
    if (s.size() < 8 || !Digits(s, 0, 2, h) || s[2] != ':' || !Digits(s, 3, 2, n) || s[5] != ':' ||
        !Digits(s, 6, 2, sec))
        return false;
    std::string_view rest = s.substr(8);
    if (!rest.empty() && (rest[0] == '.' || rest[0] == ',')) rest.remove_prefix(1);
    if (!rest.empty()) {
        if (rest.size() > 3 || !Digits(rest, 0, rest.size(), milli)) return false;
        for (size_t k = rest.size(); k < 3; ++k) milli *= 10;
    }
    if (h > 23 || n > 59 || sec > 59) return false;
    ms = ((static_cast<int64_t>(h) * 60 + n) * 60 + sec) * 1000 + milli;
    return true;
}

bool ParseXmlDateTime(std::string_view s, TDateTime& d) {
    size_t t = s.find('T');
    if (t == std::string_view::npos) return ParseXmlDate(s, d);
    TDateTime day;
    int64_t ms;
    if (!ParseXmlDate(s.substr(0, t), day) || !ParseXmlTime(s.substr(t + 1), ms)) return false;
    d = JoinDateTime(static_cast<int64_t>(day), ms);
    return true;
}

std::string XmlDate(TDateTime d) {
    int64_t days, ms;
    SplitDateTime(d, days, ms);
    int y, m, dd;
    DecodeDate(static_cast<double>(days), y, m, dd);
    return Format("%04d%02d%02d", y, m, dd);
}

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

// The shortest text that reads back as the same double, without an exponent in the usual
// range ("33000000", "0.65"), as the class library writes r8 values.
std::string ShortestDouble(double v) {
    if (!std::isfinite(v)) return "0";
    char buf[400];
    double a = std::fabs(v);
    auto fmt = a == 0 || (a >= 1e-5 && a < 1e15) ? std::chars_format::fixed : std::chars_format::scientific;
    auto r = std::to_chars(buf, buf + sizeof buf, v, fmt);
    if (r.ec != std::errc()) r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string FixedDouble(double v, int decimals) {
    if (!std::isfinite(v)) return "0";
    if (decimals < 0) decimals = 0;
    if (decimals > 30) decimals = 30;
    char buf[128];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return ShortestDouble(v);
    return std::string(buf, r.ptr);
}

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

// A field or property name used as an attribute name: escaped as a value, and what would end
// the name (blank, "=", "/") escaped too, so the reader gets the whole name back.
void AppendEscapedName(std::string& out, std::string_view s) {
    for (char c : s) {
        if (c == ' ') out += "&#032;";
        else if (c == '=') out += "&#061;";
        else if (c == '/') out += "&#047;";
        else AppendEscaped(out, std::string_view(&c, 1));
    }
}

// Field description of a FIELD element.
TPacketField XmlField(const TXmlReader& rd, const TXmlTag& tag) {
    TPacketField f;
    std::string_view an = Attr(tag, "attrname");
    if (an.empty()) Fail("FIELD without attrname");
    f.Name = rd.Decode(an);
    if (f.Name.empty()) Fail("FIELD without attrname");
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
    if (!w.empty() && (!ParseInt(w, width) || width < 0 || width > 0x7FFFFFFF))
        Fail("field '" + f.Name + "' has a bad WIDTH");
    std::string_view dec = Attr(tag, "DECIMALS");
    if (!dec.empty() && (!ParseInt(dec, decimals) || decimals < 0 || decimals > 64))
        Fail("field '" + f.Name + "' has bad DECIMALS");
    if (f.DataType == ftBlob) {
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
    if (f.DataType == ftBCD || f.DataType == ftFMTBcd) {
        f.Precision = static_cast<int>(width);
        f.Scale = static_cast<int>(decimals);
    } else {
        f.Size = static_cast<int>(width);
    }
    f.Required = SameText(rd.Decode(Attr(tag, "required")), "true");
    f.ReadOnly = SameText(rd.Decode(Attr(tag, "readonly")), "true");
    return f;
}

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

const char* XmlSubTypeName(TFieldType t) {
    switch (t) {
        case ftAutoInc: return "Autoinc";
        case ftCurrency: return "Money";
        case ftFixedChar: case ftFixedWideChar: return "FixedChar";
        case ftGuid: return "Guid";
        case ftMemo: return "Text";
        case ftWideMemo: return "WideText";
        case ftGraphic: return "Graphics";
        case ftFmtMemo: return "Formatted";
        case ftParadoxOle: return "Ole";
        case ftDBaseOle: return "DBaseOle";
        case ftTypedBinary: return "TypedBinary";
        case ftOraBlob: return "Oracle Blob";
        case ftOraClob: return "Oracle Clob";
        case ftVarBytes: return "VarBytes";
        case ftBlob: return "Binary";
        default: return nullptr;
    }
}

// Stores the text of one XML attribute into its column.
void StoreXmlValue(TDataPacket& p, int col, std::string_view raw, const TXmlReader& rd, std::string& buf) {
    const TPacketField& f = p.Fields[static_cast<size_t>(col)];
    TPacketColumn& c = p.Column(col);
    rd.Decode(raw, buf);
    auto bad = [&]() { Fail("field '" + f.Name + "' has the invalid value '" + buf.substr(0, 40) + "'"); };
    switch (f.DataType) {
        case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint: {
            int64_t v;
            if (!ParseInt(buf, v)) {
                double d;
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
            c.AppendFloat(static_cast<double>(ms) / kMsPerDay);
            break;
        }
        default:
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

}  // namespace

namespace {
TDataPacket ReadXml(std::string_view xml);
TDataPacket ReadBinary(std::string_view bytes);

// Whatever a reader trips over in a damaged packet reaches the caller as the dataset's error.
template <typename F>
TDataPacket Guarded(F read) {
    try {
        return read();
    } catch (const EDatabaseError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        Fail(e.what());
    }
}
}  // namespace

TDataPacket PacketFromXml(std::string_view xml) {
    return Guarded([&] { return ReadXml(xml); });
}

TDataPacket PacketFromBinary(std::string_view bytes) {
    return Guarded([&] { return ReadBinary(bytes); });
}

namespace {
TDataPacket ReadXml(std::string_view xml) {
    bool utf8 = false;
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
                        rawNames.emplace_back(Attr(tag, "attrname"));
                        p.AddField(f);
                        if (!tag.SelfClose) {
                            // Only a nested dataset has content; anything else inside is skipped.
                            rd.Next(tag);
                            if (!tag.End || tag.Name != "FIELD")
                                Fail("field '" + f.Name + "' holds a nested dataset, which is not supported");
                        }
                    }
                } else if (tag.Name == "PARAMS") {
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
            if (!haveMeta) Fail("ROWDATA before METADATA");
            if (haveRows) Fail("two ROWDATA elements");
            haveRows = true;
            if (tag.SelfClose) continue;
            int nf = p.FieldCount();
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
                    if (a.first == "RowState") {
                        int64_t s;
                        if (!ParseInt(a.second, s) || s < 0 || s > 255) Fail("bad RowState");
                        state = static_cast<uint8_t>(s);
                        continue;
                    }
                    // Attributes come in field order as a rule: try the next field first.
                    int col = -1;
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
                    vals[static_cast<size_t>(col)] = a.second;
                    expect = col + 1;
                }
                // An absent attribute is a null.
                for (int k = 0; k < nf; ++k) {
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

std::string PacketToXml(const TDataPacket& p) {
    std::string out;
    size_t rows = p.RowCount();
    size_t guess = 256 + rows * 16;
    for (int c = 0; c < p.FieldCount(); ++c) {
        guess += p.Column(c).MemoryBytes() / 2 + rows * (p.Fields[static_cast<size_t>(c)].Name.size() + 4);
    }
    out.reserve(guess);
    out += "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>";
    for (const auto& f : p.Fields) {
        out += "<FIELD attrname=\"";
        AppendEscapedName(out, f.Name);
        out += "\" fieldtype=\"";
        out += XmlTypeName(f.DataType);
        out += '"';
        if (f.ReadOnly) out += " readonly=\"true\"";
        if (f.Required) out += " required=\"true\"";
        if (const char* sub = XmlSubTypeName(f.DataType)) {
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
    std::vector<std::string> names;
    for (const auto& f : p.Fields) {
        std::string n;
        AppendEscapedName(n, f.Name);
        names.push_back(std::move(n));
    }
    for (size_t r = 0; r < rows; ++r) {
        out += "<ROW";
        for (int c = 0; c < p.FieldCount(); ++c) {
            const TPacketColumn& col = p.Column(c);
            if (col.IsNull(r)) continue;
            const TPacketField& f = p.Fields[static_cast<size_t>(c)];
            out += ' ';
            out += names[static_cast<size_t>(c)];
            out += "=\"";
            switch (f.DataType) {
                case ftBoolean: out += col.Int(r) ? "TRUE" : "FALSE"; break;
                case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint: {
                    char buf[24];
                    auto res = std::to_chars(buf, buf + sizeof buf, col.Int(r));
                    out.append(buf, res.ptr);
                    break;
                }
                case ftFloat: case ftCurrency: out += ShortestDouble(col.Float(r)); break;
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
    out += "</ROWDATA></DATAPACKET>";
    return out;
}

// ---------------------------------------------------------------------------------------------
// Binary form
// ---------------------------------------------------------------------------------------------
//
// Header (little-endian): magic 96 19 E0 BD, int32 1, int32 24, uint16 field count, int32 row
// count, int32 3, uint16 offset of the first row. Then per field: name (length byte + bytes),
// uint16 data length, uint16 type, uint16 attributes, uint16 property count, properties; then
// uint16 count of packet properties and the properties. A property: name (length byte +
// bytes), uint16 length, uint16 type, value. Types: low 6 bits the kind (1 int, 2 uint, 3
// bool, 4 float, 5 BCD, 6 date, 7 time, 8 timestamp, 9 text, 10 UTF-16 text, 11 bytes), 0x40
// varying (the value is preceded by its length in "data length" bytes), 0x80 array (int32
// count, then count values). A row: one state byte, 2 bits per field of null flags (field i
// in byte i/4 at bit 2*(i%4); 1 = null, 2 = unchanged), then the values of the non-null fields.
// Dates are days since 0001-01-01 (int32), times milliseconds of the day (int32), timestamps
// milliseconds since 0001-01-01 (double).

namespace {

enum : uint16_t {
    dsInt = 1, dsUInt = 2, dsBool = 3, dsFloat = 4, dsBCD = 5, dsDate = 6, dsTime = 7, dsTimeStamp = 8,
    dsZString = 9, dsUnicode = 10, dsBytes = 11,
    dsVarying = 0x40, dsArray = 0x80,
};
enum : uint16_t { attrHidden = 1, attrReadOnly = 2, attrRequired = 4 };

class TBinReader {
public:
    explicit TBinReader(std::string_view b) : FB(b) {}
    size_t Pos() const { return FPos; }
    size_t Left() const { return FB.size() - FPos; }
    void Need(size_t n, const char* what) const {
        if (n > Left()) Fail(std::string("the packet is truncated (") + what + ")");
    }
    uint8_t U8(const char* what) {
        Need(1, what);
        return static_cast<uint8_t>(FB[FPos++]);
    }
    uint64_t UInt(size_t n, const char* what) {
        Need(n, what);
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(FB[FPos + i])) << (8 * i);
        FPos += n;
        return v;
    }
    int64_t SInt(size_t n, const char* what) {
        uint64_t v = UInt(n, what);
        if (n < 8 && (v >> (8 * n - 1)) & 1) v |= ~0ULL << (8 * n);
        return static_cast<int64_t>(v);
    }
    double F64(const char* what) {
        uint64_t v = UInt(8, what);
        double d;
        std::memcpy(&d, &v, 8);
        return d;
    }
    std::string_view Bytes(size_t n, const char* what) {
        Need(n, what);
        std::string_view s = FB.substr(FPos, n);
        FPos += n;
        return s;
    }
    std::string_view Name(const char* what) { return Bytes(U8(what), what); }
    void Seek(size_t p) {
        if (p > FB.size()) Fail("an offset points outside the packet");
        FPos = p;
    }

private:
    std::string_view FB;
    size_t FPos = 0;
};

class TBinWriter {
public:
    std::string Out;
    void U8(uint8_t v) { Out += static_cast<char>(v); }
    void UInt(uint64_t v, size_t n) {
        for (size_t i = 0; i < n; ++i) Out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    void F64(double d) {
        uint64_t v;
        std::memcpy(&v, &d, 8);
        UInt(v, 8);
    }
    void Name(std::string_view s) {
        if (s.size() > 255) s = s.substr(0, 255);
        U8(static_cast<uint8_t>(s.size()));
        Out.append(s);
    }
    void Put(size_t pos, uint64_t v, size_t n) {
        for (size_t i = 0; i < n; ++i) Out[pos + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
};

std::string Utf16LeToCp1252(std::string_view b) {
    std::u16string u;
    u.reserve(b.size() / 2);
    for (size_t i = 0; i + 1 < b.size(); i += 2)
        u += static_cast<char16_t>(static_cast<uint8_t>(b[i]) | (static_cast<uint8_t>(b[i + 1]) << 8));
    return Utf16ToCp1252(u);
}

std::string Cp1252ToUtf16Le(std::string_view s) {
    std::u16string u = Cp1252ToUtf16(s);
    std::string b;
    b.reserve(u.size() * 2);
    for (char16_t c : u) {
        b += static_cast<char>(c & 0xFF);
        b += static_cast<char>(c >> 8);
    }
    return b;
}

// TBcd: precision byte, sign (bit 7) and decimal places (bits 0-5) byte, 32 bytes of digits
// two to a byte, high nibble first.
bool BcdToDouble(std::string_view b, double& v) {
    if (b.size() < 2) return false;
    int prec = static_cast<uint8_t>(b[0]);
    int sp = static_cast<uint8_t>(b[1]);
    int places = sp & 0x3F;
    if (prec > 64 || static_cast<size_t>(2 + (prec + 1) / 2) > b.size() || places > prec) return false;
    double acc = 0;
    for (int i = 0; i < prec; ++i) {
        uint8_t byte = static_cast<uint8_t>(b[2 + i / 2]);
        int d = i % 2 == 0 ? byte >> 4 : byte & 0x0F;
        if (d > 9) return false;
        acc = acc * 10 + d;
    }
    v = acc / std::pow(10.0, places);
    if (sp & 0x80) v = -v;
    return true;
}

std::string DoubleToBcd(double v, int scale) {
    std::string b(34, '\0');
    if (scale < 0) scale = 0;
    if (scale > 30) scale = 30;
    std::string digits = FixedDouble(std::fabs(v), scale);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    size_t nz = digits.find_first_not_of('0');
    // Keep at least the decimal places (and one digit).
    size_t keep = std::max<size_t>(static_cast<size_t>(scale) + 1, nz == std::string::npos ? 0 : digits.size() - nz);
    if (keep > digits.size()) digits.insert(0, keep - digits.size(), '0');
    digits = digits.substr(digits.size() - keep);
    if (digits.size() > 64) digits = digits.substr(digits.size() - 64);
    b[0] = static_cast<char>(digits.size());
    b[1] = static_cast<char>((v < 0 ? 0x80 : 0) | scale);
    for (size_t i = 0; i < digits.size(); ++i) {
        uint8_t d = static_cast<uint8_t>(digits[i] - '0');
        uint8_t& byte = reinterpret_cast<uint8_t&>(b[2 + i / 2]);
        byte |= i % 2 == 0 ? static_cast<uint8_t>(d << 4) : d;
    }
    return b;
}

struct TBinField {
    uint16_t Len = 0;
    uint16_t Type = 0;
    uint16_t Attr = 0;
    std::string SubType;
    int64_t Width = -1;
    int64_t Decimals = -1;
};

// One property value; arrays become their values separated by blanks.
std::string ReadPropValue(TBinReader& rd, uint16_t len, uint16_t type) {
    uint16_t kind = type & 0x3F;
    auto one = [&]() -> std::string {
        if (type & dsVarying) {
            if (len != 1 && len != 2 && len != 4) Fail("a property has a bad length size");
            uint64_t n = rd.UInt(len, "property");
            std::string_view s = rd.Bytes(static_cast<size_t>(n), "property");
            if (kind == dsUnicode) return Utf16LeToCp1252(s);
            std::string t(s);
            size_t z = t.find('\0');
            if (z != std::string::npos) t.resize(z);
            return t;
        }
        switch (kind) {
            case dsInt:
                if (len != 1 && len != 2 && len != 4 && len != 8) Fail("a property has a bad size");
                return std::to_string(rd.SInt(len, "property"));
            case dsUInt:
                if (len != 1 && len != 2 && len != 4 && len != 8) Fail("a property has a bad size");
                return std::to_string(rd.UInt(len, "property"));
            case dsBool:
                if (len < 1 || len > 8) Fail("a property has a bad size");
                return rd.UInt(len, "property") ? "TRUE" : "FALSE";
            case dsFloat:
                if (len != 8) Fail("a property has a bad size");
                return ShortestDouble(rd.F64("property"));
            default: {
                std::string t(rd.Bytes(len, "property"));
                size_t z = t.find('\0');
                if (z != std::string::npos) t.resize(z);
                return t;
            }
        }
    };
    if (type & dsArray) {
        int64_t count = rd.SInt(4, "property");
        if (count < 0 || static_cast<uint64_t>(count) > rd.Left()) Fail("a property array has a bad count");
        std::string s;
        for (int64_t i = 0; i < count; ++i) {
            if (i) s += ' ';
            s += one();
        }
        return s;
    }
    return one();
}

TFieldType BinFieldType(const TBinField& bf, const std::string& name) {
    uint16_t kind = bf.Type & 0x3F;
    bool varying = (bf.Type & dsVarying) != 0;
    if (bf.Type & dsArray) Fail("field '" + name + "' is an array, which is not supported");
    const std::string& sub = bf.SubType;
    if (varying && kind != dsZString && kind != dsUnicode && kind != dsBytes)
        Fail("field '" + name + "' has the kind " + std::to_string(kind) + ", which can't be of varying length");
    switch (kind) {
        case dsInt:
            if (bf.Len == 8) return ftLargeint;
            if (bf.Len == 4) return SameText(sub, "Autoinc") ? ftAutoInc : ftInteger;
            if (bf.Len == 2 || bf.Len == 1) return ftSmallint;
            break;
        case dsUInt:
            if (bf.Len == 1 || bf.Len == 2) return ftWord;
            if (bf.Len == 4 || bf.Len == 8) return ftLargeint;
            break;
        case dsBool:
            if (bf.Len >= 1 && bf.Len <= 4) return ftBoolean;
            break;
        case dsFloat:
            if (bf.Len == 8) return SameText(sub, "Money") ? ftCurrency : ftFloat;
            break;
        case dsBCD:
            if (bf.Len >= 2 && bf.Len <= 34) return SameText(sub, "FMTBcd") ? ftFMTBcd : ftBCD;
            break;
        case dsDate:
            if (bf.Len == 4) return ftDate;
            break;
        case dsTime:
            if (bf.Len == 4) return ftTime;
            break;
        case dsTimeStamp:
            if (bf.Len == 8) return SameText(sub, "SQLdateTime") ? ftTimeStamp : ftDateTime;
            break;
        case dsZString:
            if (varying && (bf.Len == 1 || bf.Len == 2 || bf.Len == 4))
                return SameText(sub, "Guid") ? ftGuid : SameText(sub, "FixedChar") ? ftFixedChar : ftString;
            if (!varying && bf.Len >= 1) return SameText(sub, "FixedChar") ? ftFixedChar : ftString;
            break;
        case dsUnicode:
            if (varying && (bf.Len == 1 || bf.Len == 2 || bf.Len == 4))
                return SameText(sub, "FixedChar") ? ftFixedWideChar : ftWideString;
            break;
        case dsBytes:
            if (varying && (bf.Len == 1 || bf.Len == 2 || bf.Len == 4)) {
                for (const auto& s : kBlobSubTypes)
                    if (SameText(sub, s.Name)) return s.Type;
                return bf.Len == 4 ? ftBlob : ftVarBytes;
            }
            if (!varying && bf.Len >= 1) return ftBytes;
            break;
        default:
            Fail("field '" + name + "' has the unsupported kind " + std::to_string(kind));
    }
    Fail("field '" + name + "' has the kind " + std::to_string(kind) + " with the unsupported size " +
         std::to_string(bf.Len));
}

}  // namespace

namespace {
TDataPacket ReadBinary(std::string_view bytes) {
    if (!IsBinaryPacket(bytes)) Fail("the binary form must start with the bytes 96 19 E0 BD");
    TBinReader rd(bytes);
    rd.UInt(4, "header");
    rd.UInt(4, "header");  // version
    rd.UInt(4, "header");
    uint64_t nFields = rd.UInt(2, "header");
    int64_t nRows = rd.SInt(4, "header");
    rd.UInt(4, "header");
    uint64_t rowStart = rd.UInt(2, "header");
    if (nRows < 0) Fail("the row count is negative");
    if (nFields == 0) Fail("the packet has no fields");

    TDataPacket p;
    std::vector<TBinField> bfs;
    for (uint64_t i = 0; i < nFields; ++i) {
        TBinField bf;
        std::string name(rd.Name("field name"));
        if (name.empty()) Fail("a field has no name");
        bf.Len = static_cast<uint16_t>(rd.UInt(2, "field"));
        bf.Type = static_cast<uint16_t>(rd.UInt(2, "field"));
        bf.Attr = static_cast<uint16_t>(rd.UInt(2, "field"));
        uint64_t nProps = rd.UInt(2, "field");
        for (uint64_t k = 0; k < nProps; ++k) {
            std::string pname(rd.Name("field property"));
            uint16_t len = static_cast<uint16_t>(rd.UInt(2, "field property"));
            uint16_t type = static_cast<uint16_t>(rd.UInt(2, "field property"));
            std::string value = ReadPropValue(rd, len, type);
            int64_t n = 0;
            if (SameText(pname, "SUBTYPE")) bf.SubType = value;
            else if (SameText(pname, "WIDTH") && ParseInt(value, n)) bf.Width = n;
            else if (SameText(pname, "DECIMALS") && ParseInt(value, n)) bf.Decimals = n;
        }
        TPacketField f;
        f.Name = name;
        f.DataType = BinFieldType(bf, name);
        if (f.DataType == ftBCD || f.DataType == ftFMTBcd) {
            f.Precision = bf.Width > 0 && bf.Width < 100 ? static_cast<int>(bf.Width) : 0;
            f.Scale = bf.Decimals > 0 && bf.Decimals <= 64 ? static_cast<int>(bf.Decimals) : 0;
        } else if (bf.Width > 0 && bf.Width <= 0x7FFFFFFF) {
            f.Size = static_cast<int>(bf.Width);
        } else if (f.DataType == ftString || f.DataType == ftBytes) {
            f.Size = bf.Len;
        }
        f.ReadOnly = (bf.Attr & attrReadOnly) != 0;
        f.Required = (bf.Attr & attrRequired) != 0;
        if (p.FindField(f.Name) >= 0) Fail("two fields named '" + f.Name + "'");
        p.AddField(f);
        bfs.push_back(bf);
    }
    uint64_t nProps = rd.UInt(2, "packet properties");
    for (uint64_t k = 0; k < nProps; ++k) {
        std::string pname(rd.Name("packet property"));
        uint16_t len = static_cast<uint16_t>(rd.UInt(2, "packet property"));
        uint16_t type = static_cast<uint16_t>(rd.UInt(2, "packet property"));
        p.Properties.emplace_back(pname, ReadPropValue(rd, len, type));
    }
    if (rowStart < rd.Pos()) Fail("the header size is smaller than the header");
    rd.Seek(static_cast<size_t>(rowStart));

    size_t flagBytes = static_cast<size_t>((nFields + 3) / 4);
    size_t reserve = std::min<uint64_t>(static_cast<uint64_t>(nRows), rd.Left() / (1 + flagBytes));
    for (int c = 0; c < p.FieldCount(); ++c) p.Column(c).Reserve(reserve);
    std::vector<uint8_t> states;
    states.reserve(reserve);
    std::string tmp;
    for (int64_t r = 0; r < nRows; ++r) {
        uint8_t state = rd.U8("row state");
        std::string_view flags = rd.Bytes(flagBytes, "null flags");
        for (int c = 0; c < p.FieldCount(); ++c) {
            const TBinField& bf = bfs[static_cast<size_t>(c)];
            const TPacketField& f = p.Fields[static_cast<size_t>(c)];
            TPacketColumn& col = p.Column(c);
            unsigned fl = (static_cast<uint8_t>(flags[static_cast<size_t>(c) / 4]) >> (2 * (c % 4))) & 3;
            if (fl != 0) {
                col.AppendNull();
                continue;
            }
            uint16_t kind = bf.Type & 0x3F;
            bool varying = (bf.Type & dsVarying) != 0;
            if (varying) {
                uint64_t n = rd.UInt(bf.Len, "value length");
                std::string_view s = rd.Bytes(static_cast<size_t>(std::min<uint64_t>(n, rd.Left() + 1)), "value");
                if (kind == dsUnicode) {
                    col.AppendText(Utf16LeToCp1252(s));
                } else if (kind == dsZString) {
                    size_t z = s.find('\0');
                    col.AppendText(z == std::string_view::npos ? s : s.substr(0, z));
                } else {
                    col.AppendText(s);
                }
                continue;
            }
            switch (kind) {
                case dsInt: col.AppendInt(rd.SInt(bf.Len, "value")); break;
                case dsUInt: col.AppendInt(static_cast<int64_t>(rd.UInt(bf.Len, "value"))); break;
                case dsBool: col.AppendInt(rd.UInt(bf.Len, "value") != 0 ? 1 : 0); break;
                case dsFloat: col.AppendFloat(rd.F64("value")); break;
                case dsBCD: {
                    double d;
                    if (!BcdToDouble(rd.Bytes(bf.Len, "value"), d)) Fail("field '" + f.Name + "' has a bad BCD value");
                    col.AppendFloat(d);
                    break;
                }
                case dsDate: {
                    int64_t days = rd.SInt(4, "value");
                    if (days < kFirstDay || days > kLastDay) Fail("field '" + f.Name + "' has a bad date");
                    col.AppendFloat(static_cast<double>(days - kDateDelta));
                    break;
                }
                case dsTime: {
                    int64_t ms = rd.SInt(4, "value");
                    if (ms < 0 || ms >= kMsPerDay) Fail("field '" + f.Name + "' has a bad time");
                    col.AppendFloat(static_cast<double>(ms) / kMsPerDay);
                    break;
                }
                case dsTimeStamp: {
                    double ms = rd.F64("value");
                    if (!std::isfinite(ms) || std::fabs(ms) > 1e15) Fail("field '" + f.Name + "' has a bad timestamp");
                    int64_t total = static_cast<int64_t>(std::llround(ms));
                    int64_t days = total / kMsPerDay;
                    int64_t rest = total % kMsPerDay;
                    if (rest < 0) {
                        rest += kMsPerDay;
                        --days;
                    }
                    if (days < kFirstDay || days > kLastDay) Fail("field '" + f.Name + "' has a bad timestamp");
                    col.AppendFloat(JoinDateTime(days - kDateDelta, rest));
                    break;
                }
                default: {
                    std::string_view s = rd.Bytes(bf.Len, "value");
                    if (kind == dsZString) {
                        size_t z = s.find('\0');
                        if (z != std::string_view::npos) s = s.substr(0, z);
                    }
                    col.AppendText(s);
                    break;
                }
            }
        }
        states.push_back(state);
    }
    ApplyChangeLog(p, states);
    return p;
}
}  // namespace

std::string PacketToBinary(const TDataPacket& p) {
    if (p.FieldCount() == 0) throw EDatabaseError("A data packet needs at least one field");
    if (p.FieldCount() > 0xFFFF) throw EDatabaseError("Too many fields for a data packet");
    if (p.RowCount() > 0x7FFFFFFF) throw EDatabaseError("Too many rows for a data packet");
    TBinWriter w;
    w.Out.reserve(256 + p.MemoryBytes());
    w.UInt(0xBDE01996u, 4);
    w.UInt(1, 4);
    w.UInt(24, 4);
    w.UInt(static_cast<uint64_t>(p.FieldCount()), 2);
    w.UInt(p.RowCount(), 4);
    w.UInt(3, 4);
    size_t headerSizeAt = w.Out.size();
    w.UInt(0, 2);

    std::vector<TBinField> bfs;
    auto propUInt = [&](const char* name, uint64_t v) {
        w.Name(name);
        w.UInt(2, 2);
        w.UInt(dsUInt, 2);
        w.UInt(v, 2);
    };
    auto propText = [&](std::string_view name, std::string_view v) {
        w.Name(name);
        w.UInt(2, 2);
        w.UInt(dsZString | dsVarying, 2);
        std::string t(v.substr(0, 0xFFFE));
        t += '\0';
        w.UInt(t.size(), 2);
        w.Out += t;
    };
    for (const auto& f : p.Fields) {
        TBinField bf;
        const char* sub = nullptr;
        bool width = false;
        switch (f.DataType) {
            case ftSmallint: bf.Type = dsInt; bf.Len = 2; break;
            case ftInteger: bf.Type = dsInt; bf.Len = 4; break;
            case ftAutoInc: bf.Type = dsInt; bf.Len = 4; sub = "Autoinc"; break;
            case ftLargeint: bf.Type = dsInt; bf.Len = 8; break;
            case ftWord: bf.Type = dsUInt; bf.Len = 2; break;
            case ftBoolean: bf.Type = dsBool; bf.Len = 2; break;
            case ftFloat: bf.Type = dsFloat; bf.Len = 8; break;
            case ftCurrency: bf.Type = dsFloat; bf.Len = 8; sub = "Money"; break;
            case ftBCD: bf.Type = dsBCD; bf.Len = 34; break;
            case ftFMTBcd: bf.Type = dsBCD; bf.Len = 34; sub = "FMTBcd"; break;
            case ftDate: bf.Type = dsDate; bf.Len = 4; break;
            case ftTime: bf.Type = dsTime; bf.Len = 4; break;
            case ftDateTime: bf.Type = dsTimeStamp; bf.Len = 8; break;
            case ftTimeStamp: bf.Type = dsTimeStamp; bf.Len = 8; sub = "SQLdateTime"; break;
            case ftWideString: case ftFixedWideChar:
                bf.Type = dsUnicode | dsVarying;
                bf.Len = f.Size > 0 && f.Size * 2 <= 255 ? 1 : (f.Size > 0 && f.Size * 2 <= 0xFFFF ? 2 : 4);
                if (f.DataType == ftFixedWideChar) sub = "FixedChar";
                width = true;
                break;
            case ftBytes: case ftVarBytes:
                bf.Type = dsBytes | dsVarying;
                bf.Len = f.Size > 0 && f.Size <= 255 ? 1 : (f.Size > 0 && f.Size <= 0xFFFF ? 2 : 4);
                if (f.DataType == ftVarBytes) sub = "VarBytes";
                else sub = "Bytes";
                width = true;
                break;
            default:
                if (IsBlobKind(f.DataType)) {
                    bf.Type = dsBytes | dsVarying;
                    bf.Len = 4;
                    sub = XmlSubTypeName(f.DataType);
                    width = f.Size > 0;
                } else {
                    // Text (and anything else kept as text).
                    bf.Type = dsZString | dsVarying;
                    bf.Len = f.Size > 0 && f.Size <= 255 ? 1 : (f.Size > 0 && f.Size <= 0xFFFF ? 2 : 4);
                    if (f.DataType == ftFixedChar) sub = "FixedChar";
                    if (f.DataType == ftGuid) sub = "Guid";
                    width = true;
                }
                break;
        }
        if (f.ReadOnly) bf.Attr |= attrReadOnly;
        if (f.Required) bf.Attr |= attrRequired;
        int nProps = (sub ? 1 : 0) + (width && f.Size > 0 ? 1 : 0) +
                     (f.DataType == ftBCD || f.DataType == ftFMTBcd ? 2 : 0);
        w.Name(f.Name);
        w.UInt(bf.Len, 2);
        w.UInt(bf.Type, 2);
        w.UInt(bf.Attr, 2);
        w.UInt(static_cast<uint64_t>(nProps), 2);
        if (sub) propText("SUBTYPE", sub);
        if (width && f.Size > 0) {
            // WIDTH is an unsigned 16-bit value in the samples; wider sizes take 4 bytes.
            if (f.Size <= 0xFFFF) {
                propUInt("WIDTH", static_cast<uint64_t>(f.Size));
            } else {
                w.Name("WIDTH");
                w.UInt(4, 2);
                w.UInt(dsUInt, 2);
                w.UInt(static_cast<uint64_t>(f.Size), 4);
            }
        }
        if (f.DataType == ftBCD || f.DataType == ftFMTBcd) {
            propUInt("WIDTH", static_cast<uint64_t>(std::max(0, f.Precision)));
            propUInt("DECIMALS", static_cast<uint64_t>(std::max(0, f.Scale)));
        }
        bfs.push_back(bf);
    }
    std::vector<std::pair<std::string, std::string>> props;
    for (const auto& pr : p.Properties)
        if (!SameText(pr.first, "CHANGE_LOG") && !pr.first.empty()) props.push_back(pr);
    w.UInt(props.size(), 2);
    for (const auto& pr : props) {
        int64_t n;
        // Field-number lists (the key and the default order) are arrays of 16-bit numbers.
        if (SameText(pr.first, "DEFAULT_ORDER") || SameText(pr.first, "PRIMARY_KEY")) {
            std::vector<uint64_t> nums;
            bool ok = true;
            size_t i = 0;
            const std::string& v = pr.second;
            while (ok && i < v.size()) {
                while (i < v.size() && v[i] == ' ') ++i;
                size_t j = i;
                while (j < v.size() && v[j] != ' ') ++j;
                if (j > i) {
                    int64_t k;
                    ok = ParseInt(std::string_view(v).substr(i, j - i), k) && k >= 0 && k <= 0xFFFF;
                    if (ok) nums.push_back(static_cast<uint64_t>(k));
                }
                i = j;
            }
            if (ok && !nums.empty()) {
                w.Name(pr.first);
                w.UInt(2, 2);
                w.UInt(dsUInt | dsArray, 2);
                w.UInt(nums.size(), 4);
                for (uint64_t k : nums) w.UInt(k, 2);
                continue;
            }
        }
        if (ParseInt(pr.second, n) && n >= INT32_MIN && n <= INT32_MAX) {
            w.Name(pr.first);
            w.UInt(4, 2);
            w.UInt(dsInt, 2);
            w.UInt(static_cast<uint64_t>(n), 4);
        } else {
            propText(pr.first, pr.second);
        }
    }
    if (w.Out.size() > 0xFFFF) throw EDatabaseError("The field descriptions are too long for a data packet");
    w.Put(headerSizeAt, w.Out.size(), 2);

    size_t flagBytes = (static_cast<size_t>(p.FieldCount()) + 3) / 4;
    std::string flags;
    std::string tmp;
    for (size_t r = 0; r < p.RowCount(); ++r) {
        w.U8(0);
        flags.assign(flagBytes, '\0');
        for (int c = 0; c < p.FieldCount(); ++c)
            if (p.Column(c).IsNull(r)) flags[static_cast<size_t>(c) / 4] |= static_cast<char>(1 << (2 * (c % 4)));
        w.Out += flags;
        for (int c = 0; c < p.FieldCount(); ++c) {
            const TPacketColumn& col = p.Column(c);
            if (col.IsNull(r)) continue;
            const TBinField& bf = bfs[static_cast<size_t>(c)];
            const TPacketField& f = p.Fields[static_cast<size_t>(c)];
            uint16_t kind = bf.Type & 0x3F;
            if (bf.Type & dsVarying) {
                std::string_view s = col.Text(r);
                if (kind == dsUnicode) {
                    tmp = Cp1252ToUtf16Le(s);
                    s = tmp;
                }
                uint64_t maxLen = bf.Len == 1 ? 0xFF : bf.Len == 2 ? 0xFFFF : 0xFFFFFFFFull;
                if (s.size() > maxLen) s = s.substr(0, static_cast<size_t>(maxLen));
                w.UInt(s.size(), bf.Len);
                w.Out.append(s);
                continue;
            }
            switch (kind) {
                case dsInt: case dsUInt: w.UInt(static_cast<uint64_t>(col.Int(r)), bf.Len); break;
                case dsBool: w.UInt(col.Int(r) ? 1 : 0, bf.Len); break;
                case dsFloat: w.F64(col.Float(r)); break;
                case dsBCD: w.Out += DoubleToBcd(col.Float(r), f.Scale); break;
                case dsDate: {
                    int64_t days, ms;
                    SplitDateTime(col.Float(r), days, ms);
                    w.UInt(static_cast<uint64_t>(days + kDateDelta), 4);
                    break;
                }
                case dsTime: {
                    int64_t days, ms;
                    SplitDateTime(col.Float(r), days, ms);
                    w.UInt(static_cast<uint64_t>(ms), 4);
                    break;
                }
                case dsTimeStamp: {
                    int64_t days, ms;
                    SplitDateTime(col.Float(r), days, ms);
                    w.F64(static_cast<double>((days + kDateDelta) * kMsPerDay + ms));
                    break;
                }
                default: break;
            }
        }
    }
    return w.Out;
}

}  // namespace vcl
