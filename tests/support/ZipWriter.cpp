/*
 * Keeps every member packed in memory and lays the archive out only when Bytes() is called. Add
 * and AddZeros finish the CRC and packed data before pushing a member, so its local header can
 * state them ahead of the data. Aliases are just a name and a member index, resolved while the
 * directory is written. DataOffset repeats the layout arithmetic of Bytes(), so the two must
 * change together.
 */
#include "tests/support/ZipWriter.h"

#include <zlib.h>

#include <stdexcept>

namespace vendrola::test {

namespace {

void Put16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
// Low half first, as ZIP fields are little-endian: 0x04034b50 goes out as 50 4B 03 04.
void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// Raw deflate of what feed() hands out, piece by piece, until it returns false.
template <class Feed>
std::string Deflate(Feed feed) {
    z_stream z{};
    // Negative window bits give a raw stream without zlib's header and trailer, the form that ZIP
    // method 8 holds.
    if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out, piece;
    char buf[1 << 16];
    bool more = true;
    while (more) {
        piece.clear();
        more = feed(piece);
        z.next_in = reinterpret_cast<Bytef*>(piece.data());
        z.avail_in = static_cast<uInt>(piece.size());
        // Room left in buf means zlib has taken in the whole piece, so the next round may
        // overwrite it. On the last piece it also means that Z_FINISH has written the stream's
        // end.
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            deflate(&z, more ? Z_NO_FLUSH : Z_FINISH);
            out.append(buf, sizeof buf - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

}  // namespace

void TZipWriter::Add(const std::string& name, const std::string& data, bool deflate) {
    TMember m{name, data, 0, 0, data.size()};
    m.Crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    if (deflate) {
        bool given = false;
        m.Packed = Deflate([&](std::string& piece) {
            if (!given) piece = data;
            given = true;
            return false;
        });
        m.Method = 8;
    }
    Push(std::move(m));
}

void TZipWriter::AddZeros(const std::string& name, uint64_t size) {
    TMember m{name, "", 8, static_cast<uint32_t>(crc32(0, nullptr, 0)), size};
    const std::string zeros(1 << 20, '\0');
    uint64_t left = size;
    // A size of 2.5 MiB goes out as pieces of 1, 1 and 0.5 MiB; the third brings left to 0 and
    // ends the stream. Size 0 gives one empty piece.
    m.Packed = Deflate([&](std::string& piece) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
        piece.assign(zeros, 0, n);
        m.Crc = static_cast<uint32_t>(
            crc32(m.Crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(n)));
        left -= n;
        return left > 0;
    });
    Push(std::move(m));
}

void TZipWriter::AddAlias(const std::string& name, size_t of) { FAliases.push_back({name, of}); }

std::string TZipWriter::Bytes(const std::string& prefix) const {
    std::string out = prefix, central;
    std::vector<uint32_t> offsets;
    auto header = [&](std::string& s, const TMember& m, const std::string& name, bool isCentral,
                      uint32_t offset) {
        Put32(s, isCentral ? 0x02014b50 : 0x04034b50);
        if (isCentral) Put16(s, 20);  // made by
        Put16(s, 20);                 // needed
        Put16(s, 0);                  // flags
        Put16(s, m.Method);
        Put16(s, 0);
        Put16(s, 0x5921);  // date
        Put32(s, m.Crc);
        Put32(s, static_cast<uint32_t>(m.Packed.size()));
        Put32(s, static_cast<uint32_t>(m.Size));
        Put16(s, static_cast<uint32_t>(name.size()));
        // Extra field length; DataOffset counts on it being zero.
        Put16(s, 0);
        if (isCentral) {
            Put16(s, 0);  // comment
            Put16(s, 0);  // disk
            Put16(s, 0);
            Put32(s, 0);
            Put32(s, offset);
        }
        s += name;
    };
    for (const TMember& m : FMembers) {
        offsets.push_back(static_cast<uint32_t>(out.size()));
        header(out, m, m.Name, false, 0);
        out += m.Packed;
        header(central, m, m.Name, true, offsets.back());
    }
    // The entry points at the member's local header, which keeps the member's own name. An index
    // out of range throws here, not in AddAlias.
    for (const auto& [name, of] : FAliases) header(central, FMembers.at(of), name, true, offsets.at(of));
    const uint32_t entries = static_cast<uint32_t>(FMembers.size() + FAliases.size());
    const uint32_t cdOffset = static_cast<uint32_t>(out.size());
    out += central;
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, entries);
    Put16(out, entries);
    Put32(out, static_cast<uint32_t>(central.size()));
    Put32(out, cdOffset);
    Put16(out, 0);
    return out;
}

// 30 is the fixed part of a local header. A first member "a.txt" stored with 3 bytes has its data
// at 35, and the next header starts at 38.
size_t TZipWriter::DataOffset(size_t i) const {
    size_t at = 0;
    for (size_t k = 0; k < i; ++k) at += 30 + FMembers[k].Name.size() + FMembers[k].Packed.size();
    return at + 30 + FMembers[i].Name.size();
}

}  // namespace vendrola::test
