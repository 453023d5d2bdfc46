#include "platform/db/PacketCodec.h"

namespace vcl {

bool IsBinaryPacket(std::string_view b) {
    return b.size() >= 4 && static_cast<unsigned char>(b[0]) == 0x96 &&
           static_cast<unsigned char>(b[1]) == 0x19 && static_cast<unsigned char>(b[2]) == 0xE0 &&
           static_cast<unsigned char>(b[3]) == 0xBD;
}

TDataPacket PacketFromXml(std::string_view) { throw EDatabaseError("XML data packets: not yet"); }
std::string PacketToXml(const TDataPacket&) { throw EDatabaseError("XML data packets: not yet"); }
TDataPacket PacketFromBinary(std::string_view) { throw EDatabaseError("binary data packets: not yet"); }
std::string PacketToBinary(const TDataPacket&) { throw EDatabaseError("binary data packets: not yet"); }

TDataPacket PacketFromBytes(std::string_view bytes) {
    return IsBinaryPacket(bytes) ? PacketFromBinary(bytes) : PacketFromXml(bytes);
}

}  // namespace vcl
