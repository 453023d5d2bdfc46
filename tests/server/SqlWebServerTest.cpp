/*
 * Drives the real SQL web server over HTTP and checks its answers, its log and its exit code
 * against what the test sees through its own database connection. The fixture makes a temporary
 * database and starts a server that serves it; SetUp then creates the tables and a few rows that
 * later counts rely on. Requests go out as encoded forms, and answers are decoded from XML or from
 * a zlib stream into packets that can be compared value by value. Tests that need other options
 * start a second server beside the fixture's, and stop it before reading its log. A refused or
 * failed statement still answers status 200, so the body tells success from error.
 */
#include <gtest/gtest.h>

#include <httplib.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/db/PacketCodec.h"
#include "platform/ibx/IBDatabase.h"
#include "platform/ibx/IBQuery.h"
#include "tests/data_remote/SqlWebServerProcess.h"
#include "tests/server/ServerRequests.h"
#include "tests/support/TempDatabase.h"

using namespace vcl;
using vendrola::test::SqlWebServerProcess;
using vendrola::test::TempDatabase;
using vendrola::test::ErrorMessage;
using vendrola::test::Form;
using vendrola::test::kPage;

namespace {

// The real server as a child process on a free port, without --host: its first line must say
// it listens on the loopback address by default.
class ServerProcess : public SqlWebServerProcess {
public:
    // The base constructor has already started the child when this body runs, so what is left is
    // to check its first output line. A mismatch throws, which fails the test while its fixture or
    // local server is being built, before a request is sent.
    explicit ServerProcess(const std::vector<std::string>& databases, std::vector<std::string> extra = {},
                           const Environment& env = {})
        : SqlWebServerProcess(databases, std::move(extra), false, env) {
        const std::string prefix = "listening on 127.0.0.1:";
        // rfind with position 0 can match only at index 0, so this is a prefix test: the port that
        // follows is free to vary, the address is not.
        if (StartOutput().rfind(prefix, 0) != 0) {
            Stop();
            throw std::runtime_error("unexpected first line: " + StartOutput());
        }
    }
};

// Unpacks a whole zlib stream whose unpacked size is not known beforehand, by trying ever larger
// buffers. A 3 MiB result fails at 1 MiB and succeeds at 4 MiB. Corrupt or incomplete input throws
// instead of returning part of the data.
std::string Inflate(const std::string& z) {
    std::string out(1 << 20, '\0');
    for (;;) {
        // uncompress takes the room available in len and leaves the number of bytes written there,
        // so it has to be set afresh on each pass.
        uLongf len = out.size();
        int rc = uncompress(reinterpret_cast<Bytef*>(&out[0]), &len, reinterpret_cast<const Bytef*>(z.data()), z.size());
        if (rc == Z_BUF_ERROR) { out.resize(out.size() * 4); continue; }
        if (rc != Z_OK) throw std::runtime_error("not a zlib stream");
        // Drops the unused zero bytes at the end, which would otherwise reach the packet decoder
        // as data.
        out.resize(len);
        return out;
    }
}

// Gives each test a fresh database and a server process of its own, so rows, pooled attachments
// and log lines do not carry over from one test to the next.
class SqlWebServerTest : public ::testing::Test {
protected:
    // The server goes first, so that its log is removed after it and the database, declared before
    // it, is still there while it shuts down. A log already gone does no harm: the result of
    // unlink is ignored.
    ~SqlWebServerTest() override {
        server.reset();
        unlink(logFile.c_str());
    }
    void SetUp() override {
        db.CreateSupportSchema();
        // These two rows are counted on below: tests expect 2 here, or 3 after one insert. Between
        // them they carry accents, double quotes and a null, the values most easily lost in XML.
        db.Exec("insert into Centro_Custos values ('01', 'ADMINISTRAÇÃO', 'DÉBITO', 'SIM')");
        db.Exec("insert into Centro_Custos values ('01.001', 'Aluguel \"sala\"', null, 'NÃO')");
        // The single 'SP' row, with a null ex, a semicolon in its text, a fraction and a date.
        // InsertMinasRows uses 'MG', so a filter on uf keeps the two sets apart.
        db.Exec("insert into tabela_ibpt values ('01012100', null, 0, 'Cavalos; reprodutores', 7.85, 9.85, 18, 0, "
                "'SP', '2024-07-15')");
        db.Detach();
    }
    // n rows of MG: NCM 00000000 on, EX null on every seventh, descriptions of 200 accented
    // characters, rates in eighths.
    void InsertMinasRows(int n) {
        // One block makes the rows inside Firebird, without a round trip for each. For i = 8 it
        // gives ncm '00000008', ex 2 (mod(8, 7) is 1, so mod(8, 3) is taken) and aliqnac 1.0; for
        // i = 7 ex is null. Eighths have an exact binary form, so both answer formats can be
        // compared without a tolerance.
        db.Exec("execute block as declare i integer = 0; begin while (i < " + std::to_string(n) +
                ") do begin insert into tabela_ibpt (ncm, ex, tabela, descricao, aliqnac, uf, data) values "
                "(lpad(:i, 8, '0'), iif(mod(:i, 7) = 0, null, mod(:i, 3)), 0, "
                "'Descrição número ' || :i || ' ' || rpad('', 200, 'çé'), :i / 8.0, 'MG', '2024-01-20'); "
                "i = i + 1; end end");
        db.Detach();
    }
    // Sends one form on a connection of its own; port 0 means the fixture's server. The result is
    // empty when no full answer came back, so it has to be tested before its status or body is
    // read.
    httplib::Result Post(const std::string& path, const std::string& body, int port = 0) {
        httplib::Client c("127.0.0.1", port ? port : server->Port());
        c.set_read_timeout(30, 0);
        return c.Post(path.c_str(), body, "application/x-www-form-urlencoded");
    }
    // Runs q with the fixture's correct credentials. z asks for the compressed binary answer
    // instead of XML, and program is the part of the path before the action, which callers vary to
    // show that other names are served too.
    httplib::Result Sql(const std::string& q, bool z = false, const std::string& program = "/ikvtwebserver.dll") {
        return Post(program + "/sql", Form({{"z", z ? "true" : "false"}, {"db", db.DatabaseName()}, {"u", db.User()},
                                            {"p", db.Password()}, {"q", q}}));
    }
    // The order of these three members matters: the log's name is built from db, and the server
    // needs both. The server therefore starts before SetUp has created any table.
    TempDatabase db{TempDatabase::Mode::Server};
    std::string logFile = db.Path() + ".log";
    std::unique_ptr<ServerProcess> server =
        std::make_unique<ServerProcess>(std::vector<std::string>{db.DatabaseName()}, std::vector<std::string>{"--log", logFile});
};

}  // namespace

// The outcome of a login is in the body alone: the status is 200 for a wrong password and for a
// database the server does not list, just as for a success.
TEST_F(SqlWebServerTest, LoginAnswersTrueOrFalse) {
    auto login = [&](const std::string& dbName, const std::string& pw, const std::string& path) {
        auto r = Post(path, Form({{"db", dbName}, {"u", db.User()}, {"p", pw}}));
        EXPECT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        return r->body;
    };
    EXPECT_EQ(login(db.DatabaseName(), db.Password(), "/ikvtwebserver.dll/login"), "true");
    EXPECT_EQ(login(db.DatabaseName(), db.Password(), "/kvt/base/kvtwebserver.exe/login"), "true");
    EXPECT_EQ(login(db.DatabaseName(), "wrong", "/ikvtwebserver.dll/login"), "false");
    EXPECT_EQ(login("localhost:/nao/existe.fdb", db.Password(), "/ikvtwebserver.dll/login"), "false");
}

TEST_F(SqlWebServerTest, SelectUncompressedAndCompressedGiveTheSameRows) {
    const std::string q = "select * from Centro_Custos order by Codigo";
    auto plain = Sql(q, false);
    auto packed = Sql(q, true, "/base/outro.dll");
    ASSERT_TRUE(plain && packed);
    EXPECT_EQ(plain->status, 200);
    // An error page also comes with status 200, so the absence of its title is what shows that
    // rows came back.
    EXPECT_EQ(plain->body.find("KVT.Net"), std::string::npos) << plain->body;
    EXPECT_EQ(static_cast<unsigned char>(packed->body[0]), 0x78);  // zlib header
    TDataPacket a = PacketFromXml(plain->body);
    // The compressed answer carries the dataset's own binary form, not the XML text.
    EXPECT_TRUE(IsBinaryPacket(Inflate(packed->body)));
    TDataPacket b = PacketFromBinary(Inflate(packed->body));
    ASSERT_EQ(a.RowCount(), 2u);
    ASSERT_EQ(b.RowCount(), 2u);
    ASSERT_EQ(a.FieldCount(), 4);
    ASSERT_EQ(b.FieldCount(), 4);
    for (int f = 0; f < 4; ++f) {
        EXPECT_EQ(a.Fields[f].Name, b.Fields[f].Name);
        EXPECT_EQ(a.Fields[f].DataType, ftString);
        EXPECT_EQ(b.Fields[f].DataType, ftString);
        for (size_t r = 0; r < 2; ++r) EXPECT_EQ(a.Value(r, f), b.Value(r, f)) << f << "," << r;
    }
    // Firebird stores unquoted names in capitals, so the column written as Codigo comes back as
    // CODIGO.
    EXPECT_EQ(a.Fields[0].Name, "CODIGO");
    EXPECT_EQ(a.Fields[0].Size, 50);
    EXPECT_EQ(a.Value(0, 1), Variant("ADMINISTRAÇÃO"));  // Windows-1252 bytes throughout
    EXPECT_EQ(a.Value(1, 1), Variant("Aluguel \"sala\""));
    EXPECT_TRUE(a.Value(1, 2).IsNull());
    EXPECT_TRUE(b.Value(1, 2).IsNull());

    // Numbers and dates too.
    auto t1 = Sql("select ncm, ex, tabela, aliqnac, data from tabela_ibpt", false);
    // The same row again in binary form, to be compared with the one that went through XML text.
    auto t2 = Sql("select ncm, ex, tabela, aliqnac, data from tabela_ibpt", true);
    TDataPacket x = PacketFromXml(t1->body), y = PacketFromBinary(Inflate(t2->body));
    ASSERT_EQ(x.RowCount(), 1u);
    for (int f = 0; f < 5; ++f) EXPECT_EQ(x.Value(0, f), y.Value(0, f)) << f;
    EXPECT_EQ(x.Fields[3].DataType, ftFloat);
    // An exact comparison: the digits written in the XML must read back as the very double that
    // 7.85 gives.
    EXPECT_EQ(x.Value(0, 3).AsFloat(), 7.85);
    EXPECT_EQ(x.Fields[4].DataType, ftDate);
    EXPECT_EQ(x.Value(0, 4).AsFloat(), EncodeDate(2024, 7, 15));
    EXPECT_TRUE(x.Value(0, 1).IsNull());
}

// An answer of many batches of rows and several pieces of body (megabytes of XML): both forms
// hold every row, in order, with the same values.
TEST_F(SqlWebServerTest, LargeAnswersInBothFormsHoldEveryRow) {
    const int n = 9000;
    InsertMinasRows(n);
    const std::string q = "select ncm, ex, descricao, aliqnac from tabela_ibpt where uf = 'MG' order by ncm";
    auto plain = Sql(q, false);
    auto packed = Sql(q, true);
    ASSERT_TRUE(plain && packed);
    ASSERT_EQ(plain->status, 200);
    // Guards the test itself: if the rows ever became fewer or shorter, the answer could stay
    // under 2 MiB and the checks below would pass without exercising a body sent in pieces.
    EXPECT_GT(plain->body.size(), size_t(2) << 20) << "the answer fits one piece: nothing tested";
    EXPECT_EQ(plain->get_header_value("Content-Length"), std::to_string(plain->body.size()));
    EXPECT_EQ(packed->get_header_value("Content-Length"), std::to_string(packed->body.size()));
    TDataPacket a = PacketFromXml(plain->body);
    TDataPacket b = PacketFromBinary(Inflate(packed->body));
    ASSERT_EQ(a.RowCount(), size_t(n));
    ASSERT_EQ(b.RowCount(), size_t(n));
    // The first and last rows, and rows on either side of multiples of 2048, where a row lost or
    // repeated between batches would shift what follows.
    for (size_t r : {size_t(0), size_t(2047), size_t(2048), size_t(4095), size_t(n - 1)}) {
        for (int f = 0; f < 4; ++f) EXPECT_EQ(a.Value(r, f), b.Value(r, f)) << r << "," << f;
        // The rows are ordered by a zero-padded ncm, so text order is number order and the row's
        // index is its ncm: row 2047 must hold '00002047', four zeros and four digits.
        EXPECT_EQ(a.Value(r, 0).AsString(), std::string(8 - std::to_string(r).size(), '0') + std::to_string(r));
    }
    // Row 7 is one of those whose ex was made null, since mod(7, 7) is 0.
    EXPECT_TRUE(a.Value(7, 1).IsNull());

    // And no rows at all: the fields alone, in both forms.
    auto none = Sql("select ncm, descricao from tabela_ibpt where uf = 'XX'", false);
    auto noneZ = Sql("select ncm, descricao from tabela_ibpt where uf = 'XX'", true);
    ASSERT_TRUE(none && noneZ);
    TDataPacket e1 = PacketFromXml(none->body), e2 = PacketFromBinary(Inflate(noneZ->body));
    EXPECT_EQ(e1.RowCount(), 0u);
    EXPECT_EQ(e2.RowCount(), 0u);
    ASSERT_EQ(e2.FieldCount(), 2);
    EXPECT_EQ(e2.Fields[1].Name, "DESCRICAO");
    // The last row's text taken from the binary form, which shows that accented bytes survive to
    // the end of the stream.
    EXPECT_EQ(b.Value(n - 1, 2).AsString().rfind("Descrição número 8999 çéçé", 0), 0u);
}

TEST_F(SqlWebServerTest, OtherStatementsRunInTheirOwnCommittedTransaction) {
    auto r = Sql("update Centro_Custos set Descricao = 'ÇÃO ' || Codigo where Codigo starting with '01'");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "OK");
    // Read through the test's own connection, which sees the new text only if the server has
    // committed the update by the time it answered OK.
    EXPECT_EQ(db.Value("select Descricao from Centro_Custos where Codigo = '01.001'"), std::string("ÇÃO 01.001"));
    // Line ends inside a value are kept as sent.
    Sql("insert into Centro_Custos (Codigo, Descricao) values ('02', 'a\r\nb')");
    EXPECT_EQ(db.Value("select Descricao from Centro_Custos where Codigo = '02'"), std::string("a\r\nb"));
    // A statement that fails changes nothing.
    auto dup = Sql("insert into Centro_Custos (Codigo) values ('01')");
    EXPECT_NE(ErrorMessage(dup->body).find("violation of PRIMARY or UNIQUE KEY constraint"), std::string::npos);
    EXPECT_EQ(db.Count("Centro_Custos"), 3);
    db.Detach();
}

TEST_F(SqlWebServerTest, ErrorsAnswerTheErrorPageWithFirebirdsMessage) {
    // The quoted name holds characters special to HTML, and Firebird repeats it in its message, so
    // the page must escape it as a&lt;b&amp;c. Column 15 is where the name begins: "select * from
    // " takes 14 characters.
    auto r = Sql("select * from \"a<b&c\"");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body.rfind(kPage, 0), 0u) << r->body;
    EXPECT_EQ(ErrorMessage(r->body),
              "Dynamic SQL Error\n-SQL error code = -204\n-Table unknown\n-a&lt;b&amp;c\n-At line 1, column 15");
    // A marker left in the text reaches Firebird as written (no value is made up for it).
    auto m = Sql("update Centro_Custos set Descricao = 'x' where Codigo <>:xCodigo");
    EXPECT_NE(ErrorMessage(m->body).find("Column unknown\n-XCODIGO"), std::string::npos) << m->body;
    // The request asks for compression, yet the error page is expected as plain text: ErrorMessage
    // looks for its markers in the body as received.
    auto wrong = Post("/ikvtwebserver.dll/sql", Form({{"z", "true"}, {"db", db.DatabaseName()}, {"u", db.User()},
                                                     {"p", "bad"}, {"q", "select 1 from rdb$database"}}));
    EXPECT_EQ(ErrorMessage(wrong->body),
              "Your user name and password are not defined. Ask your database administrator to set up a Firebird "
              "login.");
}

TEST_F(SqlWebServerTest, APooledAttachmentThatDiedIsReplaced) {
    // Besides checking the answer, this first request leaves the server holding an attachment,
    // which the count below needs to find.
    ASSERT_EQ(Sql("select count(*) from Centro_Custos")->body.find("KVT.Net"), std::string::npos);
    // Ends the server's attachments from the outside, as a restart of Firebird would.
    const std::string others = " from mon$attachments where mon$attachment_id <> current_connection and mon$system_flag = 0";
    EXPECT_GE(db.Int("select count(*)" + others), 1);
    db.Exec("delete" + others);
    db.Detach();
    // Sent once, with no retry by the test: the server has to notice the dead attachment and still
    // answer this very request with the two rows counted.
    auto r = Sql("select count(*) from Centro_Custos");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body.find("KVT.Net"), std::string::npos) << r->body;
    EXPECT_EQ(PacketFromXml(r->body).Value(0, 0).AsInteger(), 2);
}

TEST_F(SqlWebServerTest, MalformedAndOversizedRequests) {
    // %G1 is not a valid escape, since G is no hexadecimal digit. The request must be refused as
    // malformed, not run with a guessed value.
    auto r = Post("/ikvtwebserver.dll/sql", "z=false&db=x&q=%G1&");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(Post("/ikvtwebserver.dll/sql", Form({{"db", db.DatabaseName()}}))->status, 400);  // no q
    EXPECT_EQ(Post("/ikvtwebserver.dll/other", "a=b")->status, 404);
    // The path is one that POST accepts; only the method is wrong, hence 405 and not 404.
    EXPECT_EQ(httplib::Client("127.0.0.1", server->Port()).Get("/ikvtwebserver.dll/sql")->status, 405);

    // Raw garbage on the socket: a 400 and the server lives on.
    {
        httplib::Client c("127.0.0.1", server->Port());
        // The length is given because the first byte is a NUL: built from the bare literal, the
        // string would be empty. The 10 bytes are NUL, 0xFF, a space and the seven letters.
        auto g = c.Post("/x/sql", std::string("\x00\xFF garbage", 10), "application/x-www-form-urlencoded");
        ASSERT_TRUE(g);
        EXPECT_EQ(g->status, 400);
    }
    ServerProcess small({db.DatabaseName()}, {"--max-body-mb", "1"});
    // Encode leaves letters as they are, so the body is just over 2 MiB, twice what this server
    // accepts.
    std::string big = Form({{"db", db.DatabaseName()}, {"q", std::string(2 * 1024 * 1024, 'x')}});
    auto tooBig = Post("/ikvtwebserver.dll/sql", big, small.Port());
    ASSERT_TRUE(tooBig);
    EXPECT_EQ(tooBig->status, 413);
    EXPECT_NE(tooBig->body.find("limite"), std::string::npos) << tooBig->body;
    // Goes to the fixture's server, the one that received the malformed requests above, to show
    // that it still works.
    EXPECT_EQ(Sql("select 1 from rdb$database")->status, 200);
    EXPECT_EQ(small.Stop(), 0);
}

TEST_F(SqlWebServerTest, SeveralClientsAtOnceThroughABoundedPool) {
    // Twelve client threads share three attachments, so requests have to wait for one to come
    // free; a server that refused them instead would show up in failed.
    ServerProcess bounded({db.DatabaseName()}, {"--max-attachments", "3"});
    std::atomic<int> ok{0}, failed{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 12; ++t)
        clients.emplace_back([&, t] {
            httplib::Client c("127.0.0.1", bounded.Port());
            c.set_read_timeout(60, 0);
            // Even turns insert and odd turns count, so each thread adds 5 rows: 12 threads give
            // 120 answers and 60 rows. The names do not collide, as t * 100 + i differs for each
            // insert (thread 11, turn 8 gives L1108).
            for (int i = 0; i < 10; ++i) {
                std::string q = i % 2 ? "select count(*) from Centro_Custos"
                                      : "insert into Filiais_PF values ('L" + std::to_string(t * 100 + i) + "', 'SIM')";
                auto r = c.Post("/ikvtwebserver.dll/sql",
                                Form({{"z", "false"}, {"db", db.DatabaseName()}, {"u", db.User()}, {"p", db.Password()},
                                      {"q", q}}),
                                "application/x-www-form-urlencoded");
                (r && r->status == 200 && r->body.find("KVT.Net") == std::string::npos ? ok : failed)++;
            }
        });
    // The counters are read after the joins, once no thread can still change them.
    for (auto& c : clients) c.join();
    EXPECT_EQ(ok, 120);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(db.Count("Filiais_PF"), 60);
    db.Detach();
    EXPECT_EQ(bounded.Stop(), 0);  // SIGTERM: clean exit
}

// Writes wait for a turn on their database, SELECTs never do. Each write below runs until the
// test moves a sequence on (sequences stand outside transactions), so those that have a turn
// stay running in Firebird, and the monitoring tables count them.
TEST_F(SqlWebServerTest, WritesTakeTurnsOnADatabaseAndSelectsDoNot) {
    db.Exec("create sequence turn_gate");
    // Counts the held writes that are executing in Firebird now, known by the word in their
    // comment. Writes still queued in the server have not reached Firebird and are not counted.
    auto running = [this] {
        // The marker is split here, so that this statement does not count itself.
        return static_cast<int>(db.Int("select count(*) from mon$statements where mon$state = 1 and "
                                       "mon$sql_text containing 'turn' || 'mark'"));
    };
    // Four clients write in both rounds: with 2 turns two of them must wait, with 4 all run
    // together.
    for (int writers : {2, 4}) {
        SCOPED_TRACE("--writers " + std::to_string(writers));
        // Closes the gate before any client starts. The second round needs this, because the first
        // one ends with the gate open.
        db.Exec("alter sequence turn_gate restart with 0");
        ServerProcess turns({db.DatabaseName()}, {"--writers", std::to_string(writers)});
        std::atomic<int> ok{0};
        std::vector<std::thread> clients;
        for (int t = 0; t < 4; ++t)
            clients.emplace_back([&, t] {
                httplib::Client c("127.0.0.1", turns.Port());
                // Long enough for a write that first waits for its turn and is then held at the
                // gate.
                c.set_read_timeout(120, 0);
                // Each write spins while the sequence reads 0; gen_id with a step of 0 reads it
                // without moving it. The limit on i ends the loop even if the test never opens the
                // gate. The insert comes after the loop, so a row shows that the write was let
                // through.
                const std::string q =
                    "execute block as declare i bigint = 0; begin /* turnmark */ "
                    "while (gen_id(turn_gate, 0) = 0 and i < 2000000000) do i = i + 1; "
                    "insert into Filiais_PF values ('T" + std::to_string(t) + "', 'SIM'); end";
                auto r = c.Post("/ikvtwebserver.dll/sql",
                                Form({{"z", "false"}, {"db", db.DatabaseName()}, {"u", db.User()},
                                      {"p", db.Password()}, {"q", q}}),
                                "application/x-www-form-urlencoded");
                if (r && r->status == 200 && r->body == "OK") ++ok;
                else ADD_FAILURE() << (r ? r->body : std::string("no answer"));
            });
        // As many as have a turn reach Firebird and run there; the rest wait in the server.
        int most = 0;
        // Polls at 10 ms intervals, up to 1000 times, and stops as soon as the expected number is
        // seen, so a slow start is tolerated without a fixed wait.
        for (int i = 0; i < 1000 && most < writers; ++i) {
            most = std::max(most, running());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(most, writers);
        // The loop above stops on reaching the limit, so it cannot show that the limit holds.
        // After a pause in which another write could have slipped in, the count must still be the
        // same.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(running(), writers);
        // A SELECT meanwhile is answered at once.
        httplib::Client c("127.0.0.1", turns.Port());
        // Much shorter than the time the writes are allowed: a SELECT queued behind them would run
        // out of time and fail the test.
        c.set_read_timeout(10, 0);
        auto r = c.Post("/ikvtwebserver.dll/sql",
                        Form({{"z", "false"}, {"db", db.DatabaseName()}, {"u", db.User()}, {"p", db.Password()},
                              {"q", "select count(*) from Centro_Custos"}}),
                        "application/x-www-form-urlencoded");
        ASSERT_TRUE(r);
        EXPECT_NE(r->body.find("ROWDATA"), std::string::npos) << r->body;

        // Opens the gate. This has to come before the joins, since the client threads end only
        // when their writes are answered.
        db.Exec("alter sequence turn_gate restart with 1");
        for (auto& t : clients) t.join();
        EXPECT_EQ(ok, 4);
        EXPECT_EQ(db.Int("select count(*) from Filiais_PF where Nome starting with 'T'"), 4);
        // The next round inserts the same names, T0 to T3, and expects to count exactly four
        // again.
        db.Exec("delete from Filiais_PF where Nome starting with 'T'");
        db.Detach();
        EXPECT_EQ(turns.Stop(), 0);
    }
}

namespace {

// Reads the bytes as they stand, so a NUL or a line end can be looked for. A file that cannot be
// opened reads as empty, so a check that some text is absent proves little without another that
// finds something.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// An embedded database at a path of the test's choosing, with one table (Filiais_PF) and one row.
struct EmbeddedFile {
    // The path has no host part, so the engine inside the test process creates the file. It is
    // closed at the end, before a server process is started on it.
    explicit EmbeddedFile(const std::string& name) : dir(vendrola::test::SharedTempDir()), path(dir + "/" + name) {
        vcl::TIBDatabase d;
        Name(d);
        d.CreateDatabase();
        Run(d, "create table Filiais_PF (Loja varchar(30) not null primary key, Ativa varchar(3))");
        Run(d, "insert into Filiais_PF values ('LOJA CENTRO', 'SIM')");
        d.Close();
    }
    // Removes the whole directory, and with it whatever else a test put there, such as the logs of
    // the password test.
    ~EmbeddedFile() { std::filesystem::remove_all(dir); }
    int64_t Rows() {
        vcl::TIBDatabase d;
        Name(d);
        d.Open();
        int64_t n = Run(d, "select count(*) from Filiais_PF", true).Value(0, 0).AsInteger();
        d.Close();
        return n;
    }
    // Gives a new database object its path and login. Params.Add appends, so it is meant to be
    // called once for each object.
    void Name(vcl::TIBDatabase& d) const {
        d.DatabaseName = path;
        d.Params.Add("user_name=SYSDBA");
        d.Params.Add("password=masterkey");
    }
    static TDataPacket Run(vcl::TIBDatabase& d, const char* sql, bool fetch = false) {
        return vendrola::test::RunCommitted(d, sql, fetch);
    }
    std::string dir, path;
};

// The one text expected for bad credentials, whether the server itself refuses them for an
// embedded file or Firebird does for its own database.
const char* kRefusedText =
    "Your user name and password are not defined. Ask your database administrator to set up a Firebird login.";

}  // namespace

// A compressed SELECT of many rows goes out as it is fetched: counted first, no Content-Length,
// the same zlib stream to the byte as the whole answer. One that fails after its first rows is
// cut off by a reset, never ended as if whole.
TEST_F(SqlWebServerTest, ALargeCompressedAnswerGoesAsItIsFetched) {
    const int n = 9000;
    InsertMinasRows(n);
    // Rows are sent as fetched from 1,000 on here, while the fixture's server, without that
    // option, sends the same 9,000 whole; that gives the two answers to compare. Its log is a
    // separate file, which the test must remove itself.
    ServerProcess streaming({db.DatabaseName()}, {"--stream-rows", "1000", "--log", logFile + ".2"});
    auto post = [&](int port, const std::string& q) {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(30, 0);
        return c.Post("/ikvtwebserver.dll/sql",
                      Form({{"z", "true"}, {"db", db.DatabaseName()}, {"u", db.User()}, {"p", db.Password()}, {"q", q}}),
                      "application/x-www-form-urlencoded");
    };
    const std::string q = "select ncm, ex, descricao, aliqnac, data from tabela_ibpt where uf = 'MG' order by ncm";
    auto whole = post(server->Port(), q);
    auto flowing = post(streaming.Port(), q);
    ASSERT_TRUE(whole && flowing);
    EXPECT_EQ(whole->get_header_value("Content-Length"), std::to_string(whole->body.size()));
    // The headers leave before the last row is fetched, when the compressed length cannot be known
    // yet.
    EXPECT_FALSE(flowing->has_header("Content-Length"));
    EXPECT_EQ(flowing->status, 200);
    EXPECT_EQ(flowing->body, whole->body);
    EXPECT_EQ(PacketFromBinary(Inflate(flowing->body)).RowCount(), size_t(n));
    // Under the count, as before.
    auto small = post(streaming.Port(), "select * from tabela_ibpt where uf = 'SP'");
    ASSERT_TRUE(small);
    EXPECT_EQ(small->get_header_value("Content-Length"), std::to_string(small->body.size()));

    // Rows that are not those counted (a sequence, outside the snapshot, picks them: 5,000 when
    // counted, 3,000 when fetched), found once 3,000 went out: the connection is reset.
    db.Exec("create sequence stream_pick");
    db.Detach();
    // The sequence moves once for each 'MG' row. While counting it runs from 1 to 9000, and the
    // first condition keeps 5,000 rows. While fetching it runs from 9001 to 18000, so the first
    // condition fails throughout and the second keeps 9001 to 12000, which is 3,000 rows. Both
    // numbers pass the 1,000 needed for streaming, and the log line below must name them.
    auto failing = post(streaming.Port(), "select ncm from tabela_ibpt where uf = 'MG' and "
                                          "(gen_id(stream_pick, 1) <= 5000 or gen_id(stream_pick, 0) between 9001 and 12000)");
    // The client reports no result for a body that breaks off, which is how the module can tell a
    // cut answer from a short one.
    EXPECT_FALSE(failing) << "a cut answer ended as if whole: " << (failing ? failing->body.size() : 0) << " bytes";
    // And one that cannot be counted so goes as a whole, with its error page.
    auto uncounted = post(streaming.Port(), "select ncm from tabela_ibpt where uf = 'MG' with lock");
    ASSERT_TRUE(uncounted);
    EXPECT_TRUE(uncounted->has_header("Content-Length"));
    // Stopped before the log is read, so that its lines are all written.
    EXPECT_EQ(streaming.Stop(), 0);
    const std::string log = ReadFile(logFile + ".2");
    EXPECT_NE(log.find(std::to_string(n) + " rows, sent as fetched"), std::string::npos) << log;
    EXPECT_NE(log.find("3000 rows, sent as fetched (not the 5000 counted: cut off)"), std::string::npos) << log;
    unlink((logFile + ".2").c_str());
}

TEST_F(SqlWebServerTest, StatementsWithoutTheRightCredentialsAreRefused) {
    // The embedded file checks against the credentials the server was started with (the test's
    // own; the user is the tables' owner, since the embedded engine still applies its rights).
    EmbeddedFile file("suporte.fdb");
    ServerProcess both({file.path, db.DatabaseName()}, {"--log", logFile},
                       {{"SQLWEBSERVER_USER", "SYSDBA"}, {"SQLWEBSERVER_PASSWORD", "s3nha da loja"}});
    // Puts one row in this table too, as the embedded file has, so that a delete that got through
    // would show in either database.
    db.Exec("insert into Filiais_PF values ('LOJA CENTRO', 'SIM')");
    db.Detach();
    struct Case {
        std::string Db, User, Password;
        bool Embedded;
    };
    // Near misses as well as blanks: a password one character short, one with a trailing space,
    // the right password under another user, and the other database's password.
    const std::vector<Case> refused = {
        {file.path, "", "", true},
        {file.path, "SYSDBA", "", true},
        {file.path, "SYSDBA", "s3nha da loj", true},
        {file.path, "caixa", "s3nha da loja", true},
        {file.path, "SYSDBA", "s3nha da loja ", true},
        {file.path, "SYSDBA", db.Password(), true},
        {db.DatabaseName(), "", "", false},
        {db.DatabaseName(), db.User(), "", false},
        {db.DatabaseName(), db.User(), db.Password() + "x", false},
    };
    for (const Case& c : refused) {
        std::vector<std::pair<std::string, std::string>> f = {{"z", "false"}, {"db", c.Db}};
        // An empty value leaves the field out of the form altogether, so these cases test a
        // missing field, not one sent empty.
        if (!c.User.empty()) f.push_back({"u", c.User});
        if (!c.Password.empty()) f.push_back({"p", c.Password});
        f.push_back({"q", "delete from Filiais_PF"});
        auto r = Post("/ikvtwebserver.dll/sql", Form(f), both.Port());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(ErrorMessage(r->body), kRefusedText) << c.Db << " u=" << c.User << " p=" << c.Password;
        // q was added last, so this takes it off and leaves the same credentials for the login.
        f.pop_back();
        auto l = Post("/ikvtwebserver.dll/login", Form(f), both.Port());
        ASSERT_TRUE(l);
        EXPECT_EQ(l->body, "false") << c.Db << " u=" << c.User << " p=" << c.Password;
    }
    EXPECT_EQ(file.Rows(), 1);
    EXPECT_EQ(db.Count("Filiais_PF"), 1);
    db.Detach();

    // The right ones: user names are compared as Firebird does, without letter case.
    auto ok = Post("/ikvtwebserver.dll/sql",
                   Form({{"z", "false"}, {"db", file.path}, {"u", "sysdba"}, {"p", "s3nha da loja"},
                         {"q", "delete from Filiais_PF"}}),
                   both.Port());
    EXPECT_EQ(ok->body, "OK");
    EXPECT_EQ(Post("/ikvtwebserver.dll/login", Form({{"db", file.path}, {"u", "SYSDBA"}, {"p", "s3nha da loja"}}),
                   both.Port())->body,
              "true");
    EXPECT_EQ(Sql("delete from Filiais_PF")->body, "OK");
    EXPECT_EQ(both.Stop(), 0);
    EXPECT_EQ(file.Rows(), 0);
    EXPECT_EQ(db.Count("Filiais_PF"), 0);
    db.Detach();
}

TEST_F(SqlWebServerTest, AnUnlistedDatabaseIsRefusedTheSameWayWhetherItExistsOrNot) {
    // A database that exists (the fixture's own file, by its path and through the server, both
    // unlisted), one that does not, and names that only start like the listed one.
    TempDatabase other{TempDatabase::Mode::Server};
    other.Detach();
    const std::string missing = other.Path() + ".nao-existe.fdb";
    const std::string listed = db.DatabaseName();
    std::string expected;
    // The names with a NUL are built with explicit lengths so that the byte is really sent. A
    // comparison that stopped at the NUL would take them for the listed database; the one with a
    // space and the one in capitals guard against trimming and ignoring case.
    for (const std::string& name : {other.DatabaseName(), other.Path(), std::string("localhost:") + missing, missing,
                                    std::string("/etc/shadow"), listed + std::string(1, '\0'),
                                    listed + std::string("\0.x", 3), listed + " ", "LOCALHOST:" + db.Path()}) {
        // One statement that only reads and one that would create a file: the refusal must not
        // depend on what was asked.
        for (const char* q : {"select 1 from rdb$database", "create shadow 1 '/tmp/x.shd'"}) {
            auto r = Post("/ikvtwebserver.dll/sql",
                          Form({{"z", "false"}, {"db", name}, {"u", db.User()}, {"p", db.Password()}, {"q", q}}));
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, 200);
            EXPECT_EQ(ErrorMessage(r->body), "Banco de dados não disponível neste servidor");
            // The first answer becomes the model, and all 18 (nine names, two statements each)
            // must equal it to the byte, so nothing in the page tells whether a file exists.
            if (expected.empty()) expected = r->body;
            EXPECT_EQ(r->body, expected) << "answer differs for " << name;
        }
        auto l = Post("/ikvtwebserver.dll/login", Form({{"db", name}, {"u", db.User()}, {"p", db.Password()}}));
        EXPECT_EQ(l->body, "false");
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
    // No attachment was made to the existing one.
    EXPECT_EQ(other.Int("select count(*) from mon$attachments where mon$attachment_id <> current_connection "
                        "and mon$system_flag = 0"),
              0);
    other.Detach();

    // A NUL in db is kept in the log line, escaped, and the line goes on to its outcome.
    EXPECT_EQ(server->Stop(), 0);
    std::string log = ReadFile(logFile);
    EXPECT_EQ(log.find('\0'), std::string::npos);
    // The 26 bytes are the length of "select 1 from rdb$database". The NUL appears as the four
    // characters \x00, and the rest of the name and the outcome still follow on the same line.
    EXPECT_NE(log.find("db=" + listed + "\\x00.x u=SYSDBA z=false select (26 bytes) -> refused (database not served)\n"),
              std::string::npos)
        << log;
}

TEST_F(SqlWebServerTest, TheLogNeverHoldsThePassword) {
    // Passwords that are also words of the server's own messages, of a path and of a user name.
    EmbeddedFile file("relatorio.fdb");
    // Each value also occurs in ordinary text: "rel" begins the file's name, "DBA" ends the
    // user's, and "password" stands in Firebird's message. The log must be free of them there too,
    // not only where the password field would be.
    for (const std::string secret : {"password", "rel", "DBA"}) {
        SCOPED_TRACE(secret);
        const std::string log = file.dir + "/" + secret + ".log";
        {
            ServerProcess s({file.path, db.DatabaseName()}, {"--log", log},
                            {{"SQLWEBSERVER_USER", "SYSDBA"}, {"SQLWEBSERVER_PASSWORD", secret}});
            auto post = [&](const std::string& action, std::vector<std::pair<std::string, std::string>> f) {
                auto r = Post("/ikvtwebserver.dll/" + action, Form(f), s.Port());
                EXPECT_TRUE(r);
                return r ? r->body : std::string();
            };
            const std::vector<std::pair<std::string, std::string>> creds = {
                {"db", file.path}, {"u", "SYSDBA"}, {"p", secret}};
            // Takes the first list by value, so creds stays unchanged and can be extended afresh
            // for each request.
            auto with = [&](std::vector<std::pair<std::string, std::string>> f,
                            std::vector<std::pair<std::string, std::string>> more) {
                f.insert(f.end(), more.begin(), more.end());
                return f;
            };
            EXPECT_EQ(post("login", creds), "true");
            EXPECT_EQ(post("login", {{"db", file.path}, {"u", "SYSDBA"}, {"p", secret + "x"}}), "false");
            EXPECT_EQ(PacketFromXml(post("sql", with(creds, {{"q", "select count(*) from Filiais_PF"}}))).RowCount(), 1u);
            // Errors whose texts quote the password, the path and the user.
            EXPECT_NE(ErrorMessage(post("sql", with(creds, {{"q", "select cast('" + secret + "' as integer) from rdb$database"}})))
                          .find("conversion error"),
                      std::string::npos);
            EXPECT_NE(ErrorMessage(post("sql", with(creds, {{"q", "select * from \"" + secret + "\""}}))).find("Table unknown"),
                      std::string::npos);
            // The wrong password contains the right one, so logging a rejected password would give
            // the secret away as well.
            EXPECT_EQ(ErrorMessage(post("sql", {{"db", file.path}, {"u", "SYSDBA"}, {"p", "x" + secret}, {"q", "select 1"}})),
                      kRefusedText);
            // Through the Firebird server: its own message for a wrong password ("password").
            EXPECT_EQ(ErrorMessage(post("sql", {{"db", db.DatabaseName()}, {"u", db.User()}, {"p", secret}, {"q", "select 1"}})),
                      kRefusedText);
            // In the path, the statement's first word and the control bytes of db.
            post("sql", with({{"db", file.path + "\n" + secret}, {"u", "SYSDBA"}, {"p", secret}}, {{"q", secret + " x"}}));
            post("x" + secret + "/sql", with(creds, {{"q", "select 1 from rdb$database"}}));
            EXPECT_EQ(s.Stop(), 0);
        }
        std::string text = ReadFile(log);
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
        // A mask is not accepted either: stars in the middle of a known word would show where the
        // password matched.
        EXPECT_EQ(text.find("***"), std::string::npos) << text;
        EXPECT_EQ(text.find("p="), std::string::npos) << text;
        // One whole line per request, each with its outcome.
        int requests = 0, outcomes = 0;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            // Picks out the lines that stand for requests, in either form they can take, and skips
            // others such as those about starting.
            if (line.find(" POST ") == std::string::npos && line.find(" [omitted] ") == std::string::npos) continue;
            ++requests;
            outcomes += line.find(" -> ") != std::string::npos;
        }
        // Two logins, six statements sent to the plain program path and one to the path holding
        // the secret make nine. The outcomes must match, so no entry was dropped or cut short.
        EXPECT_EQ(requests, 9) << text;
        EXPECT_EQ(outcomes, 9) << text;
        EXPECT_NE(text.find("-> true"), std::string::npos) << text;
        EXPECT_NE(text.find("-> refused (credentials)"), std::string::npos) << text;
    }
}

TEST_F(SqlWebServerTest, AStatementOfAMegabyteInAFormBodyRuns) {
    // The statement the module would send for a long text: 1 MB, over any small form limit.
    const std::string text(1024 * 1024 - 100, 'x');
    // The bulk sits in an SQL comment, so the statement is about 1 MiB while the value stored is
    // 40 characters. Finding that value afterwards shows that the statement ran.
    auto r = Sql("insert into Centro_Custos (Codigo, Descricao) values ('09', '" + std::string(40, 'y') + "')" +
                 " /* " + text + " */");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "OK");
    EXPECT_EQ(db.Value("select Descricao from Centro_Custos where Codigo = '09'"), std::string(40, 'y'));
    db.Detach();
}

// Runs the program directly, without the fixture, as none of these calls gets as far as serving a
// database.
TEST(SqlWebServerCli, HelpAndBadOptions) {
    std::string bin = SQLWEBSERVER_BIN;
    EXPECT_EQ(std::system((bin + " --help > /dev/null").c_str()), 0);
    EXPECT_NE(std::system((bin + " --port abc 2> /dev/null").c_str()), 0);
    EXPECT_NE(std::system((bin + " --nope 2> /dev/null").c_str()), 0);
    // No database named, or an embedded one without the credentials requests must bring: it
    // refuses to start and says why.
    const std::string out = vendrola::test::SharedTempDir();
    // Removes both variables from the child's environment, so that a developer's own settings
    // cannot supply the credentials whose absence is being tested.
    const std::string noEnv = "env -u SQLWEBSERVER_USER -u SQLWEBSERVER_PASSWORD ";
    // Expects a normal exit with code exactly 2, which a crash or a shell that cannot find the
    // program would not give, and looks for the given text in what went to the error output. Each
    // call overwrites the same err file.
    auto refuses = [&](const std::string& args, const std::string& says) {
        int rc = std::system((noEnv + bin + " --port 0 " + args + " > /dev/null 2> " + out + "/err").c_str());
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 2) << args;
        EXPECT_NE(ReadFile(out + "/err").find(says), std::string::npos) << args << ": " << ReadFile(out + "/err");
    };
    refuses("", "--database");
    // The first database goes through a Firebird server and would need no credentials here; the
    // second is a plain path, and one such is enough for the refusal.
    refuses("--database localhost:/srv/a.fdb --database /srv/b.fdb", "SQLWEBSERVER_PASSWORD");
    refuses("--database /srv/b.fdb --log /dev/null", "SQLWEBSERVER_USER");
    std::filesystem::remove_all(out);
}
