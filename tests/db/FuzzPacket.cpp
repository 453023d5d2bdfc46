// libFuzzer entry for the packet loaders: any bytes either load or raise EDatabaseError.
// Not part of the build (clang knows no -fexec-charset=CP1252); to run it, compile this file
// with platform/db/*.cpp and platform/sys/*.cpp by clang++ -std=c++17 -I. -fsanitize=fuzzer,
// address,undefined, and start it on a copy of tests/fixtures/datapackets as its corpus.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/db/ClientDataSet.h"
#include "platform/db/PacketCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    vcl::TClientDataSet ds;
    try {
        ds.LoadFromString(bytes);
        // What loaded can be written and read back in both forms.
        vcl::PacketFromXml(ds.SaveToXml());
        vcl::PacketFromBinary(ds.SaveToBinary());
        for (int f = 0; f < ds.FieldCount(); ++f)
            for (int r = 1; r <= ds.RecordCount() && r <= 50; ++r) (void)ds.Fields()[f].DisplayTextAt(r);
    } catch (const vcl::EDatabaseError&) {
    }
    return 0;
}
