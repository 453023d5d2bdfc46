/*
 * Keeps a statement's parameters in order and finds their markers in the SQL text. ParseSQL gets
 * the names from ParseParamNames and adds an untyped entry for each, whose type is then settled by
 * the first typed value it receives. Lookup by name goes through FindParam and returns the first
 * match, so when a name occurs twice the later entry is reached only by index.
 */
#include "platform/db/Params.h"

namespace vcl {

void TParam::SetValue(const Variant& v) {
    FValue = v;
    // A type once set is kept: an integer followed by a string leaves ftInteger. A null value
    // falls to the default case, so the type stays open for a later value.
    if (DataType != ftUnknown) return;
    switch (v.VarType()) {
        case TVarType::Boolean: DataType = ftBoolean; break;
        case TVarType::Integer: DataType = ftInteger; break;
        case TVarType::Float: DataType = ftFloat; break;
        case TVarType::Currency: DataType = ftCurrency; break;
        case TVarType::DateTime: DataType = ftDateTime; break;
        case TVarType::String: DataType = ftString; break;
        default: break;
    }
}

void TParam::Assign(const TParam& o) {
    Name = o.Name;
    DataType = o.DataType;
    ParamType = o.ParamType;
    FValue = o.FValue;
}

TParam& TParams::Items(int i) {
    if (i < 0 || i >= Count()) throw EListError(Format("List index out of bounds (%d)", i));
    return *FItems[static_cast<size_t>(i)];
}
const TParam& TParams::Items(int i) const {
    if (i < 0 || i >= Count()) throw EListError(Format("List index out of bounds (%d)", i));
    return *FItems[static_cast<size_t>(i)];
}

TParam& TParams::CreateParam(TFieldType type, std::string name, TParamType kind) {
    // Each parameter has its own allocation, so the returned reference survives further additions
    // and ends only with Clear or Assign.
    FItems.push_back(std::make_unique<TParam>(std::move(name), type, kind));
    return *FItems.back();
}

void TParams::Assign(const TParams& o) {
    // Without this test, self-assignment would clear the very list it is about to copy.
    if (&o == this) return;
    FItems.clear();
    for (const auto& p : o.FItems) FItems.push_back(std::make_unique<TParam>(*p));
}

TParam* TParams::FindParam(std::string_view name) {
    for (auto& p : FItems)
        if (SameText(p->Name, name)) return p.get();
    return nullptr;
}
const TParam* TParams::FindParam(std::string_view name) const {
    for (auto& p : FItems)
        if (SameText(p->Name, name)) return p.get();
    return nullptr;
}

TParam& TParams::ParamByName(std::string_view name) {
    if (TParam* p = FindParam(name)) return *p;
    throw EDatabaseError("Parameter '" + std::string(name) + "' not found");
}
const TParam& TParams::ParamByName(std::string_view name) const {
    if (const TParam* p = FindParam(name)) return *p;
    throw EDatabaseError("Parameter '" + std::string(name) + "' not found");
}

std::vector<std::string> ParseParamNames(std::string_view sql) {
    std::vector<std::string> names;
    size_t i = 0, n = sql.size();
    auto ends = [](char c) {
        return c == ' ' || c == '\r' || c == '\n' || c == ',' || c == ';' || c == ')';
    };
    while (i < n) {
        char c = sql[i];
        if (c == '\'' || c == '"' || c == '`') {
            size_t j = sql.find(c, i + 1);
            // A doubled quote inside a literal needs no special case: 'it''s' is skipped as two
            // adjacent literals. An unclosed quote skips the rest of the text.
            i = j == std::string_view::npos ? n : j + 1;
            continue;
        }
        if (c == ':') {
            // Both colons are stepped over together, otherwise the second in "a::int" would start
            // a marker named "int".
            if (i + 1 < n && sql[i + 1] == ':') {
                i += 2;
                continue;
            }
            size_t j = i + 1;
            while (j < n && !ends(sql[j])) ++j;
            // A colon directly followed by an ending character yields no name, and i still moves
            // past the colon.
            if (j > i + 1) names.emplace_back(sql.substr(i + 1, j - i - 1));
            i = j;
            continue;
        }
        ++i;
    }
    return names;
}

// New entries are added after existing ones; call Clear first to start afresh. With doCreate false
// the markers are only counted.
int TParams::ParseSQL(std::string_view sql, bool doCreate) {
    std::vector<std::string> names = ParseParamNames(sql);
    if (doCreate) {
        for (auto& nm : names) CreateParam(ftUnknown, std::move(nm), ptUnknown);
    }
    return static_cast<int>(names.size());
}

}  // namespace vcl
