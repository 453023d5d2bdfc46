#include <gtest/gtest.h>

#include <cstring>

#include "platform/sys/Classes.h"
#include "platform/zip/ZipReader.h"
#include "tests/support/ZipWriter.h"

using vcl::EZipError;
using vcl::TZipLimits;
using vcl::TZipReader;
using vendrola::test::TZipWriter;

namespace {

std::string Fixture(const std::string& name) {
    return std::string(VENDROLA_FIXTURES) + "/ibpt/" + name;
}

// The message of the EZipError that f raises; "(none)" when it raises nothing.
template <class F>
std::string ZipError(F f) {
    try {
        f();
    } catch (const EZipError& e) {
        return e.Message();
    }
    return "(none)";
}

// Where the central directory's record of member i starts.
size_t CentralRecord(const std::string& zip, size_t i) {
    size_t at = 0;
    for (size_t k = 0; k <= i; ++k) at = zip.find("PK\x01\x02", k == 0 ? 0 : at + 4);
    return at;
}

void Poke32(std::string& s, size_t at, uint32_t v) {
    for (int b = 0; b < 4; ++b) s[at + b] = static_cast<char>((v >> (8 * b)) & 0xFF);
}

TZipWriter Sample() {
    TZipWriter w;
    w.Add("TabelaIBPTaxSP26.1.E.csv", "codigo;ex\r\n01;\r\n", true);
    w.Add("docs/", "", false);
    w.Add("docs/leia-me.txt", "texto guardado sem compressão", false);
    return w;
}

}  // namespace

TEST(ZipReader, ARealIbptArchiveGivesItsCsvByteForByte) {
    TZipReader zip = TZipReader::FromFile(Fixture("TabelaIBPTax_26.1.E.zip"));
    ASSERT_EQ(zip.Entries().size(), 1u);
    EXPECT_EQ(zip.Entries()[0].Name, "TabelaIBPTax_26.1.E.csv");
    EXPECT_EQ(zip.Entries()[0].Method, 8);
    EXPECT_EQ(zip.Extract(0), vcl::ReadFileBytes(Fixture("TabelaIBPTax_26.1.E.csv")));
}

TEST(ZipReader, StoredDeflatedAndFolderEntries) {
    TZipReader zip(Sample().Bytes());
    ASSERT_EQ(zip.Entries().size(), 3u);
    EXPECT_EQ(zip.Extract(0), "codigo;ex\r\n01;\r\n");
    EXPECT_TRUE(zip.Entries()[1].IsDirectory());
    EXPECT_EQ(zip.Entries()[2].BaseName(), "leia-me.txt");
    EXPECT_EQ(zip.Extract(2), "texto guardado sem compressão");
}

TEST(ZipReader, DamagedArchivesAreRefusedInWords) {
    const std::string good = Sample().Bytes();
    std::string badOffset = good;
    Poke32(badOffset, good.size() - 6, static_cast<uint32_t>(good.size()));  // directory offset
    std::string badRecord = good;
    badRecord[CentralRecord(good, 1)] = 'X';
    std::string badLocal = good;
    Poke32(badLocal, CentralRecord(good, 0) + 42, static_cast<uint32_t>(CentralRecord(good, 0)));
    const struct {
        const char* Name;
        std::string Bytes;
        const char* Says;
    } cases[] = {
        {"empty", "", "curto demais"},
        {"text", "isto não é um zip, só texto comum com mais de vinte e dois bytes", "não foi encontrado"},
        {"end cut off", good.substr(0, good.size() - 5), "não foi encontrado"},
        {"directory outside", badOffset, "fora do arquivo"},
        {"bad directory record", badRecord, "entrada 2 do diretório central"},
        {"member data outside", badLocal, "fora do arquivo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string msg = ZipError([&] { TZipReader z(c.Bytes); });
        EXPECT_NE(msg.find("O arquivo ZIP"), std::string::npos) << msg;
        EXPECT_NE(msg.find(c.Says), std::string::npos) << msg;
    }
}

TEST(ZipReader, EveryTruncationAndEveryByteFlippedIsAnErrorOrTheRightBytes) {
    const std::string good = Sample().Bytes();
    for (size_t n = 0; n < good.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_NE(ZipError([&] { TZipReader z(good.substr(0, n)); }), "(none)");
    }
    for (size_t at = 0; at < good.size(); ++at) {
        SCOPED_TRACE(at);
        std::string bad = good;
        bad[at] = static_cast<char>(bad[at] ^ 0x5A);
        try {
            TZipReader z(bad);
            for (size_t i = 0; i < z.Entries().size(); ++i) {
                try {
                    std::string bytes = z.Extract(i);
                    // What comes out passed the CRC: the member's own bytes.
                    if (i == 0) EXPECT_EQ(bytes, "codigo;ex\r\n01;\r\n");
                    if (i == 2) EXPECT_EQ(bytes, "texto guardado sem compressão");
                } catch (const EZipError&) {
                }
            }
        } catch (const EZipError&) {
        }
    }
}

TEST(ZipReader, DamagedMemberData) {
    TZipWriter w;
    w.Add("a.csv", std::string(5000, 'a') + "fim", true);
    w.Add("b.csv", "guardado", false);
    const std::string good = w.Bytes();
    std::string crc = good;
    crc[w.DataOffset(1) + 2] = 'X';
    std::string stream = good;
    for (int k = 0; k < 6; ++k) stream[w.DataOffset(0) + k] = static_cast<char>(0xFF);
    EXPECT_NE(ZipError([&] { TZipReader(crc).Extract(1); }).find("\"b.csv\" dentro do ZIP está danificado (CRC não confere)"),
              std::string::npos);
    EXPECT_EQ(TZipReader(crc).Extract(0), std::string(5000, 'a') + "fim");
    EXPECT_NE(ZipError([&] { TZipReader(stream).Extract(0); }).find("\"a.csv\" dentro do ZIP está danificado"),
              std::string::npos);
}

TEST(ZipReader, InflateBombsAreRefusedBeforeInflating) {
    // 300 MB of zeros in about 300 KB: refused from the directory alone.
    TZipWriter bomb;
    bomb.Add("TabelaIBPTaxSP.csv", "codigo\r\n");
    bomb.AddZeros("TabelaIBPTaxMG.csv", 300ull << 20);
    const std::string bytes = bomb.Bytes();
    ASSERT_LT(bytes.size(), 1u << 20);
    std::string msg = ZipError([&] { TZipReader z(bytes); });
    EXPECT_NE(msg.find("\"TabelaIBPTaxMG.csv\" dentro do ZIP teria 300.0 MB descompactado, acima do limite de 256.0 MB"),
              std::string::npos) << msg;

    // Several members within the entry limit but past the total.
    TZipWriter many;
    for (int i = 0; i < 3; ++i) many.Add("m" + std::to_string(i), std::string(1000, 'x'));
    msg = ZipError([&] { TZipReader z(many.Bytes(), TZipLimits{2000, 2500, 10}); });
    EXPECT_NE(msg.find("acima do limite"), std::string::npos) << msg;
    msg = ZipError([&] { TZipReader z(many.Bytes(), TZipLimits{2000, 5000, 2}); });
    EXPECT_NE(msg.find("tem 3 arquivos"), std::string::npos) << msg;

    // A member that declares less than it holds stops at the declared size.
    TZipWriter liar;
    liar.AddZeros("z.csv", 8u << 20);
    std::string lie = liar.Bytes();
    Poke32(lie, 22, 1000);                        // local header
    Poke32(lie, CentralRecord(lie, 0) + 24, 1000);  // central directory
    TZipReader z(lie);
    EXPECT_NE(ZipError([&] { z.Extract(0); }).find("danificado"), std::string::npos);
}

// Archives made to fool a reader: each refused from its directory, before anything is inflated,
// or (a lie only the data can show) when the member is extracted.
TEST(ZipReader, HostileDirectoriesAreRefused) {
    TZipWriter shared;  // four names on one member's data
    shared.Add("TabelaIBPTaxMG.csv", std::string(100000, 'm'));
    for (const char* uf : {"RJ", "RS", "SP"}) shared.AddAlias(std::string("TabelaIBPTax") + uf + ".csv", 0);
    TZipWriter two;
    two.Add("a.csv", std::string(3000, 'a'), false);
    two.Add("b.csv", std::string(3000, 'b'), false);
    std::string longer = two.Bytes();  // a's compressed size runs into b's local header
    Poke32(longer, 18, 3100);
    Poke32(longer, 22, 3100);
    Poke32(longer, CentralRecord(longer, 0) + 20, 3100);
    Poke32(longer, CentralRecord(longer, 0) + 24, 3100);
    std::string centralOnly = two.Bytes();  // the directory and the local header disagree
    Poke32(centralOnly, CentralRecord(centralOnly, 1) + 24, 2000);
    std::string storedLie = two.Bytes();  // stored data of one size declared as another
    Poke32(storedLie, 22, 2000);
    Poke32(storedLie, CentralRecord(storedLie, 0) + 24, 2000);
    TZipWriter big;
    big.Add("z.csv", std::string(20000, 'z'));
    std::string ratio = big.Bytes();  // 200 MB declared of a few dozen bytes of deflate
    Poke32(ratio, 22, 200u << 20);
    Poke32(ratio, CentralRecord(ratio, 0) + 24, 200u << 20);
    const struct {
        const char* Name;
        std::string Bytes;
        const char* Says;
    } cases[] = {
        {"one member under four names", shared.Bytes(), "se sobrepõem"},
        {"compressed size into the next member", longer, "se sobrepõem"},
        {"directory unlike the local header", centralOnly, "não conferem com o cabeçalho local"},
        {"stored sizes that differ", storedLie, "é impossível"},
        {"more than deflate can give", ratio, "é impossível"},
        {"data of the last member past the directory",
         [&] {
             std::string b = two.Bytes();
             Poke32(b, CentralRecord(b, 1) + 20, 3000 + 200);
             Poke32(b, CentralRecord(b, 1) + 24, 3000 + 200);
             Poke32(b, 3030 + 5 + 18, 3200);
             Poke32(b, 3030 + 5 + 22, 3200);
             return b;
         }(),
         "fora do arquivo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string msg = ZipError([&] { TZipReader z(c.Bytes); });
        EXPECT_NE(msg.find(c.Says), std::string::npos) << msg;
    }
    // The whole archive still opens when its members stand apart.
    EXPECT_EQ(TZipReader(two.Bytes()).Extract(1), std::string(3000, 'b'));
}

TEST(ZipReader, ASelfExtractingPrefixIsSkippedAsTheOffsetsSay) {
    const std::string program = "MZ" + std::string(5000, '\x90') + "PK\x03\x04 not a header";
    TZipWriter w;
    w.Add("TabelaIBPTaxSP.csv", "codigo;ex\r\n01;\r\n");
    w.Add("TabelaIBPTaxMG.csv", "codigo;ex\r\n02;\r\n", false);
    // Offsets counted from the archive's own start (a program glued in front), and from the
    // file's start (zip -A).
    for (const std::string& bytes : {program + w.Bytes(), w.Bytes(program)}) {
        TZipReader z(bytes);
        ASSERT_EQ(z.Entries().size(), 2u);
        EXPECT_EQ(z.Extract(0), "codigo;ex\r\n01;\r\n");
        EXPECT_EQ(z.Extract(1), "codigo;ex\r\n02;\r\n");
    }
    // Told apart from a text file by its end record; a text that mentions PK is no ZIP.
    const std::string dir = testing::TempDir();
    vcl::WriteFileBytes(dir + "/sfx.exe", program + w.Bytes());
    vcl::WriteFileBytes(dir + "/plain.zip", w.Bytes());
    vcl::WriteFileBytes(dir + "/table.csv", "codigo;ex\r\nPK\x05\x06;\r\n" + std::string(100, 'x'));
    EXPECT_TRUE(TZipReader::LooksLikeZip(dir + "/sfx.exe"));
    EXPECT_TRUE(TZipReader::LooksLikeZip(dir + "/plain.zip"));
    EXPECT_FALSE(TZipReader::LooksLikeZip(dir + "/table.csv"));
    EXPECT_FALSE(TZipReader::LooksLikeZip(dir + "/missing.zip"));
    // An archive file larger than the limit is refused before it is read.
    TZipLimits small;
    small.ArchiveBytes = 1000;
    EXPECT_NE(ZipError([&] { TZipReader::FromFile(dir + "/sfx.exe", small); }).find("acima do limite de"),
              std::string::npos);
}
