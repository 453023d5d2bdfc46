// The two forms by their first bytes, and what both forms share (PacketCommon.h).
#include "platform/db/PacketCodec.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/db/PacketCommon.h"

namespace vcl {

// The casts matter where plain char is signed: 0x96 would then read as a negative number and never
// match. The size test comes first so that a shorter input is answered with false before any byte
// is read.
bool IsBinaryPacket(std::string_view b) {
    return b.size() >= 4 && static_cast<unsigned char>(b[0]) == 0x96 &&
           static_cast<unsigned char>(b[1]) == 0x19 && static_cast<unsigned char>(b[2]) == 0xE0 &&
           static_cast<unsigned char>(b[3]) == 0xBD;
}

// Whatever lacks the four signature bytes, empty input included, goes to the XML reader.
TDataPacket PacketFromBytes(std::string_view bytes) {
    return IsBinaryPacket(bytes) ? PacketFromBinary(bytes) : PacketFromXml(bytes);
}

namespace packet {

// Guarded rethrows EDatabaseError unchanged, so a message raised here gets its prefix only once.
void Fail(const std::string& what) { throw EDatabaseError("Invalid data packet: " + what); }

// ftBytes and ftVarBytes are not counted here, although kBlobSubTypes lists names for them.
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

void SplitDateTime(TDateTime d, int64_t& days, int64_t& ms) {
    // NaN, infinities and anything beyond 3,000,000 days either way become day 0, time 0, which
    // keeps the integer conversions below within range.
    if (!std::isfinite(d) || std::fabs(d) > 3.0e6) {
        days = 0;
        ms = 0;
        return;
    }
    // Truncation goes toward zero and the time is taken as a magnitude: -1.25 gives days -1 and ms
    // 21600000, which JoinDateTime turns back into -1.25.
    double whole = std::trunc(d);
    days = static_cast<int64_t>(whole);
    ms = static_cast<int64_t>(std::llround(std::fabs(d - whole) * kMsPerDay));
    // Rounding can yield a full 86400000 ms, for a time within half a millisecond of midnight. The
    // carry moves away from zero, so a value just above -2 becomes day -2, time 0.
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        days += d < 0 ? -1 : 1;
    }
}

TDateTime JoinDateTime(int64_t days, int64_t ms) {
    double t = static_cast<double>(ms) / kMsPerDay;
    return days < 0 ? static_cast<double>(days) - t : static_cast<double>(days) + t;
}

namespace {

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
            // Nulls are appended too, so that each column ends up with rows.size() entries and the
            // rows stay aligned across columns.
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

}  // namespace

// Marks the rows to hide from both the row states and the log, gives each row a sorting place,
// then rebuilds the packet only if something was hidden or moved. The property is removed before
// the early return and before its text is checked.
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
        // Mask 3 covers superseded and deleted; a row with only 4 or 8 stays visible. States may
        // be shorter than the row count, and rows past its end count as unchanged.
        if (i < states.size() && (states[i] & 3)) hidden[i] = 1;
    }
    std::vector<int64_t> nums;
    for (size_t i = 0; i < log.size();) {
        while (i < log.size() && (log[i] == ' ' || log[i] == '\t' || log[i] == '\r' || log[i] == '\n')) ++i;
        size_t j = i;
        while (j < log.size() && log[j] != ' ' && log[j] != '\t' && log[j] != '\r' && log[j] != '\n') ++j;
        // Trailing blanks leave an empty token at the end of the text, which is not a number and
        // must be passed over.
        if (j > i) {
            int64_t v = 0;
            auto r = std::from_chars(log.data() + i, log.data() + j, v);
            // The whole token has to be consumed, so "12x" fails just as a number too large for 64
            // bits does.
            if (r.ec != std::errc() || r.ptr != log.data() + j) Fail("CHANGE_LOG is not a list of numbers");
            nums.push_back(v);
        }
        i = j;
    }
    if (nums.size() % 3 != 0) Fail("CHANGE_LOG is not a list of triples");
    for (size_t k = 0; k + 2 < nums.size(); k += 3) {
        int64_t rec = nums[k], org = nums[k + 1], flags = nums[k + 2];
        // Row numbers are checked before they become indexes. An original of 0 is allowed and
        // means that the row replaces nothing.
        if (rec < 1 || static_cast<uint64_t>(rec) > n || org < 0 || static_cast<uint64_t>(org) > n)
            Fail("CHANGE_LOG refers to a row that is not in the packet");
        size_t r = static_cast<size_t>(rec - 1);
        if (flags & 2) hidden[r] = 1;
        if (org > 0) {
            size_t o = static_cast<size_t>(org - 1);
            // With five rows, the triple 5 2 8 hides index 1 and gives index 4 the place 1, so the
            // result runs 0, 4, 2, 3.
            hidden[o] = 1;
            // Entries come in order of change, so the original's place is already final.
            if (o < r) place[r] = place[o];
        }
    }
    std::vector<size_t> visible;
    visible.reserve(n);
    for (size_t i = 0; i < n; ++i)
        if (!hidden[i]) visible.push_back(i);
    // Rows that share a place, such as two naming the same original, keep their packet order
    // because the sort is stable.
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

// One leading plus is removed by hand because from_chars does not accept it. Use v only when the
// result is true: "12x" returns false but has already stored 12.
bool ParseInt(std::string_view s, int64_t& v) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

std::string ShortestDouble(double v) {
    if (!std::isfinite(v)) return "0";
    char buf[400];
    double a = std::fabs(v);
    // Zero and magnitudes from 0.00001 up to, but not including, 1e15 are written without an
    // exponent; 1e20 comes out as "1e+20".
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
    // A very large value does not fit the buffer in fixed form: 1e200 needs 201 digits, so it is
    // written as "1e+200" and the requested decimals are dropped.
    if (r.ec != std::errc()) return ShortestDouble(v);
    return std::string(buf, r.ptr);
}

// "Graphics" and "Graphic" both read as ftGraphic, while SubTypeName writes only the first. A new
// entry also needs the array size changed here and in the header.
const TSubTypeName kBlobSubTypes[13] = {
    {"Text", ftMemo},          {"WideText", ftWideMemo},       {"Graphics", ftGraphic}, {"Graphic", ftGraphic},
    {"Formatted", ftFmtMemo},  {"Ole", ftParadoxOle},          {"DBaseOle", ftDBaseOle},
    {"TypedBinary", ftTypedBinary}, {"Binary", ftBlob},        {"Oracle Blob", ftOraBlob},
    {"Oracle Clob", ftOraClob}, {"VarBytes", ftVarBytes},     {"Bytes", ftBytes},
};

// Returns nullptr for a type without a name, ftBytes among them, so test the result before
// building a string from it.
const char* SubTypeName(TFieldType t) {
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

}  // namespace packet
}  // namespace vcl
