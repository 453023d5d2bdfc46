/*
 * Converts a tagged value to text, integer, floating point or boolean, and compares two such
 * values. Each conversion switches on FType and reads the one field that kind uses: FInt for
 * Boolean and Integer, FFloat for Float, Currency and DateTime, FStr for String. An Empty value
 * gives a neutral result, while Null and text that does not parse end in CastError, which throws.
 * VarToStr tests for null first, so it yields an empty string where AsString would throw.
 */
#include "platform/sys/Variant.h"

#include <cmath>

namespace vcl {

const char* VarTypeName(TVarType t) {
    switch (t) {
        case TVarType::Empty: return "Empty";
        case TVarType::Null: return "Null";
        case TVarType::Boolean: return "Boolean";
        case TVarType::Integer: return "Int64";
        case TVarType::Float: return "Double";
        case TVarType::Currency: return "Currency";
        case TVarType::DateTime: return "Date";
        case TVarType::String: return "String";
    }
    return "Unknown";
}

// Declared [[noreturn]], so a case that ends in this call needs no break: control cannot run on
// into the next case.
void Variant::CastError(const char* to) const {
    throw EVariantError(std::string("Could not convert variant of type (") + VarTypeName(FType) +
                        ") into type (" + to + ")");
}

std::string Variant::AsString() const {
    switch (FType) {
        case TVarType::Empty: return "";
        case TVarType::Null: CastError("String");
        case TVarType::Boolean: return FInt ? "True" : "False";
        case TVarType::Integer: return IntToStr(FInt);
        case TVarType::Float:
        case TVarType::Currency: return FloatToStr(FFloat);
        case TVarType::DateTime: {
            // floor keeps the fraction in 0 to 1 for negative values too. 2.0 has no fraction and
            // prints as a date, 0.25 has no whole day and prints as a time, 2.25 prints both.
            // Exactly 0 prints as a date, because the fraction is tested first.
            double frac = FFloat - std::floor(FFloat);
            if (frac == 0) return DateToStr(FFloat);
            if (std::floor(FFloat) == 0) return TimeToStr(FFloat);
            return DateTimeToStr(FFloat);
        }
        case TVarType::String: return FStr;
    }
    return "";
}

namespace {

// Outside it (or NaN) the conversion to int64_t is undefined; such a value is a conversion error.
bool InInt64Range(double r) { return r >= -9223372036854775808.0 && r < 9223372036854775808.0; }

}  // namespace

int64_t Variant::AsInt64() const {
    switch (FType) {
        case TVarType::Empty: return 0;
        case TVarType::Null: CastError("Int64");
        case TVarType::Boolean:
        case TVarType::Integer: return FInt;
        case TVarType::Float:
        case TVarType::Currency:
        case TVarType::DateTime: {
            // In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5
            // gives 4. The range test must see the rounded value and come before the cast.
            double r = std::nearbyint(FFloat);
            if (!InInt64Range(r)) CastError("Int64");
            return static_cast<int64_t>(r);
        }
        case TVarType::String: {
            int64_t v;
            // The integer parse goes first because a double holds whole numbers exactly only up to
            // 2^53; longer ones would lose digits on the way through TryStrToFloat.
            if (TryStrToInt64(FStr, v)) return v;
            double d;
            if (TryStrToFloat(FStr, d) && InInt64Range(std::nearbyint(d)))
                return static_cast<int64_t>(std::nearbyint(d));
            CastError("Int64");
        }
    }
    return 0;
}

double Variant::AsFloat() const {
    switch (FType) {
        case TVarType::Empty: return 0;
        case TVarType::Null: CastError("Double");
        case TVarType::Boolean:
        case TVarType::Integer: return static_cast<double>(FInt);
        case TVarType::Float:
        case TVarType::Currency:
        case TVarType::DateTime: return FFloat;
        case TVarType::String: {
            double d;
            if (TryStrToFloat(FStr, d)) return d;
            CastError("Double");
        }
    }
    return 0;
}

bool Variant::AsBoolean() const {
    switch (FType) {
        case TVarType::Empty: return false;
        case TVarType::Null: CastError("Boolean");
        case TVarType::Boolean:
        case TVarType::Integer: return FInt != 0;
        case TVarType::Float:
        case TVarType::Currency:
        case TVarType::DateTime: return FFloat != 0;
        case TVarType::String:
            if (SameText(FStr, "True")) return true;
            if (SameText(FStr, "False")) return false;
            {
                int64_t v;
                if (TryStrToInt64(FStr, v)) return v != 0;
            }
            CastError("Boolean");
    }
    return false;
}

bool Variant::operator==(const Variant& o) const {
    // No conversion takes place between kinds: Integer 1 differs from Float 1.0, and Empty differs
    // from Null. Two nulls are equal here, unlike in SQL.
    if (FType != o.FType) return false;
    switch (FType) {
        case TVarType::Empty:
        case TVarType::Null: return true;
        case TVarType::Boolean:
        case TVarType::Integer: return FInt == o.FInt;
        case TVarType::Float:
        case TVarType::Currency:
        case TVarType::DateTime: return FFloat == o.FFloat;
        case TVarType::String: return FStr == o.FStr;
    }
    return false;
}

std::string VarToStr(const Variant& v) { return v.IsNull() ? std::string() : v.AsString(); }

}  // namespace vcl
