// A ZIP archive: its directory read and every entry extracted under small limits, or
// EZipError; never anything else, and never more bytes than an entry declares.
#include "fuzz/FuzzInput.h"
#include "platform/zip/ZipReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vcl::TZipLimits limits;
    limits.EntryBytes = 4u << 20;
    limits.TotalBytes = 16u << 20;
    limits.Entries = 64;
    try {
        vcl::TZipReader zip(std::string(reinterpret_cast<const char*>(data), size), limits);
        for (size_t i = 0; i < zip.Entries().size(); ++i) {
            try {
                std::string bytes = zip.Extract(i);
                if (bytes.size() != zip.Entries()[i].UncompressedSize) __builtin_trap();
                fuzz::Touch(bytes);
            } catch (const vcl::EZipError&) {
            }
        }
    } catch (const vcl::EZipError&) {
    }
    return 0;
}
