// The error-page reader and the inflater of compressed answers.
#include <gtest/gtest.h>
#include <zlib.h>

#include "data/RemoteExchange.h"

using namespace vendrola;

namespace {

std::string Page(const std::string& body) {
    return "<HTML><HEAD><TITLE>KVT.Net</TITLE></HEAD><BODY>" + body + "</BODY></HTML>";
}

std::string Deflate(const std::string& data) {
    uLongf n = compressBound(data.size());
    std::string out(n, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(&out[0]), &n,
                        reinterpret_cast<const Bytef*>(data.data()), data.size(), 6),
              Z_OK);
    out.resize(n);
    return out;
}

TEST(ExtractServerMessageTest, CutsBetweenTheMarkers) {
    struct { std::string page; std::string message; } cases[] = {
        {Page("<p align=center><strong><font face=Arial color=#990000 size=6>Tabela T não existe"
              "</font></strong></p>"),
         "Tabela T não existe"},
        // The first opening marker counts; the message ends at the first closing marker.
        {Page("<p align=center><strong><font face=Arial color=#990000 size=6>um</font></strong></p>"
              "<p align=center><strong><font face=Arial color=#990000 size=6>dois"
              "</font></strong></p>"),
         "um"},
        {Page("<p align=center><strong><font face=Arial color=#990000 size=6> com\r\nlinhas "
              "</font></strong></p>"),
         " com\r\nlinhas "},
        // The server escapes the message as HTML; the user reads it plain.
        {Page("<p align=center><strong><font face=Arial color=#990000 size=6>violation of "
              "&quot;INTEG_2&quot; &lt;a&gt; &amp;amp; &#39;x&#39; &#xE7; &bogus; & fim"
              "</font></strong></p>"),
         "violation of \"INTEG_2\" <a> &amp; 'x' ç &bogus; & fim"},
        {Page("<h1>Erro</h1>"), ""},
        {Page("<p align=center><strong><font face=Arial color=#990000 size=6>sem fim"), ""},
        {Page("</font></strong></p><p align=center><strong><font face=Arial color=#990000 size=6>x"),
         ""},
        // The markers are compared with exact letter case.
        {Page("<P ALIGN=CENTER><STRONG><FONT FACE=ARIAL COLOR=#990000 SIZE=6>x</FONT></STRONG></P>"),
         ""},
        {"", ""},
    };
    for (auto& c : cases) EXPECT_EQ(ExtractServerMessage(c.page), c.message) << c.page;
}

TEST(ExtractServerMessageTest, ErrorPageIsKnownByItsExactTitle) {
    EXPECT_TRUE(IsServerErrorPage("xx<TITLE>KVT.Net</TITLE>yy"));
    EXPECT_FALSE(IsServerErrorPage("<title>KVT.Net</title>"));
    EXPECT_FALSE(IsServerErrorPage("<TITLE>KVT.NET</TITLE>"));
    EXPECT_FALSE(IsServerErrorPage("<?xml version=\"1.0\"?><DATAPACKET Version=\"2.0\"/>"));
}

TEST(DecompressStreamTest, InflatesFromPositionAndRewinds) {
    std::string big;
    for (int i = 0; i < 200000; ++i) big += "linha " + std::to_string(i) + "\n";
    TBytesStream src{"ABC" + Deflate(big), 3};
    TBytesStream dst;
    DecompressStream(src, dst);
    EXPECT_EQ(dst.Data, big);
    EXPECT_EQ(dst.Position, 0u);

    // Nothing left in the source: only the repositioning.
    TBytesStream empty{"xyz", 3};
    TBytesStream keep{"kept", 4};
    DecompressStream(empty, keep);
    EXPECT_EQ(keep.Data, "kept");
    EXPECT_EQ(keep.Position, 0u);
}

TEST(DecompressStreamTest, NoZlibStreamRaisesAClearError) {
    std::string good = Deflate("conteúdo do pacote");
    const std::string bad[] = {
        Page("<p align=center><strong><font face=Arial color=#990000 size=6>x</font></strong></p>"),
        good.substr(0, good.size() - 3),  // cut short
        good.substr(0, 2),                // header only
        std::string("\x78\x9c\xff\xff\xff\xff", 6),
    };
    for (const auto& b : bad) {
        TBytesStream src{b, 0}, dst;
        try {
            DecompressStream(src, dst);
            ADD_FAILURE() << "no error for " << b.size() << " bytes";
        } catch (const EZDecompressionError& e) {
            EXPECT_NE(e.Message().find("zlib"), std::string::npos) << e.Message();
        }
    }
}

}  // namespace
