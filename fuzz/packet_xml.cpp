// The XML packet reader: a packet or EDatabaseError; what it reads is shown and written back.
#include "fuzz/PacketCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vcl::TDataPacket packet;
    try {
        packet = vcl::PacketFromXml(fuzz::Bytes(data, size));
    } catch (const vcl::EDatabaseError&) {
        return 0;
    }
    fuzz::CheckLoadedPacket(std::move(packet));
    return 0;
}
