// Field data types and parameter kinds of the database framework.
#pragma once

#include <cstdint>

namespace vcl {

enum TFieldType : uint8_t {
    ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
    ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic,
    ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString,
    ftLargeint, ftADT, ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant,
    ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd, ftFixedWideChar, ftWideMemo
};

enum TParamType : uint8_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

// How a value of the type is held in memory.
enum class TStorageKind : uint8_t { Integer, Float, Text };

inline TStorageKind StorageKindOf(TFieldType t) {
    switch (t) {
        case ftSmallint: case ftInteger: case ftWord: case ftBoolean: case ftAutoInc:
        case ftLargeint:
            return TStorageKind::Integer;
        case ftFloat: case ftCurrency: case ftBCD: case ftFMTBcd: case ftDate: case ftTime:
        case ftDateTime: case ftTimeStamp:
            return TStorageKind::Float;
        default:
            return TStorageKind::Text;
    }
}

const char* FieldTypeName(TFieldType t);

}  // namespace vcl
