// What the XML form (XmlPacket.cpp) and the binary form (BinaryPacket.cpp) of a data packet
// share: the error, the date arithmetic, the change log, number text and the SUBTYPE names.
// Internal to the codecs; callers use PacketCodec.h.
#pragma once

#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/DataPacket.h"
#include "platform/sys/SysUtils.h"

namespace vcl::packet {

[[noreturn]] void Fail(const std::string& what);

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

// Days between 0001-01-01 (day 1) and 1899-12-30 (TDateTime 0).
constexpr int64_t kDateDelta = 693594;
// Days since 0001-01-01 of the first and last day a date can have (the XML form's YYYYMMDD).
constexpr int64_t kFirstDay = 1, kLastDay = 3652059;
constexpr int64_t kMsPerDay = 86400000;

bool IsBlobKind(TFieldType t);
bool IsTextBlob(TFieldType t);

// Whole days and milliseconds of the day of a date-time (the time part taken as positive, as the
// class library does for dates before 1899-12-30).
void SplitDateTime(TDateTime d, int64_t& days, int64_t& ms);
TDateTime JoinDateTime(int64_t days, int64_t ms);

// Rows of a change log: RowState bits 1 (a version superseded by a later one), 2 (deleted),
// 4 (inserted), 8 (modified). The current rows are those neither superseded nor deleted; a
// row that replaced an earlier version takes the place of the first version of its chain.
// The packet property CHANGE_LOG holds triples (row, original row, flags) with 1-based row
// numbers; it is consumed.
void ApplyChangeLog(TDataPacket& p, const std::vector<uint8_t>& states);

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// A whole decimal integer, blanks around it allowed.
bool ParseInt(std::string_view s, int64_t& v);
// The shortest text that reads back as the same double, without an exponent in the usual
// range ("33000000", "0.65"), as the class library writes r8 values.
std::string ShortestDouble(double v);
std::string FixedDouble(double v, int decimals);

// The SUBTYPE property: name -> blob kind when read, field type -> name when written.
struct TSubTypeName {
    const char* Name;
    TFieldType Type;
};
extern const TSubTypeName kBlobSubTypes[13];
const char* SubTypeName(TFieldType t);

}  // namespace vcl::packet
