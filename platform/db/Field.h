// Fields of a dataset: the description of one column (name, type, labels and formats) and the
// typed access to its value in the current record or in any record of the dataset's view.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/FieldTypes.h"
#include "platform/sys/SysUtils.h"
#include "platform/sys/Variant.h"

namespace vcl {

class TDataSet;
class TPacketColumn;

enum TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };

class TField {
public:
    TField(TDataSet* dataSet, std::string name, TFieldType type, int size = 0);
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    TDataSet* DataSet() const { return FDataSet; }

    const std::string& FieldName() const { return FFieldName; }
    TFieldType DataType() const { return FDataType; }
    // Characters of a text field, bytes of a byte string, decimals of a fixed-point number.
    int Size() const { return FSize; }
    int Precision() const { return FPrecision; }
    void SetPrecision(int v) { FPrecision = v; }

    // The column title; the field name until one is set.
    const std::string& DisplayLabel() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
    void SetDisplayLabel(std::string v) { FDisplayLabel = std::move(v); }
    // A FormatFloat pattern for numbers ("#,###,###,##0.00"), a FormatDateTime pattern for dates.
    const std::string& DisplayFormat() const { return FDisplayFormat; }
    void SetDisplayFormat(std::string v) { FDisplayFormat = std::move(v); }
    // Characters; by default from the size (text) or a width that fits the type.
    int DisplayWidth() const;
    void SetDisplayWidth(int v) { FDisplayWidth = v; }
    bool Visible() const { return FVisible; }
    void SetVisible(bool v) { FVisible = v; }
    bool Required() const { return FRequired; }
    void SetRequired(bool v) { FRequired = v; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool v) { FReadOnly = v; }
    // Numbers right, the rest left, unless set.
    TAlignment Alignment() const;
    void SetAlignment(TAlignment a) { FAlignment = a; FAlignmentSet = true; }

    // Position in the dataset's field list (0-based); setting it moves the field.
    int Index() const;
    void SetIndex(int i);
    // 1-based column of the dataset's rows the field reads; 0 while unbound.
    int FieldNo() const { return FColumn + 1; }
    // Memo, blob and other kinds that can't be compared or indexed.
    bool IsBlob() const;

    // --- the current record --------------------------------------------------------------
    bool IsNull() const;
    Variant Value() const;       // Null for a null value
    std::string AsString() const;  // "" for null
    int AsInteger() const;         // 0 for null
    int64_t AsLargeInt() const;
    double AsFloat() const;
    TDateTime AsDateTime() const;
    bool AsBoolean() const;
    std::string DisplayText() const;
    // The text an editor starts from (no display format).
    std::string Text() const { return AsString(); }

    // --- any record of the view, by 1-based record number, without moving the cursor ---------
    bool IsNullAt(int recNo) const;
    Variant ValueAt(int recNo) const;
    std::string AsStringAt(int recNo) const;
    std::string DisplayTextAt(int recNo) const;

    // --- changing the value (the dataset must be in edit or insert state) -------------------
    void SetValue(const Variant& v);
    void SetAsString(const std::string& v);
    void SetAsInteger(int v);
    void SetAsLargeInt(int64_t v);
    void SetAsFloat(double v);
    void SetAsDateTime(TDateTime v);
    void SetAsBoolean(bool v);
    void Clear();  // null

private:
    friend class TDataSet;
    friend class TFields;

    // Physical row of the record that is read: -1 when there is none.
    long CurrentRow() const;
    long RowAt(int recNo) const;
    bool CellNull(long row) const;
    Variant CellValue(long row) const;
    std::string CellAsString(long row) const;
    std::string CellDisplayText(long row) const;
    std::string FormatValue(const Variant& v, bool display) const;
    // May raise for a value that doesn't fit the type (a text in a boolean field).
    std::string FormatStrict(const Variant& v, bool display) const;
    void CheckWritable() const;

    TDataSet* FDataSet;
    std::string FFieldName;
    TFieldType FDataType;
    int FSize;
    int FPrecision = 0;
    std::string FDisplayLabel;
    std::string FDisplayFormat;
    int FDisplayWidth = 0;
    bool FVisible = true;
    bool FRequired = false;
    bool FReadOnly = false;
    bool FAlignmentSet = false;
    TAlignment FAlignment = taLeftJustify;
    // Declared before opening (kept across reopen) rather than created from the data.
    bool FPersistent = false;
    int FColumn = -1;  // column of the dataset's rows; -1 unbound
};

class TFields {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    TField& Fields(int i) const;  // EListError outside the list
    TField& operator[](int i) const { return Fields(i); }
    // Without regard to ASCII case; nullptr when none.
    TField* FindField(std::string_view name) const;
    // EDatabaseError "Field 'X' not found".
    TField& FieldByName(std::string_view name) const;
    int IndexOf(const TField* f) const;

private:
    friend class TDataSet;
    friend class TField;

    TField& Add(std::unique_ptr<TField> f);
    void Clear() { FItems.clear(); }
    void Move(int from, int to);

    std::vector<std::unique_ptr<TField>> FItems;
};

}  // namespace vcl
