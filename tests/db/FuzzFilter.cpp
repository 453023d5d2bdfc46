// libFuzzer entry for filter expressions: any text either filters or raises EDatabaseError.
// Built like FuzzPacket.cpp (not part of the build).
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/db/ClientDataSet.h"
#include "tests/db/TestRows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vcl::TClientDataSet* ds = [] {
        static vcl::TClientDataSet d;
        d.SetData(dbtest::FiscalRows());
        d.SetFiltered(true);
        return &d;
    }();
    try {
        ds->SetFilter(std::string(reinterpret_cast<const char*>(data), size));
        (void)ds->RecordCount();
    } catch (const vcl::EDatabaseError&) {
    }
    return 0;
}
