// The binary form of a data packet.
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
#include "platform/db/PacketCodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/db/PacketCommon.h"
#include "platform/sys/Encoding.h"

namespace vcl {

using namespace packet;

namespace {

// A type word combines one kind with the flags: text with a length prefix is 9 | 0x40 = 0x49, an
// array of unsigned numbers 2 | 0x80 = 0x82. Masking with 0x3F gives the kind back.
enum : uint16_t {
    dsInt = 1, dsUInt = 2, dsBool = 3, dsFloat = 4, dsBCD = 5, dsDate = 6, dsTime = 7, dsTimeStamp = 8,
    dsZString = 9, dsUnicode = 10, dsBytes = 11,
    dsVarying = 0x40, dsArray = 0x80,
};
enum : uint16_t { attrHidden = 1, attrReadOnly = 2, attrRequired = 4 };

// Little-endian cursor over a packet it doesn't own; the bytes must outlive the reader and the
// views it hands out. Reads go through Need and Seek checks its target, so FPos never passes the
// end and Left can't wrap below zero. A read past the end fails with the caller's label in the
// message.
class TBinReader {
public:
    explicit TBinReader(std::string_view b) : FB(b) {}
    size_t Pos() const { return FPos; }
    size_t Left() const { return FB.size() - FPos; }
    // Compared with what is left rather than as FPos + n > size, because that sum could wrap for a
    // huge n and let the read through.
    void Need(size_t n, const char* what) const {
        if (n > Left()) Fail(std::string("the packet is truncated (") + what + ")");
    }
    uint8_t U8(const char* what) {
        Need(1, what);
        return static_cast<uint8_t>(FB[FPos++]);
    }
    // The first byte is the lowest: 2C 01 read with n = 2 gives 0x2C + 0x01 * 256 = 300. n may be
    // at most 8, since a shift by 64 or more bits is undefined.
    uint64_t UInt(size_t n, const char* what) {
        Need(n, what);
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(FB[FPos + i])) << (8 * i);
        FPos += n;
        return v;
    }
    // Sign-extends values shorter than 8 bytes: FE FF with n = 2 is 0xFFFE, bit 15 is set, so bits
    // 16 to 63 are filled with ones and the result is -2. Eight bytes are left out because
    // shifting by 64 is undefined; n must be at least 1.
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
    // The inner U8 takes the length byte before Bytes starts, so the result is at most 255 bytes
    // long and may be empty.
    std::string_view Name(const char* what) { return Bytes(U8(what), what); }
    void Seek(size_t p) {
        // An offset equal to the size is allowed: it is where the rows of a packet without rows
        // start.
        if (p > FB.size()) Fail("an offset points outside the packet");
        FPos = p;
    }

private:
    std::string_view FB;
    size_t FPos = 0;
};

// Appends little-endian values to Out, the mirror image of TBinReader. Put is the exception: it
// overwrites bytes already written, for a value that is known only later.
class TBinWriter {
public:
    std::string Out;
    void U8(uint8_t v) { Out += static_cast<char>(v); }
    // Keeps the low n bytes and drops the rest, so a negative number cast to uint64_t comes out in
    // two's complement: -2 with n = 2 is FE FF, which SInt reads back as -2.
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
    // Units are built byte by byte, low byte first, which works at any alignment of the view. An
    // odd last byte is ignored.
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
    // Worked: 05 82 12 34 50 has 5 digits, the sign bit and 2 places; the digits make 12345, and
    // divided by 100 and negated that is -123.45. On false, v is untouched.
    if (b.size() < 2) return false;
    int prec = static_cast<uint8_t>(b[0]);
    int sp = static_cast<uint8_t>(b[1]);
    int places = sp & 0x3F;
    // The digits take (prec + 1) / 2 bytes, rounded up for an odd count. Checking here that they
    // fit in b lets the loop index without a check.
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
    // Holding the scale to 0..30 makes it fit bits 0-5 of the second byte and leaves at least 34
    // of the 64 digits for the whole part.
    if (scale < 0) scale = 0;
    if (scale > 30) scale = 30;
    std::string digits = FixedDouble(std::fabs(v), scale);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    // Leading zeros go, but scale + 1 digits stay, as BcdToDouble refuses more places than digits.
    // 0.05 at scale 2 gives the digits 005: the first non-zero is at index 2, which alone would
    // keep 1 digit, but 3 are kept.
    size_t nz = digits.find_first_not_of('0');
    // Keep at least the decimal places (and one digit).
    size_t keep = std::max<size_t>(static_cast<size_t>(scale) + 1, nz == std::string::npos ? 0 : digits.size() - nz);
    if (keep > digits.size()) digits.insert(0, keep - digits.size(), '0');
    digits = digits.substr(digits.size() - keep);
    if (digits.size() > 64) digits = digits.substr(digits.size() - 64);
    b[0] = static_cast<char>(digits.size());
    b[1] = static_cast<char>((v < 0 ? 0x80 : 0) | scale);
    // Even positions fill the high nibble and odd ones the low: 1250 becomes the bytes 12 50. An
    // odd count leaves the last low nibble 0.
    for (size_t i = 0; i < digits.size(); ++i) {
        uint8_t d = static_cast<uint8_t>(digits[i] - '0');
        uint8_t& byte = reinterpret_cast<uint8_t&>(b[2 + i / 2]);
        byte |= i % 2 == 0 ? static_cast<uint8_t>(d << 4) : d;
    }
    return b;
}

// A field as the binary form describes it, kept beside its TPacketField because the rows are read
// and written by Len and Type. With dsVarying, Len is the size of the length in front of each
// value; otherwise it is the size of the value itself.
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
    // Reads one value by len and type; an array calls it count times with the same two, so the
    // values follow each other without further headers.
    auto one = [&]() -> std::string {
        if (type & dsVarying) {
            if (len != 1 && len != 2 && len != 4) Fail("a property has a bad length size");
            uint64_t n = rd.UInt(len, "property");
            std::string_view s = rd.Bytes(static_cast<size_t>(n), "property");
            if (kind == dsUnicode) return Utf16LeToCp1252(s);
            std::string t(s);
            // Text may be stored with its terminating zero, as propText does, so it ends at the
            // first zero byte.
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
        // A count above the number of bytes left is refused before the loop starts, so a damaged
        // count can't keep it running far beyond the packet's size.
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

// Chooses by kind first, then by size, then by subtype; a size that its case doesn't accept breaks
// out to the last Fail. The row loop depends on these limits: it passes Len straight to SInt, UInt
// and Bytes, so widening a case here means checking the read there too.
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
            // Four unsigned bytes reach 4294967295, more than a signed 32-bit field holds, so they
            // become a 64-bit field.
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
                // A named blob subtype wins; without one, a four-byte length stands for a blob and
                // a shorter one for variable bytes.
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

// Reads the packet in one forward pass: header, fields, packet properties, then a jump to the
// stated row offset and the rows. bfs and p.Fields grow together, so index c means the same field
// in both and in the columns.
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
            // Read even when the name means nothing here, since the next property starts where
            // this value ends.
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
    // The offset may lie beyond what was read, and the bytes between are skipped; one that lies
    // before would make header bytes be read as rows.
    if (rowStart < rd.Pos()) Fail("the header size is smaller than the header");
    rd.Seek(static_cast<size_t>(rowStart));

    // Four fields share a byte, rounded up: 5 fields take (5 + 3) / 4 = 2 bytes.
    size_t flagBytes = static_cast<size_t>((nFields + 3) / 4);
    // The header's row count is only an upper limit here: a row takes at least its state byte and
    // the flags, so with 100 bytes left and 3 fields no more than 100 / 2 = 50 rows are reserved.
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
            // Field 5 has its two bits in byte 5 / 4 = 1, shifted down by 2 * (5 % 4) = 2.
            unsigned fl = (static_cast<uint8_t>(flags[static_cast<size_t>(c) / 4]) >> (2 * (c % 4))) & 3;
            // Any non-zero flag means that the row carries no bytes for the field. A null is
            // appended even for an unchanged value, because each column must gain one entry per
            // row to keep the row numbers aligned.
            if (fl != 0) {
                col.AppendNull();
                continue;
            }
            uint16_t kind = bf.Type & 0x3F;
            bool varying = (bf.Type & dsVarying) != 0;
            if (varying) {
                uint64_t n = rd.UInt(bf.Len, "value length");
                // A length beyond the packet is lowered to one more than the bytes left, which is
                // still too many, so Bytes fails.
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
                    // Stored as a fraction of a day: 43,200,000 ms is 0.5, noon. A full day is
                    // refused, as it would be 1.0 and thus the next date.
                    col.AppendFloat(static_cast<double>(ms) / kMsPerDay);
                    break;
                }
                case dsTimeStamp: {
                    double ms = rd.F64("value");
                    // The bound also keeps llround and the cast within int64_t; NaN and infinities
                    // have no integer value at all.
                    if (!std::isfinite(ms) || std::fabs(ms) > 1e15) Fail("field '" + f.Name + "' has a bad timestamp");
                    int64_t total = static_cast<int64_t>(std::llround(ms));
                    int64_t days = total / kMsPerDay;
                    int64_t rest = total % kMsPerDay;
                    // C++ division rounds toward zero, so one millisecond before the origin gives
                    // day 0 and rest -1; this turns it into day -1 and the last millisecond of
                    // that day.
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

TDataPacket PacketFromBinary(std::string_view bytes) {
    return Guarded([&] { return ReadBinary(bytes); });
}

namespace {

// The header (field descriptions and packet properties) for rowCount rows; gives the fields'
// binary forms, which the rows are written in.
std::vector<TBinField> WriteBinaryHead(const TDataPacket& p, size_t rowCount, TBinWriter& w) {
    // The limits come from the header: the field count has 16 bits, and the row count is read back
    // as a signed 32-bit number.
    if (p.FieldCount() == 0) throw EDatabaseError("A data packet needs at least one field");
    if (p.FieldCount() > 0xFFFF) throw EDatabaseError("Too many fields for a data packet");
    if (rowCount > 0x7FFFFFFF) throw EDatabaseError("Too many rows for a data packet");
    w.UInt(0xBDE01996u, 4);
    w.UInt(1, 4);
    w.UInt(24, 4);
    w.UInt(static_cast<uint64_t>(p.FieldCount()), 2);
    w.UInt(rowCount, 4);
    w.UInt(3, 4);
    // The offset of the first row isn't known until the descriptions are written, so its place is
    // remembered, filled with 0 and set by Put at the end.
    size_t headerSizeAt = w.Out.size();
    w.UInt(0, 2);

    std::vector<TBinField> bfs;
    // The value has two bytes, and a larger one would lose its high part, which is why a width
    // above 65535 is written apart.
    auto propUInt = [&](const char* name, uint64_t v) {
        w.Name(name);
        w.UInt(2, 2);
        w.UInt(dsUInt, 2);
        w.UInt(v, 2);
    };
    // Stores the text with a terminating zero counted in its length: "abc" has length 4. Cutting
    // at 0xFFFE leaves room for that zero within the 16-bit length.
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
        // Must agree with BinFieldType, which turns type, size and subtype back into a field type.
        // sub and width decide which properties follow the description.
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
                // The prefix counts bytes, two to a character: 127 characters are 254 bytes and
                // take a one-byte length, 128 are 256 and take two. An unknown size gets four.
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
                    sub = SubTypeName(f.DataType);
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
        // Must equal the number of properties written below, because the reader takes exactly this
        // many and would misread what follows. An ftFMTBcd field has SUBTYPE, WIDTH and DECIMALS:
        // 1 + 0 + 2 = 3.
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
    // WriteBinaryRows gives each row state 0, so a change log would describe states that the
    // output doesn't have.
    std::vector<std::pair<std::string, std::string>> props;
    for (const auto& pr : p.Properties)
        if (!SameText(pr.first, "CHANGE_LOG") && !pr.first.empty()) props.push_back(pr);
    w.UInt(props.size(), 2);
    for (const auto& pr : props) {
        int64_t n;
        // Field-number lists (the key and the default order) are arrays of 16-bit numbers.
        if (SameText(pr.first, "DEFAULT_ORDER") || SameText(pr.first, "PRIMARY_KEY")) {
            // "1 3" becomes the count 2 in four bytes, then 01 00 03 00. If a part isn't a number
            // from 0 to 65535, or there is none, the property falls through to the plain forms
            // below instead of being lost.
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
    // The offset of the first row has 16 bits, so header, descriptions and properties together
    // can't exceed 65535 bytes.
    if (w.Out.size() > 0xFFFF) throw EDatabaseError("The field descriptions are too long for a data packet");
    w.Put(headerSizeAt, w.Out.size(), 2);
    return bfs;
}

// Writes rows [from, to) at the end of w. bfs must come from WriteBinaryHead for the same packet,
// as its Len and Type say how many bytes a reader will take for each value.
void WriteBinaryRows(const TDataPacket& p, size_t from, size_t to, const std::vector<TBinField>& bfs, TBinWriter& w) {
    size_t flagBytes = (static_cast<size_t>(p.FieldCount()) + 3) / 4;
    std::string flags;
    std::string tmp;
    for (size_t r = from; r < to; ++r) {
        w.U8(0);
        flags.assign(flagBytes, '\0');
        // The flags precede the values, so they need a pass of their own. Null sets the low bit of
        // the pair: field 5 adds 1 << 2 = 4 to byte 1.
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
                    // s is pointed at tmp, which must therefore outlive the append below; declared
                    // outside the loops, it can also reuse its buffer from value to value.
                    tmp = Cp1252ToUtf16Le(s);
                    s = tmp;
                }
                // A value longer than its prefix can count is cut, as a wrapped length would put
                // the reader out of step for the rest of the packet: with one byte, 300 bytes
                // become 255.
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
                    // Here the milliseconds are dropped, in the time case the days; the timestamp
                    // keeps both as one count of milliseconds.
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
                // WriteBinaryHead gives text and byte fields the varying flag, so they were dealt
                // with above.
                default: break;
            }
        }
    }
}

}  // namespace

// rowCount must be the total that AppendBinaryRows will add afterwards, since the head isn't
// touched again.
std::string BinaryPacketHead(const TDataPacket& p, size_t rowCount) {
    TBinWriter w;
    WriteBinaryHead(p, rowCount, w);
    return w.Out;
}

// Adds rows to a packet begun with BinaryPacketHead, so that a large one can be produced in parts:
// the head for 3000 rows, then [0, 1000) and [1000, 3000), gives the bytes of PacketToBinary.
void AppendBinaryRows(const TDataPacket& p, size_t from, size_t to, std::string& out) {
    TBinWriter head;
    // Run for the field forms alone; the head it writes is thrown away, which is why 0 will do as
    // the row count.
    const std::vector<TBinField> bfs = WriteBinaryHead(p, 0, head);
    TBinWriter w;
    // Swapping lends the caller's buffer to the writer and gives it back, without copying what it
    // already holds.
    w.Out.swap(out);
    WriteBinaryRows(p, from, to, bfs, w);
    w.Out.swap(out);
}

std::string PacketToBinary(const TDataPacket& p) {
    TBinWriter w;
    w.Out.reserve(256 + p.MemoryBytes());
    const std::vector<TBinField> bfs = WriteBinaryHead(p, p.RowCount(), w);
    WriteBinaryRows(p, 0, p.RowCount(), bfs, w);
    return w.Out;
}

}  // namespace vcl
