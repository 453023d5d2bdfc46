// A data packet held in memory: field descriptions and rows, stored by column so that 300,000
// rows of a table cost little more than their bytes. This is what a Firebird SELECT hands to a
// client dataset, what the XML and binary packet codecs read and write, and what the client
// dataset keeps as its rows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/db/FieldTypes.h"
#include "platform/sys/Variant.h"

namespace vcl {

struct TPacketField {
    std::string Name;
    TFieldType DataType = ftUnknown;
    int Size = 0;       // characters of a text field, bytes of a byte string
    int Precision = 0;  // digits of a fixed-point number
    int Scale = 0;      // decimals of a fixed-point number
    bool Required = false;
    bool ReadOnly = false;
};

class TPacketColumn {
public:
    explicit TPacketColumn(TStorageKind kind = TStorageKind::Text) : FKind(kind) {}
    TStorageKind Kind() const { return FKind; }

    size_t Count() const { return FNull.size(); }
    bool IsNull(size_t row) const { return FNull[row] != 0; }
    int64_t Int(size_t row) const { return FInts[row]; }
    double Float(size_t row) const { return FFloats[row]; }
    std::string_view Text(size_t row) const {
        return std::string_view(FArena).substr(FOffs[row], FOffs[row + 1] - FOffs[row]);
    }

    void AppendNull();
    void AppendInt(int64_t v);
    void AppendFloat(double v);
    void AppendText(std::string_view v);
    // Converts v to the column's kind; null and unassigned append a null.
    void AppendValue(const Variant& v);

    // Overwrites one cell.
    void SetNull(size_t row);
    void SetInt(size_t row, int64_t v);
    void SetFloat(size_t row, double v);
    void SetText(size_t row, std::string_view v);
    void EraseRow(size_t row);

    void Reserve(size_t rows, size_t textBytes = 0);
    // Gives back what growing by appends reserved beyond the cells.
    void ShrinkToFit();
    size_t MemoryBytes() const;

private:
    void AppendSlot(bool null);

    TStorageKind FKind;
    std::vector<uint8_t> FNull;
    std::vector<int64_t> FInts;
    std::vector<double> FFloats;
    // Text: cell i spans FArena[FOffs[i] .. FOffs[i+1]); FOffs has Count()+1 entries once a
    // row exists.
    std::vector<uint32_t> FOffs;
    std::string FArena;

    friend class TDataPacket;
};

class TDataPacket {
public:
    std::vector<TPacketField> Fields;
    // Packet-level properties (the XML form's PARAMS attributes): name and value text.
    std::vector<std::pair<std::string, std::string>> Properties;

    // Adds a field and its column; only before rows exist.
    int AddField(const TPacketField& f);
    int FieldCount() const { return static_cast<int>(Fields.size()); }
    // Index of the field of that name, without regard to ASCII case; -1 when none.
    int FindField(std::string_view name) const;

    size_t RowCount() const { return FColumns.empty() ? FRowsWithoutColumns : FColumns[0].Count(); }
    TPacketColumn& Column(int i) { return FColumns[static_cast<size_t>(i)]; }
    const TPacketColumn& Column(int i) const { return FColumns[static_cast<size_t>(i)]; }

    // Cell as a Variant of the field's kind (Null for a null cell).
    Variant Value(size_t row, int col) const;
    // Appends one row from values in field order (missing values are null).
    void AppendRow(const std::vector<Variant>& values);
    void EraseRow(size_t row);
    void Clear();  // fields, properties and rows
    // The rows only: fields and properties stay, the columns keep their memory for the next rows.
    void ClearRows();

    void ShrinkToFit();
    size_t MemoryBytes() const;

private:
    std::vector<TPacketColumn> FColumns;
    size_t FRowsWithoutColumns = 0;
};

}  // namespace vcl
