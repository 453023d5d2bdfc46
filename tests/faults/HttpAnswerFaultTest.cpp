// Answers of a broken or hostile web server, as bytes on the socket: cut short, oversized,
// garbage, resets and silence. Each is given to a remote SELECT run from a button, as the pages
// run them: one clear error box, no wait window left, the dataset closed and empty, and the next
// exchange with a sound server works.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "data/KVTAppDataSet.h"
#include "data/RemoteExchange.h"
#include "data/WaitWindow.h"
#include "platform/db/PacketCodec.h"
#include "platform/ui/Button.h"
#include "platform/ui/Form.h"
#include "platform/ui/headless/DialogDriver.h"
#include "tests/faults/RawHttpServer.h"

using namespace vendrola;
using vendrola::test::RawHttpServer;

namespace {

std::string Deflate(const std::string& data) {
    uLongf n = compressBound(data.size());
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(data.data()),
              data.size(), 6);
    out.resize(n);
    return out;
}

// A zlib stream of `bytes` zeros, built piece by piece (the stream is ~1/1000 of that).
std::string ZerosStream(size_t bytes) {
    z_stream zs{};
    deflateInit(&zs, 9);
    std::string zeros(1 << 20, '\0'), out;
    char buf[1 << 16];
    for (size_t left = bytes; left > 0;) {
        size_t n = std::min(left, zeros.size());
        left -= n;
        zs.next_in = reinterpret_cast<Bytef*>(&zeros[0]);
        zs.avail_in = static_cast<uInt>(n);
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buf);
            zs.avail_out = sizeof buf;
            deflate(&zs, left ? Z_NO_FLUSH : Z_FINISH);
            out.append(buf, sizeof buf - zs.avail_out);
        } while (zs.avail_out == 0);
    }
    deflateEnd(&zs);
    return out;
}

// 300 rows of two columns: big enough that half of it is a plausible cut.
vcl::TDataPacket Rows() {
    vcl::TDataPacket p;
    p.AddField({"ID", vcl::ftInteger});
    p.AddField({"NOME", vcl::ftString, 40});
    for (int i = 0; i < 300; ++i) p.AppendRow({vcl::Variant(i), vcl::Variant("Descrição " + std::to_string(i))});
    return p;
}

std::string Answer(const std::string& body, const std::string& extraHeaders = "") {
    return "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

bool Compressed(const std::string& request) { return request.find("z=true&") != std::string::npos; }

// The sound answer to a SELECT, in the form the request asks for.
std::string GoodAnswer(const std::string& request) {
    return Answer(Compressed(request) ? Deflate(vcl::PacketToBinary(Rows())) : vcl::PacketToXml(Rows()));
}

struct FaultCase {
    const char* name;
    bool compressed;  // the dataset asks for compressed answers
    std::function<void(int& fd, const std::string& request)> answer;
    // A piece of the box's text that says what went wrong.
    const char* says;
};

class HttpAnswerFaultTest : public testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override {
        auto& d = vcl::headless::TDialogDriver::Instance();
        d.Reset();
        vcl::SetDialogBackend(nullptr);
        d.OnMessage = [this](const vcl::headless::TRecordedMessage&) {
            waitOpenAtBox = TWaitWindow::OpenCount();
            return static_cast<int>(vcl::mrOk);
        };
        ds.DataBaseName = "/dados/suporte.fdb";
        ds.User = "SYSDBA";
        ds.Password = "x";
        ds.SetReadOnly(true);
        // A silent server must not hold the test for the default five minutes.
        ds.HttpClient().ReadTimeout = 1500;
        // Low enough for a bomb the test can afford to build, far above the test's packets.
        savedLimit = MaxInflatedBytes;
        MaxInflatedBytes = size_t(32) << 20;
        select.SetParent(&form);
        select.OnClick = [this](vcl::TControl&) { ds.ExecuteRemote("select * from T\r\n", true); };
    }
    void TearDown() override {
        MaxInflatedBytes = savedLimit;
        vcl::headless::TDialogDriver::Instance().Reset();
    }

    std::vector<vcl::headless::TRecordedMessage>& Boxes() {
        return vcl::headless::TDialogDriver::Instance().Messages;
    }

    vcl::TForm form;
    vcl::TButton select;
    TKVTAppDataSet ds;
    int waitOpenAtBox = -1;
    size_t savedLimit = 0;
};

TEST_P(HttpAnswerFaultTest, OneClearBoxDatasetClosedAndTheNextExchangeWorks) {
    const FaultCase& c = GetParam();
    ds.Compressed = c.compressed;
    RawHttpServer good([](int& fd, const std::string& req) { RawHttpServer::WriteAll(fd, GoodAnswer(req)); });
    RawHttpServer bad(c.answer);

    // Open on the rows of a sound answer first, so a stale dataset would show.
    ds.URL = good.BaseURL();
    select.Click();
    ASSERT_TRUE(Boxes().empty()) << Boxes()[0].Text;
    ASSERT_TRUE(ds.Active());
    ASSERT_EQ(ds.RecordCount(), 300);

    ds.URL = bad.BaseURL();
    select.Click();  // the button's dispatch shows whatever the exchange raised
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].Type, vcl::TMsgDlgType::mtError);
    EXPECT_NE(Boxes()[0].Text.find(c.says), std::string::npos) << Boxes()[0].Text;
    EXPECT_EQ(waitOpenAtBox, 0) << "the wait window was up under the box";
    EXPECT_EQ(TWaitWindow::OpenCount(), 0);
    EXPECT_FALSE(ds.Active());
    EXPECT_THROW(ds.Open(), vcl::EDatabaseError) << "stale rows survived the failed exchange";
    EXPECT_EQ(bad.Requests(), 1);

    Boxes().clear();
    ds.URL = good.BaseURL();
    select.Click();
    EXPECT_TRUE(Boxes().empty()) << Boxes()[0].Text;
    EXPECT_TRUE(ds.Active());
    EXPECT_EQ(ds.RecordCount(), 300);
}

void Send(int& fd, const std::string& bytes) { RawHttpServer::WriteAll(fd, bytes); }

const FaultCase kCases[] = {
    {"BodyShorterThanItsLength", false,
     [](int& fd, const std::string&) {
         std::string xml = vcl::PacketToXml(Rows());
         Send(fd, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(xml.size()) + "\r\n\r\n" +
                      xml.substr(0, xml.size() / 2));
     },
     "Falha na comunicação com 127.0.0.1:"},
    // The server's own answers carry their length: one cut off in the middle (the server
    // killed as it writes) reads the same in both forms.
    {"CompressedBodyShorterThanItsLength", true,
     [](int& fd, const std::string&) {
         std::string z = Deflate(vcl::PacketToBinary(Rows()));
         Send(fd, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(z.size()) + "\r\n\r\n" +
                      z.substr(0, z.size() / 2));
     },
     "Falha na comunicação com 127.0.0.1:"},
    {"ConnectionClosedMidPacketWithoutLength", false,
     [](int& fd, const std::string&) {
         std::string xml = vcl::PacketToXml(Rows());
         Send(fd, "HTTP/1.0 200 OK\r\n\r\n" + xml.substr(0, xml.size() / 2));
     },
     "Invalid data packet"},
    {"CompressedAnswerCutShort", true,
     [](int& fd, const std::string& req) {
         std::string z = Deflate(vcl::PacketToBinary(Rows()));
         Send(fd, "HTTP/1.0 200 OK\r\n\r\n" + z.substr(0, z.size() / 2));
     },
     "terminou antes do fim"},
    {"ResetAfterTheHeaders", false,
     [](int& fd, const std::string&) {
         Send(fd, "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n<?xml");
         std::this_thread::sleep_for(std::chrono::milliseconds(50));
         RawHttpServer::Reset(fd);
     },
     "Falha na comunicação com 127.0.0.1:"},
    {"ResetWithoutAnswer", false, [](int& fd, const std::string&) { RawHttpServer::Reset(fd); },
     "127.0.0.1:"},
    {"ClosedWithoutAnswer", false, [](int&, const std::string&) {}, "127.0.0.1:"},
    {"GarbageInsteadOfAStatusLine", false,
     [](int& fd, const std::string&) { Send(fd, std::string("\x00\xff\x13garbage\r\n\r\n<?xml", 19)); },
     "127.0.0.1:"},
    {"StatusLineWithoutCode", false,
     [](int& fd, const std::string&) { Send(fd, "HTTP/1.0 OK\r\n\r\n" + vcl::PacketToXml(Rows())); },
     "127.0.0.1:"},
    {"HeaderOfTwoMegabytes", false,
     [](int& fd, const std::string&) {
         Send(fd, "HTTP/1.0 200 OK\r\nX-Padding: " + std::string(2 << 20, 'a') + "\r\n\r\n" +
                      vcl::PacketToXml(Rows()));
     },
     "127.0.0.1:"},
    {"BodyOfSixtyFourMegabytesOfNoise", false,
     [](int& fd, const std::string&) {
         std::string noise(64 << 20, '\0');
         for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
         Send(fd, Answer(noise));
     },
     "Invalid data packet"},
    {"PacketThatInflatesBeyondTheLimit", true,
     [](int& fd, const std::string&) { Send(fd, Answer(ZerosStream(size_t(48) << 20))); },
     "grande demais"},
    {"SilentServer", false,
     [](int&, const std::string&) { std::this_thread::sleep_for(std::chrono::milliseconds(2500)); },
     "Falha na comunicação com 127.0.0.1:"},
};

INSTANTIATE_TEST_SUITE_P(Answers, HttpAnswerFaultTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FaultCase>& i) { return i.param.name; });

// The limit itself: what a sound packet inflates to goes through, one byte over does not.
TEST(InflateLimitTest, AtTheLimitPassesBeyondItIsRefused) {
    const size_t saved = MaxInflatedBytes;
    MaxInflatedBytes = size_t(64) << 20;
    const std::string atLimit = ZerosStream(MaxInflatedBytes), beyond = ZerosStream(MaxInflatedBytes + 1);
    EXPECT_EQ(InflateZlib(atLimit).size(), MaxInflatedBytes);
    try {
        InflateZlib(beyond);
        ADD_FAILURE() << "no error";
    } catch (const EZDecompressionError& e) {
        EXPECT_EQ(e.Message(), "Resposta do servidor grande demais: mais de 64 MB depois de descompactada");
    }
    MaxInflatedBytes = saved;
}

}  // namespace
