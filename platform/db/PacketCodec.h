// The two forms of a data packet, as the class library's client dataset writes them:
// the XML form (<DATAPACKET Version="2.0">...) and the binary form (starts 96 19 E0 BD).
// Readers check every length and offset: any input either gives a packet or raises
// EDatabaseError with a message saying what is wrong; nothing is read out of bounds.
#pragma once

#include <string>
#include <string_view>

#include "platform/db/DataPacket.h"

namespace vcl {

// The binary form's first four bytes.
bool IsBinaryPacket(std::string_view bytes);

// XML form. Text without an encoding declaration is taken as Windows-1252 bytes; declared
// UTF-8 is converted to Windows-1252. Rows of a change log come out as the current rows
// (inserted and modified rows in, deleted and superseded rows out).
TDataPacket PacketFromXml(std::string_view xml);
// Written without an encoding declaration, text as Windows-1252 bytes, every row RowState-less
// (an unchanged original).
std::string PacketToXml(const TDataPacket& packet);

// Binary form.
TDataPacket PacketFromBinary(std::string_view bytes);
std::string PacketToBinary(const TDataPacket& packet);

// Both forms written in pieces, for a packet whose rows arrive in batches (each batch a packet
// of the same fields): the head, then each batch's rows, then (XML) the tail. Joined, the pieces
// are what PacketToXml / PacketToBinary write for all the rows at once. The binary head carries
// the number of rows, so it is written once they are all counted.
std::string XmlPacketHead(const TDataPacket& fields);
void AppendXmlRows(const TDataPacket& batch, size_t from, size_t to, std::string& out);
extern const char* const XmlPacketTail;
std::string BinaryPacketHead(const TDataPacket& fields, size_t rowCount);
void AppendBinaryRows(const TDataPacket& batch, size_t from, size_t to, std::string& out);

// Either form, by the first bytes.
TDataPacket PacketFromBytes(std::string_view bytes);

}  // namespace vcl
