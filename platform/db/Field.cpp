/*
 * Reads and writes one column of a dataset through typed accessors, and keeps the ordered list
 * that owns the fields. A read starts at Value, which takes the edit buffer while the dataset is
 * editing and otherwise the stored cell under the cursor, and ends in a conversion or in
 * FormatValue. A write ends in SetValue, which converts to the storage kind of the field's type,
 * fills the field's slot in the edit buffer and sends deFieldChange; the stored row stays as it is
 * until the dataset posts. Record numbers count from 1, view indexes from 0, and CurrentRow and
 * RowAt turn them into physical rows.
 */
#include "platform/db/Field.h"

#include <cmath>

#include "platform/db/DataSet.h"

namespace vcl {

namespace {

bool IsDateKind(TFieldType t) { return t == ftDate || t == ftTime || t == ftDateTime || t == ftTimeStamp; }

bool IsNumericKind(TFieldType t) {
    switch (t) {
        case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint: case ftFloat:
        case ftCurrency: case ftBCD: case ftFMTBcd:
            return true;
        default:
            return false;
    }
}

// Only the first character decides for the listed letters, so "yes" and "T" are true and "no" is
// false. Other text must be an integer: "-1" is true, "0" is false. On a false return v is left
// unset, so callers must test the result before using it.
bool TextToBool(std::string_view s, bool& v) {
    std::string t = Trim(s);
    if (t.empty()) return false;
    switch (t[0]) {
        case 'T': case 't': case 'Y': case 'y': case 'S': case 's': v = true; return true;
        case 'F': case 'f': case 'N': case 'n': v = false; return true;
        default: break;
    }
    int64_t i;
    if (TryStrToInt64(t, i)) {
        v = i != 0;
        return true;
    }
    return false;
}

}  // namespace

TField::TField(TDataSet* dataSet, std::string name, TFieldType type, int size)
    : FDataSet(dataSet), FFieldName(std::move(name)), FDataType(type), FSize(size) {}

int TField::DisplayWidth() const {
    if (FDisplayWidth > 0) return FDisplayWidth;
    switch (FDataType) {
        case ftString: case ftFixedChar: case ftWideString: case ftFixedWideChar:
            return FSize > 0 ? FSize : 20;
        case ftSmallint: return 6;
        case ftInteger: case ftAutoInc: case ftWord: return 11;
        case ftLargeint: return 15;
        case ftBoolean: return 5;
        case ftDate: case ftTime: return 10;
        case ftDateTime: case ftTimeStamp: return 18;
        default: return 10;
    }
}

TAlignment TField::Alignment() const {
    // The separate flag lets an explicitly chosen left alignment win over the right-aligned
    // default of numeric fields.
    if (FAlignmentSet) return FAlignment;
    return IsNumericKind(FDataType) ? taRightJustify : taLeftJustify;
}

int TField::Index() const { return FDataSet ? FDataSet->Fields().IndexOf(this) : -1; }

void TField::SetIndex(int i) {
    if (!FDataSet) return;
    TFields& fs = FDataSet->Fields();
    int from = fs.IndexOf(this);
    if (from < 0) return;
    if (i < 0) i = 0;
    if (i >= fs.Count()) i = fs.Count() - 1;
    if (i == from) return;
    // i is already clipped to the list here, which Move relies on.
    fs.Move(from, i);
    FDataSet->DataEvent(deLayoutChange);
}

bool TField::IsBlob() const {
    switch (FDataType) {
        case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: case ftParadoxOle: case ftDBaseOle:
        case ftTypedBinary: case ftOraBlob: case ftOraClob: case ftWideMemo: case ftCursor: case ftADT:
        case ftArray: case ftReference: case ftDataSet: case ftVariant: case ftInterface:
        case ftIDispatch:
            return true;
        default:
            return false;
    }
}

// --- reading ---------------------------------------------------------------------------------

long TField::CurrentRow() const {
    // Row -1 stands for "no cell": closed dataset, unbound field or empty view. CellNull reports
    // it as null, so readers need no test of their own.
    if (!FDataSet || !FDataSet->Active() || FColumn < 0) return -1;
    int cur = FDataSet->CurrentIndex();
    // The cursor is adjusted by ViewChanged only after the view has changed, so in between it can
    // point past the end.
    if (cur < 0 || cur >= FDataSet->ViewCount()) return -1;
    return FDataSet->ViewRow(cur);
}

long TField::RowAt(int recNo) const {
    if (!FDataSet || !FDataSet->Active() || FColumn < 0) return -1;
    if (recNo < 1 || recNo > FDataSet->ViewCount()) return -1;
    return FDataSet->ViewRow(recNo - 1);
}

bool TField::CellNull(long row) const {
    // Must stay the first test: a field without a dataset gets row -1, and this return comes
    // before FDataSet is dereferenced.
    if (row < 0) return true;
    const TDataPacket* p = FDataSet->Rows();
    // The column accessors index without a range check, so a row or column outside the packet is
    // turned into null here.
    if (!p || FColumn >= p->FieldCount() || static_cast<size_t>(row) >= p->RowCount()) return true;
    return p->Column(FColumn).IsNull(static_cast<size_t>(row));
}

Variant TField::CellValue(long row) const {
    if (CellNull(row)) return Variant::Null();
    const TPacketColumn& c = FDataSet->Rows()->Column(FColumn);
    size_t r = static_cast<size_t>(row);
    // The column's kind picks the accessor, because Int, Float and Text each read a different
    // array. The field's type only refines the result, since a declared field is bound by name
    // alone and its type may not match the column.
    switch (c.Kind()) {
        case TStorageKind::Integer:
            if (FDataType == ftBoolean) return Variant(c.Int(r) != 0);
            return Variant(c.Int(r));
        case TStorageKind::Float:
            if (IsDateKind(FDataType)) return Variant::FromDateTime(c.Float(r));
            if (FDataType == ftCurrency) return Variant::Currency(c.Float(r));
            return Variant(c.Float(r));
        case TStorageKind::Text:
            return Variant(std::string(c.Text(r)));
    }
    return Variant::Null();
}

std::string TField::FormatValue(const Variant& v, bool display) const {
    if (v.IsClear()) return std::string();
    if (display) {
        // Painting never fails: a value that doesn't fit the field's type shows as it is.
        try {
            return FormatStrict(v, true);
        } catch (const Exception&) {
            return VarToStr(v);
        }
    }
    // Conversion errors reach the caller here, which AsString and SetValue's text conversion go
    // through.
    return FormatStrict(v, false);
}

std::string TField::FormatStrict(const Variant& v, bool display) const {
    if (v.IsClear()) return std::string();
    // The const reference keeps the temporary string alive to the end of the method. Without
    // display the format is empty, so the display format never gets into AsString or into stored
    // text.
    const std::string& fmt = display ? FDisplayFormat : std::string();
    switch (FDataType) {
        case ftBoolean:
            return v.AsBoolean() ? "True" : "False";
        case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint:
            if (!fmt.empty()) return FormatFloat(fmt, static_cast<double>(v.AsInt64()));
            return IntToStr(v.AsInt64());
        case ftFloat: case ftCurrency: case ftBCD: case ftFMTBcd:
            if (!fmt.empty()) return FormatFloat(fmt, v.AsFloat());
            return FloatToStr(v.AsFloat());
        case ftDate:
            return fmt.empty() ? DateToStr(v.AsFloat()) : FormatDateTime(fmt, v.AsFloat());
        case ftTime:
            return fmt.empty() ? TimeToStr(v.AsFloat()) : FormatDateTime(fmt, v.AsFloat());
        case ftDateTime: case ftTimeStamp:
            return fmt.empty() ? DateTimeToStr(v.AsFloat()) : FormatDateTime(fmt, v.AsFloat());
        case ftBlob: case ftTypedBinary: case ftOraBlob: case ftBytes: case ftVarBytes:
            // The placeholder is for display only; AsString returns the content itself.
            return display ? "(BLOB)" : v.AsString();
        case ftGraphic:
            return display ? "(GRAPHIC)" : v.AsString();
        default:
            return v.AsString();
    }
}

std::string TField::CellAsString(long row) const { return FormatValue(CellValue(row), false); }
std::string TField::CellDisplayText(long row) const { return FormatValue(CellValue(row), true); }

namespace {
// The edit buffer of the current record, when the dataset is editing.
}

bool TField::IsNull() const { return Value().IsClear(); }

Variant TField::Value() const {
    // While inserting, a field reads null until it is set, even though the cursor still stands on
    // an older record.
    if (FDataSet && FDataSet->Editing()) {
        int i = Index();
        if (i >= 0 && static_cast<size_t>(i) < FDataSet->FEditBuffer.size())
            return FDataSet->FEditBuffer[static_cast<size_t>(i)];
    }
    return CellValue(CurrentRow());
}

std::string TField::AsString() const { return FormatValue(Value(), false); }
std::string TField::DisplayText() const { return FormatValue(Value(), true); }

int64_t TField::AsLargeInt() const {
    Variant v = Value();
    // Null reads as 0, as it does in AsFloat and AsDateTime, and as false in AsBoolean; a caller
    // who must tell null from zero asks IsNull.
    if (v.IsClear()) return 0;
    switch (v.VarType()) {
        case TVarType::Float: case TVarType::Currency: case TVarType::DateTime:
            // Rounds to nearest with halves away from zero: 2.5 gives 3 and -2.5 gives -3.
            return static_cast<int64_t>(std::llround(v.AsFloat()));
        case TVarType::String: return StrToInt64(Trim(v.AsString()));
        default: return v.AsInt64();
    }
}

int TField::AsInteger() const { return static_cast<int>(AsLargeInt()); }

double TField::AsFloat() const {
    Variant v = Value();
    if (v.IsClear()) return 0;
    if (v.VarType() == TVarType::String) return StrToFloat(Trim(v.AsString()));
    return v.AsFloat();
}

TDateTime TField::AsDateTime() const {
    Variant v = Value();
    if (v.IsClear()) return 0;
    if (v.VarType() == TVarType::String) return StrToDate(Trim(v.AsString()));
    return v.AsFloat();
}

bool TField::AsBoolean() const {
    Variant v = Value();
    if (v.IsClear()) return false;
    if (v.VarType() == TVarType::String) {
        bool b;
        if (!TextToBool(v.AsString(), b))
            throw EConvertError("'" + v.AsString() + "' is not a valid boolean value");
        return b;
    }
    // Tested without rounding, so 0.4 is true here although AsInteger gives 0 for it.
    return v.AsFloat() != 0;
}

bool TField::IsNullAt(int recNo) const { return CellNull(RowAt(recNo)); }

Variant TField::ValueAt(int recNo) const {
    // The record being edited shows its unposted values: with the cursor at view index 2, recNo 3
    // is read from the buffer. Insert state is left out because the cursor's record is then not
    // the one being entered.
    if (FDataSet && FDataSet->State() == dsEdit && recNo == FDataSet->CurrentIndex() + 1) return Value();
    return CellValue(RowAt(recNo));
}

std::string TField::AsStringAt(int recNo) const { return FormatValue(ValueAt(recNo), false); }
std::string TField::DisplayTextAt(int recNo) const { return FormatValue(ValueAt(recNo), true); }

// --- writing ---------------------------------------------------------------------------------

void TField::CheckWritable() const {
    // The order decides which message a caller sees when several conditions fail. Once all tests
    // pass, SetValue can count on a dataset and a filled edit buffer.
    if (!FDataSet || !FDataSet->Active()) throw EDatabaseError("Cannot perform this operation on a closed dataset");
    if (!FDataSet->CanModify()) FDataSet->RaiseReadOnly();
    if (!FDataSet->Editing()) throw EDatabaseError("Dataset not in edit or insert mode");
    if (FReadOnly) throw EDatabaseError("Field '" + FFieldName + "' cannot be modified");
}

void TField::SetValue(const Variant& v) {
    CheckWritable();
    // Converted into a local first, so text that can't be converted throws with the buffer
    // unchanged and no event sent.
    Variant stored;
    if (!v.IsClear()) {
        switch (StorageKindOf(FDataType)) {
            case TStorageKind::Integer:
                if (FDataType == ftBoolean) {
                    bool b;
                    if (v.VarType() == TVarType::String) {
                        if (!TextToBool(v.AsString(), b))
                            throw EConvertError("'" + v.AsString() + "' is not a valid boolean value");
                    } else {
                        b = v.AsFloat() != 0;
                    }
                    stored = Variant(b);
                } else if (v.VarType() == TVarType::String) {
                    stored = Variant(StrToInt64(Trim(v.AsString())));
                } else if (v.VarType() == TVarType::Float || v.VarType() == TVarType::Currency) {
                    // Rounded like AsLargeInt, so writing 2.5 to an integer field stores 3.
                    stored = Variant(static_cast<int64_t>(std::llround(v.AsFloat())));
                } else {
                    stored = Variant(v.AsInt64());
                }
                break;
            case TStorageKind::Float: {
                double d;
                if (v.VarType() == TVarType::String) {
                    std::string s = Trim(v.AsString());
                    // Date kinds need a date parser for text, while a number is taken as the date
                    // value itself.
                    d = IsDateKind(FDataType) ? StrToDate(s) : StrToFloat(s);
                } else {
                    d = v.AsFloat();
                }
                if (IsDateKind(FDataType)) stored = Variant::FromDateTime(d);
                else if (FDataType == ftCurrency) stored = Variant::Currency(d);
                else stored = Variant(d);
                break;
            }
            case TStorageKind::Text: {
                // Other kinds of value become text without the display format.
                std::string s = v.VarType() == TVarType::String ? v.AsString() : FormatValue(v, false);
                // Text too long for these two types is cut without an error, counted in chars of
                // the std::string: with FSize 5, "ABCDEFG" is stored as "ABCDE". Other text types
                // keep their full length.
                if (FSize > 0 && !IsBlob() && (FDataType == ftString || FDataType == ftFixedChar) &&
                    s.size() > static_cast<size_t>(FSize))
                    s.resize(static_cast<size_t>(FSize));
                stored = Variant(std::move(s));
                break;
            }
        }
    } else {
        // Null is accepted even for a required field; Post is where that is refused.
        stored = Variant::Null();
    }
    int i = Index();
    FDataSet->FEditBuffer[static_cast<size_t>(i)] = std::move(stored);
    FDataSet->DataEvent(deFieldChange, this);
}

void TField::SetAsString(const std::string& v) { SetValue(Variant(v)); }
void TField::SetAsInteger(int v) { SetValue(Variant(v)); }
void TField::SetAsLargeInt(int64_t v) { SetValue(Variant(v)); }
void TField::SetAsFloat(double v) { SetValue(Variant(v)); }
// FromDateTime marks the value as a date, which a plain double would not be.
void TField::SetAsDateTime(TDateTime v) { SetValue(Variant::FromDateTime(v)); }
void TField::SetAsBoolean(bool v) { SetValue(Variant(v)); }
void TField::Clear() { SetValue(Variant::Null()); }

// --- TFields ---------------------------------------------------------------------------------

TField& TFields::Fields(int i) const {
    if (i < 0 || i >= Count()) throw EListError(Format("List index out of bounds (%d)", i));
    return *FItems[static_cast<size_t>(i)];
}

TField* TFields::FindField(std::string_view name) const {
    // Returns the first match in list order, or nullptr; FieldByName raises instead. The list
    // keeps ownership either way.
    for (const auto& f : FItems)
        if (SameText(f->FieldName(), name)) return f.get();
    return nullptr;
}

TField& TFields::FieldByName(std::string_view name) const {
    TField* f = FindField(name);
    if (!f) throw EDatabaseError("Field '" + std::string(name) + "' not found");
    return *f;
}

int TFields::IndexOf(const TField* f) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].get() == f) return static_cast<int>(i);
    return -1;
}

TField& TFields::Add(std::unique_ptr<TField> f) {
    FItems.push_back(std::move(f));
    // The reference stays valid while the list grows or is reordered, because the vector holds
    // pointers and the field itself doesn't move.
    return *FItems.back();
}

void TFields::Move(int from, int to) {
    auto f = std::move(FItems[static_cast<size_t>(from)]);
    // Erasing first makes "to" the final position: in A B C D, Move(0, 2) leaves B C D, then
    // inserts at 2 and gives B C A D. Both indexes must be in range.
    FItems.erase(FItems.begin() + from);
    FItems.insert(FItems.begin() + to, std::move(f));
}

}  // namespace vcl
