// Whole exchanges of the remote mode: the request as it goes out, the answers of the real SQL
// web server, and the answers it never gives (from a server of the test's own).
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>

#include "data/KVTAppDataSet.h"
#include "data/RemoteExchange.h"
#include "data/WaitWindow.h"
#include "platform/db/PacketCodec.h"
#include "platform/ui/Form.h"
#include "platform/ui/headless/DialogDriver.h"
#include "tests/data_remote/LoopbackHttp.h"
#include "tests/data_remote/SqlWebServerProcess.h"
#include "tests/support/TempDatabase.h"

using namespace vendrola;
using vendrola::test::LoopbackServer;
using vendrola::test::RecordedRequest;
using vendrola::test::RecordingProxy;
using vendrola::test::SqlWebServerProcess;
using vendrola::test::TempDatabase;

namespace {

const char kMsgOpen[] = "<p align=center><strong><font face=Arial color=#990000 size=6>";
const char kMsgClose[] = "</font></strong></p>";

std::string ErrorPage(const std::string& message, bool markers = true) {
    std::string body = markers ? kMsgOpen + message + kMsgClose : "<h1>" + message + "</h1>";
    return "<HTML><HEAD><TITLE>KVT.Net</TITLE></HEAD><BODY>" + body + "</BODY></HTML>";
}

std::string Deflate(const std::string& data) {
    uLongf n = compressBound(data.size());
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(data.data()),
              data.size(), 6);
    out.resize(n);
    return out;
}

vcl::TDataPacket SamplePacket() {
    vcl::TDataPacket p;
    p.AddField({"ID", vcl::ftInteger});
    p.AddField({"NOME", vcl::ftString, 40});
    p.AppendRow({vcl::Variant(1), vcl::Variant("Ação")});
    p.AppendRow({vcl::Variant(2), vcl::Variant::Null()});
    return p;
}

// Every row of an open dataset, each cell as text ("<null>" for null).
std::vector<std::vector<std::string>> RowsOf(vcl::TDataSet& ds) {
    std::vector<std::vector<std::string>> rows;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        std::vector<std::string> row;
        for (int i = 0; i < ds.FieldCount(); ++i)
            row.push_back(ds.Fields()[i].IsNull() ? "<null>" : ds.Fields()[i].AsString());
        rows.push_back(row);
    }
    return rows;
}

// Records message boxes and whether a wait window was up when each one was shown.
class DialogsFixture : public testing::Test {
protected:
    void SetUp() override {
        auto& d = vcl::headless::TDialogDriver::Instance();
        d.Reset();
        vcl::SetDialogBackend(nullptr);
        d.OnMessage = [this](const vcl::headless::TRecordedMessage&) {
            waitOpenAtBox.push_back(TWaitWindow::OpenCount());
            return static_cast<int>(vcl::mrOk);
        };
    }
    void TearDown() override {
        vcl::headless::TDialogDriver::Instance().Reset();
        EXPECT_EQ(TWaitWindow::OpenCount(), 0) << "a wait window outlived its exchange";
    }
    const std::vector<vcl::headless::TRecordedMessage>& Boxes() {
        return vcl::headless::TDialogDriver::Instance().Messages;
    }
    std::vector<int> waitOpenAtBox;
};

// ---------------------------------------------------------------------------------------------
// Against a server of the test's own.
// ---------------------------------------------------------------------------------------------
class FakeServerTest : public DialogsFixture {
protected:
    FakeServerTest()
        : server([this](const httplib::Request& req, httplib::Response& res) {
              waitOpenDuringSend = TWaitWindow::OpenCount();
              Answer(req, res);
          }) {}

    void SetUp() override {
        DialogsFixture::SetUp();
        ds.URL = server.BaseURL();
        ds.DataBaseName = "/dados/kvt suporte.fdb";
        ds.User = "SYSDBA";
        ds.Password = "mã$ter";
        ds.SetReadOnly(true);
    }

    // What the server answers: by default an XML packet for z=false, a compressed binary one
    // for z=true.
    std::function<void(const httplib::Request&, httplib::Response&)> answer;
    void Answer(const httplib::Request& req, httplib::Response& res) try {
        if (answer) return answer(req, res);
        bool z = req.body.rfind("z=true&", 0) == 0;
        if (z)
            res.set_content(Deflate(vcl::PacketToBinary(SamplePacket())), "application/octet-stream");
        else
            res.set_content(vcl::PacketToXml(SamplePacket()), "text/xml");
    } catch (const std::exception& e) {
        ADD_FAILURE() << "test server: " << e.what();
        throw;
    }

    // The dataset's own message for a text that is no packet.
    static std::string LoaderMessage(const std::string& text) {
        vcl::TClientDataSet probe;
        try {
            probe.LoadFromXml(text);
        } catch (const std::exception& e) {
            return e.what();
        }
        ADD_FAILURE() << "the loader took " << text;
        return {};
    }

    // Leaves the dataset open on two rows, as a failing exchange finds it.
    void LoadSomething() {
        ds.ExecuteRemote("select * from T\r\n", false);
        ASSERT_TRUE(ds.Active());
        ASSERT_EQ(ds.RecordCount(), 2);
    }

    void ExpectClosedAndEmpty() {
        EXPECT_FALSE(ds.Active());
        EXPECT_THROW(ds.Open(), vcl::EDatabaseError) << "stale data survived the exchange";
    }

    std::atomic<int> waitOpenDuringSend{-1};
    LoopbackServer server;
    TKVTAppDataSet ds;
};

TEST_F(FakeServerTest, RequestIsOneFormPostWithFieldsInOrder) {
    answer = [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); };
    vcl::TParams& p = ds.Params;
    p.ParseSQL("update T set A=:A where B = :B\r\n");
    p[0].SetAsInteger(5);
    p[1].SetAsString("O'Neil");
    ds.ExecuteRemote("update T set A=:A where B = :B\r\n", false);

    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].Method, "POST");
    EXPECT_EQ(reqs[0].Target, "/ikvtwebserver.dll/sql");
    EXPECT_EQ(reqs[0].Version, "HTTP/1.0");
    EXPECT_EQ(reqs[0].ContentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(reqs[0].Body,
              "z=false&db=%2Fdados%2Fkvt+suporte%2Efdb&u=SYSDBA&p=m%E3%24ter&"
              "q=update+T+set+A%3D+5+where+B+%3D+%27O%27%27Neil%27++&");
    EXPECT_TRUE(Boxes().empty());
    EXPECT_FALSE(ds.Active());
}

TEST_F(FakeServerTest, CompressionOnlyForStatementsThatPassTheSelectTest) {
    struct Case {
        const char* sql;
        bool compressed;
        const char* z;
        bool loaded;
    } cases[] = {
        {"select * from T\r\n", true, "true", true},
        {"  SELECT * FROM T\r\n", true, "true", true},
        {"select * from T\r\n", false, "false", true},
        {"update T set A = 1\r\n", true, "false", false},
        {"(select * from T)\r\n", true, "false", false},
        {"/* lista */ select * from T\r\n", true, "false", false},
        {"(select * from T)\r\n", false, "false", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        server.ClearRequests();
        ds.Compressed = c.compressed;
        ds.ExecuteRemote(c.sql, false);
        auto reqs = server.Requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].Fields.at(0).first, "z");
        EXPECT_EQ(reqs[0].Field("z"), c.z);
        EXPECT_EQ(ds.Active(), c.loaded);
        if (c.loaded) {
            EXPECT_EQ(RowsOf(ds), (std::vector<std::vector<std::string>>{{"1", "Ação"}, {"2", "<null>"}}));
        }
    }
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(FakeServerTest, ErrorPageEndsInAnErrorBoxNotAnError) {
    struct Case {
        std::string page;
        const char* sql;
        std::string message;
    } cases[] = {
        {ErrorPage("Tabela \"T\" não existe"), "update T set A = 1\r\n", "Tabela \"T\" não existe"},
        {ErrorPage("Tabela \"T\" não existe"), "select * from T\r\n", "Tabela \"T\" não existe"},
        {ErrorPage("sem marcas", false), "select * from T\r\n", ""},
        {ErrorPage("sem marcas", false), "delete from T\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        LoadSomething();
        vcl::headless::TDialogDriver::Instance().Messages.clear();
        answer = [&](const httplib::Request&, httplib::Response& res) { res.set_content(c.page, "text/html"); };
        EXPECT_NO_THROW(ds.ExecuteRemote(c.sql, true));
        answer = nullptr;
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].Text, c.message);
        EXPECT_EQ(Boxes()[0].Type, vcl::TMsgDlgType::mtError);
        EXPECT_EQ(Boxes()[0].Buttons, static_cast<vcl::TMsgDlgButtons>(vcl::mbOK));
        ExpectClosedAndEmpty();
    }
    EXPECT_EQ(waitOpenAtBox, std::vector<int>(4, 0)) << "the wait window was up under a box";
}

TEST_F(FakeServerTest, AnswerThatIsNoPacketShowsLoaderAndPageMessages) {
    const std::string noMarkers = "Internal error: something went wrong";
    const std::string withMarkers =
        std::string("<html>falhou ") + kMsgOpen + "Banco fora do ar" + kMsgClose + "</html>";
    struct Case {
        std::string body;
        std::string pageMessage;
    } cases[] = {{noMarkers, ""}, {withMarkers, "Banco fora do ar"}, {"", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        LoadSomething();
        vcl::headless::TDialogDriver::Instance().Messages.clear();
        answer = [&](const httplib::Request&, httplib::Response& res) { res.set_content(c.body, "text/html"); };
        EXPECT_NO_THROW(ds.ExecuteRemote("select * from T\r\n", true));
        answer = nullptr;
        ASSERT_EQ(Boxes().size(), 1u);
        std::string loader = LoaderMessage(c.body);
        EXPECT_FALSE(loader.empty());
        EXPECT_EQ(Boxes()[0].Text, loader + "\r\r" + c.pageMessage);
        ExpectClosedAndEmpty();
    }
}

TEST_F(FakeServerTest, CompressedSelectRaisesWhatGoesWrong) {
    ds.Compressed = true;
    struct Case {
        std::string body;
        int status;
        const char* what;
    } cases[] = {
        // The answer to a compressed SELECT is never read as an error page.
        {ErrorPage("Tabela \"T\" não existe"), 200, "zlib"},
        {Deflate("isto não é um pacote"), 200, "packet"},
        {ErrorPage("Erro interno"), 500, "500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadSomething();
        answer = [&](const httplib::Request&, httplib::Response& res) {
            res.status = c.status;
            res.set_content(c.body, "application/octet-stream");
        };
        try {
            ds.ExecuteRemote("select * from T\r\n", true);
            ADD_FAILURE() << "no error raised";
        } catch (const vcl::Exception& e) {
            EXPECT_EQ(TWaitWindow::OpenCount(), 0);
            if (c.status == 500)
                EXPECT_NE(dynamic_cast<const vcl::EHTTPProtocolError*>(&e), nullptr) << e.Message();
            else if (std::string(c.what) == "zlib")
                EXPECT_NE(dynamic_cast<const EZDecompressionError*>(&e), nullptr) << e.Message();
            else
                EXPECT_NE(dynamic_cast<const vcl::EDatabaseError*>(&e), nullptr) << e.Message();
        }
        answer = nullptr;
        ExpectClosedAndEmpty();
    }
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(FakeServerTest, TransportFailureAndErrorStatusRaise) {
    LoadSomething();
    answer = [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content(ErrorPage("não achei"), "text/html");
    };
    EXPECT_THROW(ds.ExecuteRemote("update T set A = 1\r\n", true), vcl::EHTTPProtocolError);
    ExpectClosedAndEmpty();

    answer = nullptr;
    LoadSomething();
    int port;
    {
        LoopbackServer gone([](const httplib::Request&, httplib::Response&) {});
        port = gone.Port();
    }
    ds.URL = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_THROW(ds.ExecuteRemote("select * from T\r\n", true), vcl::ESocketError);
    ExpectClosedAndEmpty();
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(FakeServerTest, WaitWindowIsUpDuringTheSendOnlyWhenAskedFor) {
    int before = TWaitWindow::ShownTotal();
    ds.ExecuteRemote("select * from T\r\n", true);
    EXPECT_EQ(waitOpenDuringSend, 1);
    EXPECT_EQ(TWaitWindow::ShownTotal(), before + 1);
    EXPECT_EQ(TWaitWindow::OpenCount(), 0);
    ds.ExecuteRemote("select * from T\r\n", false);
    EXPECT_EQ(waitOpenDuringSend, 0);
    EXPECT_EQ(TWaitWindow::ShownTotal(), before + 1);
}

TEST(WaitWindowTest, PlacedBottomLeftAndGoneWithItsScope) {
    {
        TWaitWindow w;
        EXPECT_TRUE(w.Visible());
        EXPECT_EQ(w.Left(), 10);
        EXPECT_EQ(w.Top(), vcl::ScreenRect().Height() - 100);
        EXPECT_EQ(TWaitWindow::OpenCount(), 1);
        w.Close();
        EXPECT_FALSE(w.Visible());
        EXPECT_EQ(TWaitWindow::OpenCount(), 0);
    }
    {
        TWaitWindow w;
    }
    EXPECT_EQ(TWaitWindow::OpenCount(), 0);
}

TEST(ApplyProxyTest, ProxySettingsAreRewrittenForEveryExchange) {
    TKVTAppDataSet ds;
    const vcl::TProxyParams& p = ds.HttpClient().ProxyParams;

    ds.UseProxy = true;
    ds.ProxyHost = "proxy.loja";
    ds.ProxyPort = 3128;
    ds.ProxyUser = "joao";
    ds.ProxyPass = "s3nha";
    ds.ApplyProxy();
    EXPECT_EQ(p.ProxyServer, "proxy.loja");
    EXPECT_EQ(p.ProxyPort, 3128);
    EXPECT_TRUE(p.BasicAuthentication);
    EXPECT_EQ(p.ProxyUsername, "joao");
    EXPECT_EQ(p.ProxyPassword, "s3nha");

    ds.ProxyUser.clear();
    ds.ApplyProxy();
    EXPECT_EQ(p.ProxyServer, "proxy.loja");
    EXPECT_FALSE(p.BasicAuthentication);
    EXPECT_EQ(p.ProxyUsername, "");
    EXPECT_EQ(p.ProxyPassword, "");

    ds.UseProxy = false;
    ds.ProxyUser = "joao";
    ds.ApplyProxy();
    EXPECT_EQ(p.ProxyServer, "");
    EXPECT_EQ(p.ProxyPort, 0);
    EXPECT_FALSE(p.BasicAuthentication);
    EXPECT_EQ(p.ProxyUsername, "");
}

// ---------------------------------------------------------------------------------------------
// Against the real SQL web server, in front of a database of the test's own (through the local
// Firebird server, which the web server shares with the test).
// ---------------------------------------------------------------------------------------------
class RealServerTest : public DialogsFixture {
protected:
    // A server for each test, serving that test's database; a failure to start fails the test
    // (never a skip).
    void SetUp() override {
        DialogsFixture::SetUp();
        db = std::make_unique<TempDatabase>(TempDatabase::Mode::Server);
        db->Exec("create table T (ID integer not null primary key, NOME varchar(40), "
                 "VALOR double precision, DT date, QTD numeric(15,2))");
        db->Exec("insert into T values (1, 'Ação ''um''', 1234.5, '2024-07-15', 10.25)");
        db->Exec("insert into T values (2, null, -0.125, null, null)");
        db->Exec("insert into T values (3, 'três', 0, '1899-12-30', -1)");
        db->Detach();
        try {
            web = std::make_unique<SqlWebServerProcess>(std::vector<std::string>{db->DatabaseName()});
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
        ds.URL = web->BaseURL();
        ds.DataBaseName = db->DatabaseName();
        ds.User = db->User();
        ds.Password = db->Password();
        ds.SetReadOnly(true);
    }
    void TearDown() override {
        DialogsFixture::TearDown();
    }

    // Sends the statements through a recording proxy of the test's own.
    void UseProxy(RecordingProxy& proxy) {
        ds.UseProxy = true;
        ds.ProxyHost = "localhost";
        ds.ProxyPort = proxy.Port();
    }

    std::unique_ptr<TempDatabase> db;
    std::unique_ptr<SqlWebServerProcess> web;
    TKVTAppDataSet ds;
};

TEST_F(RealServerTest, SelectGivesTheSameRowsCompressedOrNot) {
    const char* sql = "select ID, NOME, VALOR, DT, QTD from T where ID >= :MENOR order by ID\r\n";
    ds.Params.ParseSQL(sql);
    ds.Params[0].SetAsInteger(1);

    ds.ExecuteRemote(sql, false);
    ASSERT_TRUE(ds.Active());
    EXPECT_FALSE(ds.ExchangeFailed());
    auto plain = RowsOf(ds);
    std::vector<vcl::TFieldType> plainTypes;
    for (int i = 0; i < ds.FieldCount(); ++i) plainTypes.push_back(ds.Fields()[i].DataType());

    ds.Compressed = true;
    ds.ExecuteRemote(sql, false);
    ASSERT_TRUE(ds.Active());
    EXPECT_EQ(RowsOf(ds), plain);
    for (int i = 0; i < ds.FieldCount(); ++i) EXPECT_EQ(ds.Fields()[i].DataType(), plainTypes[i]);

    ASSERT_EQ(plain.size(), 3u);
    EXPECT_EQ(ds.FieldByName("NOME").AsString(), "três");  // last row is current after RowsOf
    ds.First();
    EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 1);
    EXPECT_EQ(ds.FieldByName("NOME").AsString(), "Ação 'um'");
    EXPECT_DOUBLE_EQ(ds.FieldByName("VALOR").AsFloat(), 1234.5);
    EXPECT_DOUBLE_EQ(ds.FieldByName("DT").AsDateTime(), vcl::EncodeDate(2024, 7, 15));
    EXPECT_DOUBLE_EQ(ds.FieldByName("QTD").AsFloat(), 10.25);
    ds.Next();
    EXPECT_TRUE(ds.FieldByName("NOME").IsNull());
    EXPECT_TRUE(ds.FieldByName("DT").IsNull());
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(RealServerTest, StatementsTravelUncompressedAndChangeTheDatabase) {
    RecordingProxy proxy;
    UseProxy(proxy);
    ds.Compressed = true;

    const char* update = "update T set NOME = :NOME, VALOR = :VALOR, DT = :DT where ID = :ID\r\n";
    ds.Params.ParseSQL(update);
    ds.Params[0].SetAsString("O'Neil");
    ds.Params[1].SetAsFloat(7.5);
    ds.Params[2].SetAsDate(vcl::EncodeDate(2025, 1, 31));
    ds.Params[3].SetAsInteger(2);
    ds.ExecuteRemote(update, true);
    EXPECT_TRUE(Boxes().empty()) << Boxes()[0].Text;
    EXPECT_FALSE(ds.Active());

    ds.Params.Clear();
    ds.ExecuteRemote("/* lista */ select * from T\r\n", false);
    EXPECT_FALSE(ds.Active()) << "an answer to a statement that fails the SELECT test was loaded";

    auto reqs = proxy.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    for (const RecordedRequest& r : reqs) {
        EXPECT_EQ(r.Field("z"), "false");
        EXPECT_EQ(r.Target, web->BaseURL() + "/ikvtwebserver.dll/sql");
    }
    EXPECT_EQ(reqs[0].Field("q"),
              "update T set NOME = 'O''Neil', VALOR = 7.5000, DT = '01/31/2025' where ID = 2  ");

    EXPECT_EQ(db->Value("select NOME from T where ID = 2"), "O'Neil");
    EXPECT_DOUBLE_EQ(db->Double("select VALOR from T where ID = 2"), 7.5);
    EXPECT_EQ(db->Value("select DT from T where ID = 2"), "2025-01-31");
    db->Detach();

    ds.ExecuteRemote("select ID from T where ID = 2\r\n", false);
    ASSERT_EQ(proxy.Requests().size(), 3u);
    EXPECT_EQ(proxy.Requests()[2].Field("z"), "true");
    EXPECT_TRUE(ds.Active());
    EXPECT_EQ(ds.RecordCount(), 1);
}

TEST_F(RealServerTest, NullParameterMeansNullAsInDirectMode) {
    const char* del = "delete from T where NOME = :NOME or DT = :DT\r\n";
    ds.Params.ParseSQL(del);
    ds.Params[0].SetAsString("Ação 'um'");
    ds.Params[0].SetNull();
    ds.Params[1].SetNull();
    ds.ExecuteRemote(del, false);
    EXPECT_TRUE(Boxes().empty()) << Boxes()[0].Text;
    EXPECT_EQ(db->Count("T"), 3) << "a NULL key value deleted rows";

    const char* ins = "insert into T (ID, NOME, VALOR) values (:ID, :NOME, :VALOR)\r\n";
    ds.Params.Clear();
    ds.Params.ParseSQL(ins);
    ds.Params[0].SetAsInteger(4);
    ds.Params[1].SetNull();
    ds.Params[2].SetNull();
    db->Detach();
    ds.ExecuteRemote(ins, false);
    EXPECT_TRUE(Boxes().empty()) << Boxes()[0].Text;
    EXPECT_EQ(db->Rows("select NOME, VALOR from T where ID = 4"),
              (std::vector<vendrola::test::Row>{{std::nullopt, std::nullopt}}));
}

TEST_F(RealServerTest, ServerErrorsBecomeErrorBoxes) {
    ds.ExecuteRemote("select * from TABELA_QUE_NAO_EXISTE\r\n", true);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_NE(Boxes()[0].Text.find("TABELA_QUE_NAO_EXISTE"), std::string::npos) << Boxes()[0].Text;
    EXPECT_FALSE(ds.Active());

    EXPECT_TRUE(ds.ExchangeFailed());
    ds.Params.ParseSQL("insert into T (ID) values (:ID)\r\n");
    ds.Params[0].SetAsInteger(1);  // the key is taken
    ds.ExecuteRemote("insert into T (ID) values (:ID)\r\n", true);
    ASSERT_EQ(Boxes().size(), 2u);
    // Firebird's own text, with its quotes (the page carries them escaped).
    EXPECT_NE(Boxes()[1].Text.find("PRIMARY or UNIQUE KEY constraint \"INTEG_2\" on table \"T\""),
              std::string::npos)
        << Boxes()[1].Text;
    EXPECT_EQ(waitOpenAtBox, std::vector<int>(2, 0));

    // A compressed SELECT that fails gets the error page too, which is no zlib stream.
    ds.Compressed = true;
    EXPECT_THROW(ds.ExecuteRemote("select * from TABELA_QUE_NAO_EXISTE\r\n", true),
                 EZDecompressionError);
    EXPECT_FALSE(ds.Active());
    EXPECT_EQ(Boxes().size(), 2u);
}

TEST_F(RealServerTest, ProxyGetsBasicCredentials) {
    RecordingProxy proxy;
    UseProxy(proxy);
    ds.ProxyUser = "caixa";
    ds.ProxyPass = "s3nh@ 1";
    ds.ExecuteRemote("select ID from T\r\n", false);
    ASSERT_TRUE(ds.Active());
    EXPECT_EQ(ds.RecordCount(), 3);
    auto reqs = proxy.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].ProxyAuthorization, "Basic Y2FpeGE6czNuaEAgMQ==");  // caixa:s3nh@ 1
}

}  // namespace
