// Reader of ZIP archives held in memory: the entries of the central directory, and each entry's
// bytes, stored or deflated, checked against its CRC-32. Sizes past the limits, and entries whose
// data overlap another's or lie outside the archive, are refused before anything is inflated;
// inflating never goes past the size an entry declares. Bytes before the archive (the program
// of a self-extracting file) are skipped as the end record's offsets say.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sys/SysUtils.h"

namespace vcl {

// A damaged or unsupported archive or entry, in words a clerk can read.
class EZipError : public Exception {
public:
    using Exception::Exception;
};

struct TZipEntry {
    std::string Name;  // as stored (Windows-1252 or UTF-8, as the archiver wrote it)
    uint16_t Method = 0;  // 0 stored, 8 deflated
    uint16_t Flags = 0;
    uint32_t Crc32 = 0;
    uint64_t CompressedSize = 0;
    uint64_t UncompressedSize = 0;
    uint64_t LocalHeaderOffset = 0;  // where its local header starts in the bytes held
    uint64_t DataOffset = 0;         // where its compressed data starts in the bytes held
    bool IsDirectory() const { return !Name.empty() && (Name.back() == '/' || Name.back() == '\\'); }
    bool Encrypted() const { return (Flags & 1) != 0; }
    // The name after its last folder separator.
    std::string BaseName() const;
};

struct TZipLimits {
    uint64_t EntryBytes = 256ull << 20;  // one entry, inflated
    uint64_t TotalBytes = 1ull << 30;    // every entry, inflated
    size_t Entries = 10000;
    uint64_t ArchiveBytes = 1ull << 30;  // the archive file itself (FromFile)
};

class TZipReader {
public:
    // Reads the central directory. EZipError when the archive is damaged, or when an entry or
    // all of them together declare more than the limits allow.
    explicit TZipReader(std::string archive, TZipLimits limits = {});
    // EZipError too when the file is larger than limits.ArchiveBytes (checked before reading).
    static TZipReader FromFile(const std::string& fileName, TZipLimits limits = {});
    // Whether the file is a ZIP: it starts with a local header or an empty archive's end record,
    // or ends with an end record exactly (a self-extracting archive, a program in front).
    static bool LooksLikeZip(const std::string& fileName);

    const std::vector<TZipEntry>& Entries() const { return FEntries; }
    // The entry's bytes. EZipError when its data is damaged (bad header, bad deflate stream,
    // more or fewer bytes than declared, wrong CRC), encrypted or compressed otherwise.
    std::string Extract(size_t index) const;

private:
    std::string FArchive;
    std::vector<TZipEntry> FEntries;
    TZipLimits FLimits;
};

}  // namespace vcl
