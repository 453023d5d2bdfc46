// A value of one of the few kinds the data layer moves around, with two distinct "no value"
// states: unassigned (never set, or cleared) and null (explicitly the SQL NULL).
#pragma once

#include <cstdint>
#include <string>

#include "platform/sys/SysUtils.h"

namespace vcl {

enum class TVarType : uint8_t { Empty, Null, Boolean, Integer, Float, Currency, DateTime, String };

class Variant {
public:
    Variant() = default;  // unassigned
    Variant(bool v) : FType(TVarType::Boolean), FInt(v ? 1 : 0) {}
    Variant(int v) : FType(TVarType::Integer), FInt(v) {}
    Variant(int64_t v) : FType(TVarType::Integer), FInt(v) {}
    Variant(double v) : FType(TVarType::Float), FFloat(v) {}
    Variant(const char* v) : FType(TVarType::String), FStr(v) {}
    Variant(std::string v) : FType(TVarType::String), FStr(std::move(v)) {}

    static Variant Null() {
        Variant v;
        v.FType = TVarType::Null;
        return v;
    }
    static Variant Currency(double v) {
        Variant r(v);
        r.FType = TVarType::Currency;
        return r;
    }
    static Variant FromDateTime(TDateTime v) {
        Variant r(v);
        r.FType = TVarType::DateTime;
        return r;
    }

    TVarType VarType() const { return FType; }
    bool IsEmpty() const { return FType == TVarType::Empty; }
    bool IsNull() const { return FType == TVarType::Null; }
    // Unassigned or null.
    bool IsClear() const { return FType == TVarType::Empty || FType == TVarType::Null; }

    // Conversions. Unassigned reads as "", 0, false; null raises EVariantError, as the class
    // library's variants do.
    std::string AsString() const;
    // The text of a String variant without a copy; "" for any other kind.
    const std::string& StringRef() const { return FStr; }
    int64_t AsInt64() const;
    int AsInteger() const { return static_cast<int>(AsInt64()); }
    double AsFloat() const;
    bool AsBoolean() const;
    TDateTime AsDateTime() const { return AsFloat(); }

    bool operator==(const Variant& o) const;
    bool operator!=(const Variant& o) const { return !(*this == o); }

private:
    [[noreturn]] void CastError(const char* to) const;

    TVarType FType = TVarType::Empty;
    int64_t FInt = 0;
    double FFloat = 0;
    std::string FStr;
};

// Null and unassigned read as "".
std::string VarToStr(const Variant& v);
const char* VarTypeName(TVarType t);

}  // namespace vcl
