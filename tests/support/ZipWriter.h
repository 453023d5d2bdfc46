// ZIP archives for tests, written with zlib: members stored or deflated, a member of zeros
// deflated in pieces (a small archive that inflates to a lot), and where each member's data
// stands, so that a test can damage it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vendrola::test {

class TZipWriter {
public:
    void Add(const std::string& name, const std::string& data, bool deflate = true);
    // size zero bytes, deflated without holding them all.
    void AddZeros(const std::string& name, uint64_t size);
    // The archive: local headers and data, central directory, end record.
    std::string Bytes() const;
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
};

}  // namespace vendrola::test
