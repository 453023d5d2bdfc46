/*
 * Reads a ZIP archive held in memory in two stages. The constructor finds the end record, walks
 * the central directory and checks each entry's header, position and sizes against the archive and
 * the limits, throwing at the first problem. Extract then relies on those checks to index the
 * bytes directly, and adds what can only be known from the data: the inflated length and the
 * CRC-32. FArchive and FEntries are filled during construction and only read afterwards, so entry
 * offsets stay valid for the reader's life.
 */
#include "platform/zip/ZipReader.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>

#include "platform/sys/Classes.h"

namespace vcl {

namespace {

const uint32_t kEndSig = 0x06054b50, kCentralSig = 0x02014b50, kLocalSig = 0x04034b50;
const size_t kEndSize = 22, kCentralSize = 46, kLocalSize = 30;

// Little-endian whatever the host's byte order. The cast through unsigned char keeps bytes from
// 0x80 up from being sign-extended: 34 12 gives 0x1234. Nothing is bounds-checked here, so callers
// must first make sure that at + 1 lies inside the string.
uint16_t U16(const std::string& s, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) |
                                 static_cast<unsigned char>(s[at + 1]) << 8);
}
uint32_t U32(const std::string& s, size_t at) {
    // The high half is widened before the shift, since a uint16_t would promote to a signed int
    // and overflow from 0x8000 up.
    return static_cast<uint32_t>(U16(s, at)) | static_cast<uint32_t>(U16(s, at + 2)) << 16;
}

std::string Megabytes(uint64_t bytes) {
    return Format("%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

[[noreturn]] void Damaged(const std::string& why) {
    throw EZipError("O arquivo ZIP está danificado (" + why + ").");
}

// For faults found while extracting one entry; Damaged is for those found while reading the
// directory.
[[noreturn]] void EntryDamaged(const TZipEntry& e, const std::string& why) {
    throw EZipError("O arquivo \"" + e.Name + "\" dentro do ZIP está danificado (" + why + ").");
}

}  // namespace

// Accepts both separators: "docs/a.txt" gives "a.txt". A name ending in a separator, as a folder's
// does, gives an empty string.
std::string TZipEntry::BaseName() const {
    size_t slash = Name.find_last_of("/\\");
    return slash == std::string::npos ? Name : Name.substr(slash + 1);
}

TZipReader TZipReader::FromFile(const std::string& fileName, TZipLimits limits) {
    // Opened at the end so that tellg gives the size without reading the content. A file that
    // can't be opened skips the limit check and is left to ReadFileBytes.
    std::ifstream f(fileName, std::ios::binary | std::ios::ate);
    if (f && static_cast<uint64_t>(f.tellg()) > limits.ArchiveBytes)
        throw EZipError("O arquivo ZIP tem " + Megabytes(static_cast<uint64_t>(f.tellg())) +
                        ", acima do limite de " + Megabytes(limits.ArchiveBytes) + ".");
    f.close();
    return TZipReader(ReadFileBytes(fileName), limits);
}

bool TZipReader::LooksLikeZip(const std::string& fileName) {
    std::ifstream f(fileName, std::ios::binary | std::ios::ate);
    if (!f) return false;
    const uint64_t size = static_cast<uint64_t>(f.tellg());
    // U32 below reads four bytes, so a shorter file must be turned away first.
    if (size < 4) return false;
    std::string head(4, '\0');
    f.seekg(0);
    f.read(&head[0], 4);
    if (U32(head, 0) == kLocalSig || U32(head, 0) == kEndSig) return true;
    if (size < kEndSize) return false;
    // An end record whose comment runs exactly to the end of the file.
    const size_t tail = static_cast<size_t>(std::min<uint64_t>(size, kEndSize + 0xFFFF));
    std::string t(tail, '\0');
    f.seekg(static_cast<std::streamoff>(size - tail));
    if (!f.read(&t[0], static_cast<std::streamsize>(tail))) return false;
    // The index is lowered inside the condition, so the scan runs from tail - 22 down to 0
    // inclusive without the unsigned value wrapping. The comment length must match the end exactly
    // here, whereas the constructor also accepts bytes after the comment.
    for (size_t at = tail - kEndSize + 1; at-- > 0;)
        if (U32(t, at) == kEndSig && at + kEndSize + U16(t, at + 20) == tail) return true;
    return false;
}

TZipReader::TZipReader(std::string archive, TZipLimits limits)
    : FArchive(std::move(archive)), FLimits(limits) {
    // The parameter has been moved from, so everything below must read the member.
    const std::string& a = FArchive;
    // The end record stands in the last 22 bytes plus at most a 64 KB comment.
    if (a.size() < kEndSize) Damaged("curto demais para um ZIP");
    size_t end = std::string::npos;
    const size_t lowest = a.size() > kEndSize + 0xFFFF ? a.size() - kEndSize - 0xFFFF : 0;
    // Scans backwards from the last place a record could fit, down to lowest inclusive. With
    // exactly 22 bytes, at starts at 1 and the body runs once, with 0.
    for (size_t at = a.size() - kEndSize + 1; at-- > lowest;) {
        // The signature can also occur by chance in other bytes, so the comment length must fit in
        // the archive too. The size test comes second, but the start of the scan already keeps its
        // reads in range.
        if (U32(a, at) == kEndSig && at + kEndSize + U16(a, at + 20) <= a.size()) {
            end = at;
            break;
        }
    }
    if (end == std::string::npos) Damaged("o fim do diretório central não foi encontrado");
    const uint16_t disk = U16(a, end + 4), cdDisk = U16(a, end + 6);
    const uint16_t onDisk = U16(a, end + 8), total = U16(a, end + 10);
    const uint32_t cdSize = U32(a, end + 12), cdOffset = U32(a, end + 16);
    // All bits set in these fields means that the real value is in a ZIP64 record, so they must
    // not be used as counts or offsets.
    if (total == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF)
        throw EZipError("O arquivo ZIP usa o formato ZIP64, que não é aceito.");
    if (disk != 0 || cdDisk != 0 || onDisk != total)
        throw EZipError("O arquivo ZIP está dividido em partes, o que não é aceito.");
    // Summed in 64 bits so that two large fields can't wrap round and pass. It also guarantees
    // that neither subtraction below goes under zero.
    if (static_cast<uint64_t>(cdOffset) + cdSize > end)
        Damaged("o diretório central está fora do arquivo");
    if (total > FLimits.Entries)
        throw EZipError(Format("O arquivo ZIP tem %u arquivos, acima do limite de %u.",
                               static_cast<unsigned>(total), static_cast<unsigned>(FLimits.Entries)));
    // The directory ends where the end record starts. When it stands further on than its
    // offset says, the bytes in front are not the archive's (a self-extracting program) and
    // every offset counts from where the archive begins.
    const size_t cdStart = end - cdSize;
    // With the end record at 1500, a directory of 200 bytes and a stated offset of 1000, the
    // directory starts at 1300 and base is 300. An archive with nothing in front gives 0.
    const size_t base = cdStart - cdOffset;

    // The range from the local header to the end of the compressed data, To exclusive, with the
    // entry's index for the error message.
    struct TSpan {
        uint64_t From, To;
        size_t Entry;
    };
    std::vector<TSpan> spans;
    uint64_t sum = 0;
    size_t at = cdStart;
    for (unsigned i = 0; i < total; ++i) {
        // The fixed 46 bytes must fit before any field is read; the variable part is checked
        // through next, before the name is copied.
        if (at + kCentralSize > end || U32(a, at) != kCentralSig)
            Damaged(Format("a entrada %u do diretório central é inválida", i + 1));
        TZipEntry e;
        e.Flags = U16(a, at + 8);
        e.Method = U16(a, at + 10);
        e.Crc32 = U32(a, at + 16);
        e.CompressedSize = U32(a, at + 20);
        e.UncompressedSize = U32(a, at + 24);
        const size_t nameLen = U16(a, at + 28), extraLen = U16(a, at + 30),
                     commentLen = U16(a, at + 32);
        e.LocalHeaderOffset = base + static_cast<uint64_t>(U32(a, at + 42));
        const size_t next = at + kCentralSize + nameLen + extraLen + commentLen;
        if (next > end) Damaged(Format("a entrada %u do diretório central é inválida", i + 1));
        e.Name = a.substr(at + kCentralSize, nameLen);
        if (e.CompressedSize == 0xFFFFFFFF || e.UncompressedSize == 0xFFFFFFFF ||
            U32(a, at + 42) == 0xFFFFFFFF)
            throw EZipError("O arquivo ZIP usa o formato ZIP64, que não é aceito.");
        const std::string outside = "os dados de \"" + e.Name + "\" estão fora do arquivo";
        // Members must end before the directory starts. Checking the fixed header first keeps the
        // local reads below inside the archive.
        if (e.LocalHeaderOffset + kLocalSize > cdStart) Damaged(outside);
        const size_t local = static_cast<size_t>(e.LocalHeaderOffset);
        if (U32(a, local) != kLocalSig)
            Damaged("o cabeçalho local de \"" + e.Name + "\" é inválido");
        // The name and extra lengths come from the local header, because its extra field may
        // differ in length from the directory's.
        e.DataOffset = local + kLocalSize + U16(a, local + 26) + U16(a, local + 28);
        if (e.DataOffset + e.CompressedSize > cdStart) Damaged(outside);
        // Without a data descriptor (flag 3) the local header repeats what the directory says.
        if (U16(a, local + 8) != e.Method ||
            (!(e.Flags & 8) && (U32(a, local + 14) != e.Crc32 ||
                                U32(a, local + 18) != e.CompressedSize ||
                                U32(a, local + 22) != e.UncompressedSize)))
            Damaged("os tamanhos de \"" + e.Name + "\" não conferem com o cabeçalho local");
        // Stored data is its own size; deflate never gets more than 1032 bytes out of one.
        if ((e.Method == 0 && !e.Encrypted() && e.CompressedSize != e.UncompressedSize) ||
            (e.Method == 8 && e.UncompressedSize > e.CompressedSize * 1032 + 1032))
            Damaged("o tamanho declarado de \"" + e.Name + "\" é impossível");
        // Refused here, before Extract allocates a buffer of the declared size.
        if (e.UncompressedSize > FLimits.EntryBytes)
            throw EZipError("O arquivo \"" + e.Name + "\" dentro do ZIP teria " +
                            Megabytes(e.UncompressedSize) + " descompactado, acima do limite de " +
                            Megabytes(FLimits.EntryBytes) + ".");
        // Each size comes from a 32-bit field and the total is tested after each addition, so the
        // 64-bit sum can't overflow.
        sum += e.UncompressedSize;
        if (sum > FLimits.TotalBytes)
            throw EZipError("Os arquivos do ZIP teriam mais de " + Megabytes(FLimits.TotalBytes) +
                            " descompactados, acima do limite.");
        // Must come before the push and the move: FEntries.size() is the index this entry is about
        // to get.
        spans.push_back({e.LocalHeaderOffset, e.DataOffset + e.CompressedSize, FEntries.size()});
        FEntries.push_back(std::move(e));
        at = next;
    }
    // One member's bytes are never another's: several entries on one member's data would
    // hand out the same bytes under several names.
    std::sort(spans.begin(), spans.end(),
              [](const TSpan& x, const TSpan& y) { return x.From < y.From; });
    // Once sorted by start, comparing neighbours is enough to find an overlap. Ranges 0-100 and
    // 100-180 only touch and pass; 0-100 and 90-180 are refused.
    for (size_t k = 1; k < spans.size(); ++k)
        if (spans[k].From < spans[k - 1].To)
            Damaged("os dados de \"" + FEntries[spans[k - 1].Entry].Name + "\" e de \"" +
                    FEntries[spans[k].Entry].Name + "\" se sobrepõem");
}

// An index out of range throws std::out_of_range from at(), not EZipError.
std::string TZipReader::Extract(size_t index) const {
    const TZipEntry& e = FEntries.at(index);
    const std::string& a = FArchive;
    if (e.Encrypted()) throw EZipError("O arquivo \"" + e.Name + "\" dentro do ZIP tem senha.");
    // Where the data stands was checked when the directory was read.
    const size_t data = static_cast<size_t>(e.DataOffset);
    const size_t size = static_cast<size_t>(e.UncompressedSize);

    std::string out;
    if (e.Method == 0) {
        // The constructor lets sizes differ only for encrypted entries, which were refused above;
        // the copy below depends on the two being equal.
        if (e.CompressedSize != e.UncompressedSize) EntryDamaged(e, "tamanhos diferentes");
        out.assign(a, data, size);
    } else if (e.Method == 8) {
        // Never more than the declared size: one byte of room beyond it shows a lie.
        out.resize(size + 1);
        // Zeroed so that zlib uses its own allocation functions.
        z_stream z{};
        // Negative window bits select raw deflate, since ZIP members carry no zlib header or
        // checksum. That is why the CRC is checked separately below.
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) EntryDamaged(e, "zlib não iniciou");
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(a.data() + data));
        z.avail_in = static_cast<uInt>(e.CompressedSize);
        z.next_out = reinterpret_cast<Bytef*>(&out[0]);
        z.avail_out = static_cast<uInt>(out.size());
        // One call must finish the stream. For a declared size of 10 the buffer holds 11: a stream
        // of 11 bytes ends normally and fails the size check, while a longer one runs out of room
        // and doesn't reach Z_STREAM_END.
        const int rc = inflate(&z, Z_FINISH);
        const uLong produced = z.total_out;
        // Freed before the checks, because they throw.
        inflateEnd(&z);
        if (rc != Z_STREAM_END) EntryDamaged(e, "dados compactados inválidos");
        if (produced != size) EntryDamaged(e, "tamanho diferente do declarado");
        // Drops the spare byte, which must not reach the CRC or the caller.
        out.resize(size);
    } else {
        throw EZipError(Format("O arquivo \"%s\" dentro do ZIP usa um método de compactação "
                               "que não é aceito (%u).",
                               e.Name.c_str(), static_cast<unsigned>(e.Method)));
    }
    uLong crc = crc32(0L, Z_NULL, 0);
    // crc32 takes at most UINT_MAX bytes a call; entries stay far below the limits.
    crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size()));
    // Covers stored and deflated data alike. An empty entry passes only if its recorded CRC is 0.
    if (static_cast<uint32_t>(crc) != e.Crc32) EntryDamaged(e, "CRC não confere");
    return out;
}

}  // namespace vcl
