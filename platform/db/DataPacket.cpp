/*
 * Stores the rows of a data packet column by column and reads them back as variants. Each column
 * keeps null flags beside one value store, chosen by its storage kind: integers, floats, or text
 * packed into a single arena with offsets. Values of another type are converted on the way in, so
 * a column holds just its own kind. The packet keeps its field list and columns in step, and a row
 * number means the same slot in each column, so rows are appended and erased across all columns
 * together.
 */
#include "platform/db/DataPacket.h"

#include <cmath>

namespace vcl {

// The table is indexed by the enum's numeric value, so its order must follow TFieldType. A value
// past the end gives "Unknown".
const char* FieldTypeName(TFieldType t) {
    static const char* names[] = {
        "Unknown", "String", "Smallint", "Integer", "Word", "Boolean", "Float", "Currency", "BCD",
        "Date", "Time", "DateTime", "Bytes", "VarBytes", "AutoInc", "Blob", "Memo", "Graphic",
        "FmtMemo", "ParadoxOle", "DBaseOle", "TypedBinary", "Cursor", "FixedChar", "WideString",
        "Largeint", "ADT", "Array", "Reference", "DataSet", "OraBlob", "OraClob", "Variant",
        "Interface", "IDispatch", "Guid", "TimeStamp", "FMTBcd", "FixedWideChar", "WideMemo"};
    size_t i = static_cast<size_t>(t);
    return i < sizeof names / sizeof names[0] ? names[i] : "Unknown";
}

// A null still takes a slot in the value store, so that one row number indexes both the flags and
// the values. In a text column the slot is an empty cell, made by repeating the arena's end as the
// next offset.
void TPacketColumn::AppendSlot(bool null) {
    FNull.push_back(null ? 1 : 0);
    switch (FKind) {
        case TStorageKind::Integer: FInts.push_back(0); break;
        case TStorageKind::Float: FFloats.push_back(0); break;
        case TStorageKind::Text:
            if (FOffs.empty()) FOffs.push_back(0);
            FOffs.push_back(static_cast<uint32_t>(FArena.size()));
            break;
    }
}

void TPacketColumn::AppendNull() { AppendSlot(true); }

void TPacketColumn::AppendInt(int64_t v) {
    if (FKind == TStorageKind::Integer) {
        FNull.push_back(0);
        FInts.push_back(v);
    } else if (FKind == TStorageKind::Float) {
        AppendFloat(static_cast<double>(v));
    } else {
        AppendText(std::to_string(v));
    }
}

void TPacketColumn::AppendFloat(double v) {
    if (FKind == TStorageKind::Float) {
        FNull.push_back(0);
        FFloats.push_back(v);
    } else if (FKind == TStorageKind::Integer) {
        // nearbyint follows the current rounding mode; under the default one halves go to the even
        // neighbour, so 2.5 is stored as 2 and 3.5 as 4.
        AppendInt(static_cast<int64_t>(std::nearbyint(v)));
    } else {
        AppendText(FloatToStr(v));
    }
}

void TPacketColumn::AppendText(std::string_view v) {
    if (FKind != TStorageKind::Text) {
        // The variant does the parsing. AppendValue then goes on to AppendInt or AppendFloat, so
        // this can't come back here.
        AppendValue(Variant(std::string(v)));
        return;
    }
    // The leading 0 makes n cells have n + 1 offsets: cell i runs from FOffs[i] up to FOffs[i +
    // 1].
    if (FOffs.empty()) FOffs.push_back(0);
    FNull.push_back(0);
    FArena.append(v);
    FOffs.push_back(static_cast<uint32_t>(FArena.size()));
}

void TPacketColumn::AppendValue(const Variant& v) {
    if (v.IsClear()) {
        AppendNull();
        return;
    }
    switch (FKind) {
        case TStorageKind::Integer: AppendInt(v.AsInt64()); break;
        case TStorageKind::Float: AppendFloat(v.AsFloat()); break;
        case TStorageKind::Text: AppendText(v.AsString()); break;
    }
}

// Only the flag changes; the old value stays in its slot until a setter overwrites it and clears
// the flag.
void TPacketColumn::SetNull(size_t row) { FNull[row] = 1; }

void TPacketColumn::SetInt(size_t row, int64_t v) {
    if (FKind == TStorageKind::Integer) {
        FNull[row] = 0;
        FInts[row] = v;
    } else if (FKind == TStorageKind::Float) {
        SetFloat(row, static_cast<double>(v));
    } else {
        SetText(row, std::to_string(v));
    }
}

void TPacketColumn::SetFloat(size_t row, double v) {
    if (FKind == TStorageKind::Float) {
        FNull[row] = 0;
        FFloats[row] = v;
    } else if (FKind == TStorageKind::Integer) {
        SetInt(row, static_cast<int64_t>(std::nearbyint(v)));
    } else {
        SetText(row, FloatToStr(v));
    }
}

void TPacketColumn::SetText(size_t row, std::string_view v) {
    if (FKind != TStorageKind::Text) {
        Variant val{std::string(v)};
        if (FKind == TStorageKind::Integer) SetInt(row, val.AsInt64());
        else SetFloat(row, val.AsFloat());
        return;
    }
    // Cells are kept contiguous: rewrite the arena (edits are rare; rows are read far more).
    std::string arena;
    arena.reserve(FArena.size() + v.size());
    std::vector<uint32_t> offs(FOffs.size());
    offs[0] = 0;
    // With cells "ab" and "cde" (offsets 0, 2, 5), setting row 0 to "x" gives the arena "xcde" and
    // offsets 0, 1, 4. The old arena is untouched until the swap, so v may be a view into it.
    for (size_t i = 0; i < Count(); ++i) {
        if (i == row) arena.append(v);
        else arena.append(Text(i));
        offs[i + 1] = static_cast<uint32_t>(arena.size());
    }
    FArena.swap(arena);
    FOffs.swap(offs);
    FNull[row] = 0;
}

void TPacketColumn::EraseRow(size_t row) {
    FNull.erase(FNull.begin() + static_cast<long>(row));
    switch (FKind) {
        case TStorageKind::Integer: FInts.erase(FInts.begin() + static_cast<long>(row)); break;
        case TStorageKind::Float: FFloats.erase(FFloats.begin() + static_cast<long>(row)); break;
        case TStorageKind::Text: {
            uint32_t len = FOffs[row + 1] - FOffs[row];
            FArena.erase(FOffs[row], len);
            // Drops the erased cell's end offset, then moves the later ones back by its length.
            // Erasing row 1 of "ab", "cde", "f" turns offsets 0, 2, 5, 6 into 0, 2, 6 and then 0,
            // 2, 3.
            FOffs.erase(FOffs.begin() + static_cast<long>(row) + 1);
            for (size_t i = row + 1; i < FOffs.size(); ++i) FOffs[i] -= len;
            break;
        }
    }
}

void TPacketColumn::Reserve(size_t rows, size_t textBytes) {
    FNull.reserve(rows);
    switch (FKind) {
        case TStorageKind::Integer: FInts.reserve(rows); break;
        case TStorageKind::Float: FFloats.reserve(rows); break;
        case TStorageKind::Text:
            FOffs.reserve(rows + 1);
            FArena.reserve(textBytes);
            break;
    }
}

void TPacketColumn::ShrinkToFit() {
    FNull.shrink_to_fit();
    FInts.shrink_to_fit();
    FFloats.shrink_to_fit();
    FOffs.shrink_to_fit();
    FArena.shrink_to_fit();
}

// Counts capacity, not size, so reserved but unused room is included until ShrinkToFit.
size_t TPacketColumn::MemoryBytes() const {
    return FNull.capacity() + FInts.capacity() * sizeof(int64_t) +
           FFloats.capacity() * sizeof(double) + FOffs.capacity() * sizeof(uint32_t) + FArena.capacity();
}

// The returned index serves both Fields and FColumns. The new column starts without slots, so
// fields belong before the first row.
int TDataPacket::AddField(const TPacketField& f) {
    Fields.push_back(f);
    FColumns.emplace_back(StorageKindOf(f.DataType));
    return static_cast<int>(Fields.size()) - 1;
}

int TDataPacket::FindField(std::string_view name) const {
    for (size_t i = 0; i < Fields.size(); ++i)
        if (SameText(Fields[i].Name, name)) return static_cast<int>(i);
    return -1;
}

Variant TDataPacket::Value(size_t row, int col) const {
    const TPacketColumn& c = Column(col);
    // Nulls must be caught first, since the slot beneath holds a filler or an outdated value.
    if (c.IsNull(row)) return Variant::Null();
    TFieldType t = Fields[static_cast<size_t>(col)].DataType;
    switch (c.Kind()) {
        case TStorageKind::Integer:
            if (t == ftBoolean) return Variant(c.Int(row) != 0);
            return Variant(c.Int(row));
        case TStorageKind::Float:
            if (t == ftDate || t == ftTime || t == ftDateTime || t == ftTimeStamp)
                return Variant::FromDateTime(c.Float(row));
            if (t == ftCurrency) return Variant::Currency(c.Float(row));
            return Variant(c.Float(row));
        case TStorageKind::Text: return Variant(std::string(c.Text(row)));
    }
    return Variant();
}

// Missing trailing values become null and surplus ones are ignored, so each column grows by one
// slot. Without columns there is nothing to hold a row, so a counter stands in for it.
void TDataPacket::AppendRow(const std::vector<Variant>& values) {
    if (FColumns.empty()) {
        ++FRowsWithoutColumns;
        return;
    }
    for (size_t i = 0; i < FColumns.size(); ++i)
        FColumns[i].AppendValue(i < values.size() ? values[i] : Variant::Null());
}

void TDataPacket::EraseRow(size_t row) {
    if (FColumns.empty()) {
        if (FRowsWithoutColumns) --FRowsWithoutColumns;
        return;
    }
    for (auto& c : FColumns) c.EraseRow(row);
}

void TDataPacket::Clear() {
    Fields.clear();
    Properties.clear();
    FColumns.clear();
    FRowsWithoutColumns = 0;
}

// Keeps the fields and the column kinds, so rows can be appended again at once. The text offsets
// lose their leading 0 too; the next append puts it back.
void TDataPacket::ClearRows() {
    for (auto& c : FColumns) {
        c.FNull.clear();
        c.FInts.clear();
        c.FFloats.clear();
        c.FOffs.clear();
        c.FArena.clear();
    }
    FRowsWithoutColumns = 0;
}

void TDataPacket::ShrinkToFit() {
    for (auto& c : FColumns) c.ShrinkToFit();
}

size_t TDataPacket::MemoryBytes() const {
    size_t n = 0;
    for (const auto& c : FColumns) n += c.MemoryBytes();
    return n;
}

}  // namespace vcl
