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
