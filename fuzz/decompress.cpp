// A compressed answer: inflated or EZDecompressionError. The first byte picks where the source
// starts reading and what the destination already holds.
#include "data/RemoteExchange.h"
#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const unsigned skip = data[0] & 7;
    vendrola::TBytesStream source, dest;
    source.Data.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
    source.Position = skip;
    dest.Data = (data[0] & 8) ? "old answer" : "";
    try {
        vendrola::DecompressStream(source, dest);
        if (dest.Position != 0) __builtin_trap();
        fuzz::Touch(dest.Data);
    } catch (const vendrola::EZDecompressionError&) {
    }
    return 0;
}
