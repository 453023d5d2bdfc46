// ZIP archives for tests, written with zlib: members stored or deflated, a member of zeros
// deflated in pieces (a small archive that inflates to a lot), and where each member's data
// stands, so that a test can damage it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vendrola::test {

class TZipWriter {
public:
    void Add(const std::string& name, const std::string& data, bool deflate = true);
    // size zero bytes, deflated without holding them all.
    void AddZeros(const std::string& name, uint64_t size);
    // One more directory entry, named name, on the data of member `of` (an archive that hands
    // out one member's bytes under several names).
    void AddAlias(const std::string& name, size_t of);
    // The archive: local headers and data, central directory, end record. With a prefix (a
    // self-extracting program) in front, offsets counted from the file's start, as zip -A
    // leaves them; prefix + Bytes() has them counted from the archive's own start.
    std::string Bytes(const std::string& prefix = {}) const;
    // Offset in Bytes() of member i's compressed data.
    size_t DataOffset(size_t i) const;

private:
    struct TMember {
        std::string Name, Packed;
        uint16_t Method;
        uint32_t Crc;
        uint64_t Size;
    };
    void Push(TMember m) { FMembers.push_back(std::move(m)); }
    std::vector<TMember> FMembers;
    std::vector<std::pair<std::string, size_t>> FAliases;
};

}  // namespace vendrola::test
