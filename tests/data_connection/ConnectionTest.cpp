/*
 * Checks how TInfoIBDatabase connects in its two modes: remote, where the login is a form post to
 * a local web server, and direct, where it attaches to a temporary Firebird database. The mode
 * comes from a settings file in the test's own folder, which SetConnected reads again at each
 * connect unless UseRegProps is false, so a test has to write the file before connecting. Results
 * are then read from the connection's flags and attachment, the requests the login server recorded
 * and the messages shown. The form encoding is also checked by itself at the end.
 */
#include <gtest/gtest.h>

#include "data/FormPost.h"
#include "data/InfoIBDatabase.h"
#include "data/Settings.h"
#include "tests/data_connection/SettingsFixture.h"
#include "tests/net/LoopbackServers.h"
#include "tests/support/TempDatabase.h"

using vendrola::TInfoIBDatabase;
using vendrola::test::TempDatabase;

namespace {

// The server's answer is appended to this text as it came, so the trailing carriage return puts it
// on its own line.
const char* const LoginRefused = "Não foi possível conectar. Usuário/Senha inválidos\r";

// The SQL web server's login action, answering what the test says.
class LoginServer {
public:
    // The route is registered before the server starts. The handler runs on a server thread, which
    // is why the recorded requests are guarded by the mutex; Status and Answer are read at each
    // request, so a test can change them between connects.
    LoginServer() {
        S.Server.Post("/ikvtwebserver.dll/login",
                      [this](const httplib::Request& r, httplib::Response& res) {
                          std::lock_guard<std::mutex> g(M);
                          Requests.push_back(r);
                          res.status = Status;
                          res.set_content(Answer, "text/plain");
                      });
        S.Start();
    }
    size_t Count() {
        std::lock_guard<std::mutex> g(M);
        return Requests.size();
    }
    std::string Base() const { return S.Url(""); }

    testnet::TTestServer S;
    std::mutex M;
    std::vector<httplib::Request> Requests;
    std::string Answer = "true";
    int Status = 200;
};

class ConnectionTest : public testconn::SettingsFixture {
protected:
    // Rewrites the whole file, so keys from an earlier call are gone unless passed again in the
    // extra lines.
    void RemoteSettings(const std::string& extra = "") {
        WriteSettings("WebServerActive=1\r\nURLBase=" + Login.Base() + "\r\n" + extra);
    }
    // Clears the old lines first, so a connection can be given new credentials after a failed
    // login.
    static void Credentials(TInfoIBDatabase& db, const std::vector<std::string>& lines) {
        db.Params.Clear();
        for (const auto& l : lines) db.Params.Add(l);
    }
    LoginServer Login;
};

TEST_F(ConnectionTest, SettingsFileAndSupportDatabasePath) {
    EXPECT_EQ(vendrola::SettingsFileName(), FDriveC + "/KVT/Bin/KVT.ini");
    RemoveSettings();
    EXPECT_EQ(vendrola::GetSupportDatabasePath(),
              std::string(VENDROLA_SUPPORT_SERVER) + ":D:\\KVT\\Dados\\KVTSUPORTE.FDB");
    // The key is written in lower case with blanks around the equals sign and after the value, and
    // the path still comes back trimmed.
    WriteSettings("dbsuporte = servidor/3051:D:\\Outro\\SUPORTE.FDB \r\n");
    EXPECT_EQ(vendrola::GetSupportDatabasePath(), "servidor/3051:D:\\Outro\\SUPORTE.FDB");
    // Without the variable the path falls back to the fixed drive folder.
    unsetenv("VENDROLA_DRIVE_C");
    EXPECT_EQ(vendrola::SettingsFileName(), "/opt/kvt/drive_c/KVT/Bin/KVT.ini");
}

TEST_F(ConnectionTest, LoadRegPropsReadsEveryKeyAndResetsAbsentOnes) {
    TInfoIBDatabase db;
    auto& p = db.InfoMultiTierProps();
    p.WebServer = "outro.dll";
    p.AltWebServer = "alt.exe";
    p.Compressed = true;
    // Integers other than 0 and 1 count as true here: 2 and -1 both switch their option on.
    // Hexadecimal is accepted as well: 0x1F90 is 4096 + 3840 + 144 = 8080.
    WriteSettings(
        "WebServerActive=1\r\nWebServerShowWait=2\r\nURLBase=http://srv:8080/kvt\r\n"
        "ProxyEnabled=-1\r\nProxyHost=proxy.loja\r\nProxyPorta=0x1F90\r\nProxyUsuario=joão\r\n"
        "ProxySenha=s&nha\r\nWebServerCompressed=1\r\n");
    // Set to false first, so that the true found after loading can only have come from the file.
    p.Compressed = false;
    db.LoadRegProps();
    EXPECT_TRUE(p.Compressed);
    EXPECT_TRUE(p.Active);
    EXPECT_TRUE(p.ShowWait);
    EXPECT_EQ(p.URL, "http://srv:8080/kvt");
    EXPECT_TRUE(p.UseProxy);
    EXPECT_EQ(p.ProxyHost, "proxy.loja");
    EXPECT_EQ(p.ProxyPort, 8080);
    EXPECT_EQ(p.ProxyUser, "joão");
    EXPECT_EQ(p.ProxyPass, "s&nha");

    // Keys gone (or unreadable integers): back to the defaults; the two unread ones stay.
    WriteSettings("WebServerActive=sim\r\nProxyPorta=8080a\r\n");
    // An integer with trailing characters is rejected as a whole: 8080a yields 0, not 8080.
    db.LoadRegProps();
    EXPECT_FALSE(p.Active);
    EXPECT_FALSE(p.ShowWait);
    EXPECT_EQ(p.URL, "");
    EXPECT_FALSE(p.UseProxy);
    EXPECT_EQ(p.ProxyHost, "");
    EXPECT_EQ(p.ProxyPort, 0);
    EXPECT_EQ(p.ProxyUser, "");
    EXPECT_EQ(p.ProxyPass, "");
    EXPECT_EQ(p.WebServer, "outro.dll");
    EXPECT_EQ(p.AltWebServer, "alt.exe");
    EXPECT_FALSE(p.Compressed);

    // Not reloaded when UseRegProps is false.
    p.URL = "http://guardado";
    db.UseRegProps = false;
    WriteSettings("URLBase=http://do.arquivo\r\n");
    db.LoadRegProps();
    EXPECT_EQ(p.URL, "http://guardado");
}

TEST_F(ConnectionTest, RemoteLoginAnswers) {
    // The whole answer is compared without regard to case and without trimming, so "True" connects
    // but " true" and "true" with a line break do not. Only a plain "false" brings up the refusal
    // message; other answers leave the connection closed without a word.
    struct {
        const char* answer;
        bool connected;
        bool message;
    } cases[] = {{"true", true, false},   {"TRUE", true, false},   {"True", true, false},
                 {" true", false, false}, {"true\r\n", false, false}, {"false", false, true},
                 {"False", false, true},  {"FALSE\r\n", false, false}, {"erro", false, false},
                 {"", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("answer \"") + c.answer + "\"");
        // The cases share one fixture, so messages from the previous round have to go.
        Messages().clear();
        Login.Answer = c.answer;
        RemoteSettings();
        TInfoIBDatabase db;
        db.AlwaysConnected = true;
        db.DatabaseName = "servidor:D:\\KVT\\Dados\\KVTSUPORTE.FDB";
        Credentials(db, {"USER_NAME=joão silva", "Password=a&b=c"});
        db.SetConnected(true);  // never raises for an answer
        EXPECT_EQ(db.Connected(), c.connected);
        EXPECT_EQ(db.RemoteConnected(), c.connected);
        // A remote login opens no Firebird attachment, even when it succeeds.
        EXPECT_EQ(db.Attachment(), nullptr);
        if (c.message) {
            ASSERT_EQ(Messages().size(), 1u);
            // The answer keeps its own case in the message: "False" is shown as "False".
            EXPECT_EQ(Messages()[0].Text, std::string(LoginRefused) + c.answer);
            EXPECT_EQ(Messages()[0].Type, vcl::TMsgDlgType::mtError);
            EXPECT_EQ(Messages()[0].Buttons, vcl::mbOK);
        } else {
            EXPECT_TRUE(Messages().empty());
        }
    }
    // One request per case: an answer that does not connect is not followed by a second try.
    ASSERT_EQ(Login.Count(), std::size(cases));
    const httplib::Request& r = Login.Requests[0];
    EXPECT_EQ(r.version, "HTTP/1.0");
    EXPECT_EQ(r.get_header_value("Content-Type"), "application/x-www-form-urlencoded");
    // Letters go out as single Windows-1252 bytes (ã is %E3), a blank as a plus sign and the dot
    // as %2E, and each field, the last included, ends with an ampersand. A credential line is
    // split at its first equals sign only, so the password here is a&b=c.
    EXPECT_EQ(r.body,
              "db=servidor%3AD%3A%5CKVT%5CDados%5CKVTSUPORTE%2EFDB&u=jo%E3o+silva&p=a%26b%3Dc&");
}

TEST_F(ConnectionTest, MissingCredentialLinesAreSentEmptyToTheConfiguredProgram) {
    // A second route under another program name; it records into the same list, so it takes the
    // same lock.
    Login.S.Server.Post("/outro.dll/login", [this](const httplib::Request& r, httplib::Response& res) {
        std::lock_guard<std::mutex> g(Login.M);
        Login.Requests.push_back(r);
        res.set_content("true", "text/plain");
    });
    RemoteSettings();
    TInfoIBDatabase db;
    db.AlwaysConnected = true;
    // This name is not among the keys read from the file, so it survives the reload done by the
    // connect.
    db.InfoMultiTierProps().WebServer = "outro.dll";
    db.SetConnected(true);
    EXPECT_TRUE(db.Connected());
    db.SetConnected(true);  // already connected: no second login
    ASSERT_EQ(Login.Count(), 1u);
    EXPECT_EQ(Login.Requests[0].path, "/outro.dll/login");
    // All three fields are sent even when there is nothing to put in them.
    EXPECT_EQ(Login.Requests[0].body, "db=&u=&p=&");
}

TEST_F(ConnectionTest, WithoutAlwaysConnectedNothingIsSentAndConnectedReadsTrue) {
    RemoteSettings();
    // AlwaysConnected keeps its default here. In remote mode, connecting then only records the
    // requested state, and the path is never used.
    TInfoIBDatabase db;
    db.DatabaseName = "/nao/existe.fdb";  // would fail if anything attached
    db.SetConnected(true);
    EXPECT_TRUE(db.Connected());
    EXPECT_TRUE(db.RemoteConnected());
    db.SetConnected(false);
    EXPECT_FALSE(db.Connected());
    EXPECT_FALSE(db.RemoteConnected());
    EXPECT_EQ(Login.Count(), 0u);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(ConnectionTest, LoginNeverGoesThroughTheProxy) {
    testnet::TTestProxy proxy;
    RemoteSettings("ProxyEnabled=1\r\nProxyHost=localhost\r\nProxyPorta=" +
                   std::to_string(proxy.Port) + "\r\nProxyUsuario=u\r\nProxySenha=s\r\n");
    // Offers the proxy through the environment too, as an HTTP client may pick it up from there
    // without being told.
    setenv("http_proxy", ("http://localhost:" + std::to_string(proxy.Port)).c_str(), 1);
    TInfoIBDatabase db;
    db.AlwaysConnected = true;
    db.SetConnected(true);
    // The variable belongs to the whole process, so it is removed as soon as the connect is done.
    unsetenv("http_proxy");
    // Shows that the proxy settings were really read, so the login passed them over rather than
    // missing them.
    EXPECT_TRUE(db.InfoMultiTierProps().UseProxy);
    EXPECT_TRUE(db.Connected());
    EXPECT_EQ(Login.Count(), 1u);
    EXPECT_TRUE(proxy.Requests().empty());
}

TEST_F(ConnectionTest, HttpErrorsLeaveTheWriteToConnected) {
    RemoteSettings();
    Login.Status = 500;
    TInfoIBDatabase db;
    db.AlwaysConnected = true;
    // An HTTP error is not treated as an answer: it leaves SetConnected as an exception carrying
    // the status line, with both flags still false and no message shown.
    try {
        db.SetConnected(true);
        FAIL() << "500 taken as an answer";
    } catch (const vcl::EHTTPProtocolError& e) {
        EXPECT_EQ(e.Message(), "HTTP/1.1 500 Internal Server Error");
    }
    EXPECT_FALSE(db.RemoteConnected());
    EXPECT_FALSE(db.Connected());
    EXPECT_TRUE(Messages().empty());

    // With no listener on the port the failure is a socket error, a different class from the HTTP
    // one above.
    WriteSettings("WebServerActive=1\r\nURLBase=http://127.0.0.1:" +
                  std::to_string(testnet::ClosedPort()) + "\r\n");
    EXPECT_THROW(db.SetConnected(true), vcl::ESocketError);
    EXPECT_FALSE(db.RemoteConnected());

    // The server fixed, the next connect logs in.
    Login.Status = 200;
    // The file still points to the closed port, so it has to be written again along with the
    // status.
    RemoteSettings();
    db.SetConnected(true);
    EXPECT_TRUE(db.Connected());
}

TEST_F(ConnectionTest, ModeFollowsTheSettingsFileAtEachConnect) {
    TempDatabase fdb;
    TInfoIBDatabase db;
    db.DatabaseName = fdb.DatabaseName();
    Credentials(db, fdb.ParamsLines());
    db.AlwaysConnected = true;
    // Stored settings say remote, but without the file Active is reset: direct.
    db.InfoMultiTierProps().Active = true;
    RemoveSettings();
    db.SetConnected(true);
    EXPECT_FALSE(db.InfoMultiTierProps().Active);
    EXPECT_TRUE(db.Connected());
    // The attachment tells the modes apart: it is set after a direct connect and null after a
    // remote one, while Connected is true in both.
    EXPECT_NE(db.Attachment(), nullptr);
    db.SetConnected(false);
    EXPECT_EQ(db.Attachment(), nullptr);

    // Next connect: the file now says remote.
    RemoteSettings();
    db.SetConnected(true);
    EXPECT_TRUE(db.Connected());
    EXPECT_EQ(db.Attachment(), nullptr);
    EXPECT_EQ(Login.Count(), 1u);
    EXPECT_TRUE(vendrola::IsRemote(&db));
    db.SetConnected(false);
    EXPECT_EQ(Login.Count(), 1u);  // a disconnect sends nothing

    // UseRegProps false: the stored settings decide, whatever the file says.
    TInfoIBDatabase stored;
    // The file says remote at this point, so the direct attachment below proves that it is
    // ignored.
    stored.UseRegProps = false;
    stored.DatabaseName = fdb.DatabaseName();
    Credentials(stored, fdb.ParamsLines());
    stored.SetConnected(true);
    EXPECT_NE(stored.Attachment(), nullptr);
    EXPECT_FALSE(vendrola::IsRemote(&stored));
    stored.SetConnected(false);
    // The mode is changed while disconnected and takes effect at the next connect. AlwaysConnected
    // is off, so no login is needed for it to read as connected.
    stored.InfoMultiTierProps().Active = true;
    stored.SetConnected(true);
    EXPECT_TRUE(stored.Connected());
    EXPECT_EQ(stored.Attachment(), nullptr);

    vcl::TIBDatabase plain;
    // IsRemote may be asked about a plain platform connection or a null pointer; both count as not
    // remote.
    EXPECT_FALSE(vendrola::IsRemote(&plain));
    EXPECT_FALSE(vendrola::IsRemote(nullptr));
}

TEST_F(ConnectionTest, DirectModeThroughTheServerWithFirebirdsMessages) {
    TempDatabase fdb(TempDatabase::Mode::Server);
    RemoveSettings();
    TInfoIBDatabase db;
    db.DatabaseName = fdb.DatabaseName();
    // Searching at position 0 only makes this a test for the prefix: the attach must go through
    // the server, where the password is checked.
    ASSERT_EQ(db.DatabaseName.rfind("localhost", 0), 0u);
    // The prefix guarantees a password different from the real one, whatever that is.
    Credentials(db, {"user_name=" + fdb.User(), "password=errada" + fdb.Password()});
    try {
        db.SetConnected(true);
        FAIL() << "wrong password accepted";
    } catch (const vcl::EIBError& e) {
        // Looks for a part of the text only, as the message may hold more around Firebird's own
        // sentence.
        EXPECT_NE(e.Message().find("Your user name and password are not defined"),
                  std::string::npos)
            << e.Message();
    }
    EXPECT_FALSE(db.Connected());

    // The same object is used again: a refused login must not prevent a later good one.
    Credentials(db, fdb.ParamsLines());
    db.SetConnected(true);
    EXPECT_TRUE(db.Connected());
    db.SetConnected(false);
    EXPECT_FALSE(db.Connected());

    db.DatabaseName = "localhost:/nao/existe/base.fdb";
    EXPECT_THROW(db.SetConnected(true), vcl::EIBError);
    EXPECT_FALSE(db.Connected());
}

TEST_F(ConnectionTest, DestroyingConnectedConnectionsDetaches) {
    TempDatabase fdb;
    // Counts the client attachments other than the one asking, leaving out Firebird's own system
    // ones. The count is therefore 1 while the connection below lives and 0 once it is destroyed.
    const char* others =
        "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
        "AND MON$SYSTEM_FLAG = 0";
    RemoveSettings();
    {
        TInfoIBDatabase db;
        db.DatabaseName = fdb.DatabaseName();
        Credentials(db, fdb.ParamsLines());
        db.SetConnected(true);
        EXPECT_EQ(fdb.Int(others), 1);
    }
    EXPECT_EQ(fdb.Int(others), 0);
    {
        // Leaves the block while still connected, so the disconnect happens during destruction.
        RemoteSettings();
        TInfoIBDatabase db;
        db.SetConnected(true);
        EXPECT_TRUE(db.Connected());
    }  // the remote disconnect still reads its settings record
}

TEST(FormPost, PostsTheFieldsAndClosesFirst) {
    testnet::TTestServer s;
    std::string body;
    s.Server.Post("/x", [&](const httplib::Request& r, httplib::Response& res) {
        body = r.body;
        res.set_content("ok", "text/plain");
    });
    s.Start();
    vcl::THttpClient http;
    // The reply arrives only after the handler has stored the body, so it can be read right away.
    // An empty value still sends its name, and a literal percent sign becomes %25.
    EXPECT_EQ(vendrola::PostForm(http, s.Url("/x"), {{"q", "ação 100%"}, {"z", ""}}), "ok");
    EXPECT_EQ(body, "q=a%E7%E3o+100%25&z=&");
}

}  // namespace
