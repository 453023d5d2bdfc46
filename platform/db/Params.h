// Statement parameters: name, data type, kind and value (unassigned, null or a value).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/FieldTypes.h"
#include "platform/sys/Variant.h"

namespace vcl {

class TParam {
public:
    TParam() = default;
    TParam(std::string name, TFieldType type = ftUnknown, TParamType kind = ptUnknown)
        : Name(std::move(name)), DataType(type), ParamType(kind) {}

    std::string Name;
    TFieldType DataType = ftUnknown;
    TParamType ParamType = ptUnknown;

    const Variant& Value() const { return FValue; }
    // Sets the value; the data type is taken from it when none is set yet.
    void SetValue(const Variant& v);
    // Unassigned (never set, or cleared) and null both count as null here.
    bool IsNull() const { return FValue.IsClear(); }
    // Back to "no value" (unassigned); the data type stays.
    void Clear() { FValue = Variant(); }

    // Typed setters: each sets the data type as the class library's do.
    void SetAsString(std::string v) { DataType = ftString; FValue = Variant(std::move(v)); }
    void SetAsInteger(int v) { DataType = ftInteger; FValue = Variant(v); }
    void SetAsSmallInt(int v) { DataType = ftSmallint; FValue = Variant(v); }
    void SetAsLargeInt(int64_t v) { DataType = ftLargeint; FValue = Variant(v); }
    void SetAsFloat(double v) { DataType = ftFloat; FValue = Variant(v); }
    void SetAsCurrency(double v) { DataType = ftCurrency; FValue = Variant::Currency(v); }
    void SetAsBoolean(bool v) { DataType = ftBoolean; FValue = Variant(v); }
    void SetAsDate(TDateTime v) { DataType = ftDate; FValue = Variant::FromDateTime(v); }
    void SetAsTime(TDateTime v) { DataType = ftTime; FValue = Variant::FromDateTime(v); }
    void SetAsDateTime(TDateTime v) { DataType = ftDateTime; FValue = Variant::FromDateTime(v); }
    void SetNull() { FValue = Variant::Null(); }

    std::string AsString() const { return VarToStr(FValue); }
    int AsInteger() const { return FValue.IsClear() ? 0 : FValue.AsInteger(); }
    double AsFloat() const { return FValue.IsClear() ? 0 : FValue.AsFloat(); }
    TDateTime AsDateTime() const { return AsFloat(); }
    bool AsBoolean() const { return FValue.IsClear() ? false : FValue.AsBoolean(); }

    // Name, type, kind and value of another parameter.
    void Assign(const TParam& o);

private:
    Variant FValue;
};

class TParams {
public:
    TParams() = default;
    TParams(const TParams& o) { Assign(o); }
    TParams& operator=(const TParams& o) {
        Assign(o);
        return *this;
    }

    int Count() const { return static_cast<int>(FItems.size()); }
    TParam& Items(int i);
    const TParam& Items(int i) const;
    TParam& operator[](int i) { return Items(i); }
    const TParam& operator[](int i) const { return Items(i); }

    TParam& CreateParam(TFieldType type, std::string name, TParamType kind);
    void Clear() { FItems.clear(); }
    void Assign(const TParams& o);

    // First entry of that name, without regard to ASCII case; nullptr when none.
    TParam* FindParam(std::string_view name);
    const TParam* FindParam(std::string_view name) const;
    // EDatabaseError "Parameter 'x' not found" when none.
    TParam& ParamByName(std::string_view name);
    const TParam& ParamByName(std::string_view name) const;

    // One entry per marker of the statement, in order of appearance (a name used twice gives two
    // entries), each without type or value. Returns the number of markers.
    int ParseSQL(std::string_view sql, bool doCreate = true);

private:
    std::vector<std::unique_ptr<TParam>> FItems;
};

// The marker names of a statement: ":" then a name that runs up to a blank, CR, LF, ",", ";",
// ")" or the end; text in single, double or back quotes is skipped; "::" is no marker.
std::vector<std::string> ParseParamNames(std::string_view sql);

}  // namespace vcl
