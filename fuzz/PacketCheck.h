// What every packet that loaded must also do: show each cell, and read back in both forms as
// the same shape.
#pragma once

#include "fuzz/FuzzInput.h"
#include "platform/db/ClientDataSet.h"
#include "platform/db/PacketCodec.h"

namespace fuzz {

inline void CheckLoadedPacket(vcl::TDataPacket packet) {
    const int fields = packet.FieldCount();
    const size_t rows = packet.RowCount();
    vcl::TDataPacket fromXml = vcl::PacketFromXml(vcl::PacketToXml(packet));
    vcl::TDataPacket fromBinary = vcl::PacketFromBinary(vcl::PacketToBinary(packet));
    if (fromXml.FieldCount() != fields || fromXml.RowCount() != rows) __builtin_trap();
    if (fromBinary.FieldCount() != fields || fromBinary.RowCount() != rows) __builtin_trap();
    for (int f = 0; f < fields; ++f) {
        const std::string& name = packet.Fields[static_cast<size_t>(f)].Name;
        if (fromXml.Fields[static_cast<size_t>(f)].Name != name) __builtin_trap();
        // The binary form keeps a name's first 255 bytes (its length is one byte).
        if (fromBinary.Fields[static_cast<size_t>(f)].Name != name.substr(0, 255)) __builtin_trap();
    }
    vcl::TClientDataSet ds;
    ds.SetData(std::move(packet));
    for (int f = 0; f < ds.FieldCount(); ++f)
        for (int r = 1; r <= ds.RecordCount() && r <= 50; ++r)
            Touch(ds.Fields()[f].DisplayTextAt(r));
}

}  // namespace fuzz
