// The query component as the screens use it, in both modes of the connection: directly on an
// embedded Firebird database, and through the real SQL web server in front of a database of the
// same kind. The same calls must give the same results; where the modes differ by design, the
// test says which way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "data/GetSQLValue.h"
#include "data/InfoIBDatabase.h"
#include "data/InfoIBQuery.h"
#include "data/InfoIBTransaction.h"
#include "platform/ibx/IBDatabase.h"
#include "platform/ui/headless/DialogDriver.h"
#include "tests/data_remote/LoopbackHttp.h"
#include "tests/support/SupportModes.h"
#include "tests/support/TempDatabase.h"

using namespace vendrola;
using vendrola::test::RecordingProxy;
using vendrola::test::Mode;
using vendrola::test::ModeName;
using vendrola::test::WebServer;
using vendrola::test::TempDatabase;

namespace {

using Binder = std::function<void(TInfoIBQuery&)>;

class QueryFixture : public testing::Test {
protected:
    void StartIn(Mode mode, const std::string& extraSettings = {}) {
        FMode = mode;
        FDriveC = test::MakeTempFolder("/tmp/vendrola_drive_c_XXXXXX");
        ASSERT_FALSE(FDriveC.empty());
        auto& dialogs = vcl::headless::TDialogDriver::Instance();
        dialogs.Reset();
        vcl::SetDialogBackend(nullptr);

        db = test::DatabaseFor(mode);
        ASSERT_NO_FATAL_FAILURE(test::WriteModeSettings(mode, FDriveC, extraSettings));

        db->Exec("create table T (ID integer not null primary key, NOME varchar(40), "
                 "VALOR double precision, DT date)");
        db->Detach();

        conn.DatabaseName = db->DatabaseName();
        conn.Params.Add("user_name=" + db->User());
        conn.Params.Add("password=" + db->Password());
        conn.SetConnected(true);
        tra.SetDefaultDatabase(&conn);
        q.SetDatabase(&conn);
        q.SetTransaction(&tra);
    }

    void TearDown() override {
        if (!FDriveC.empty()) test::RemoveModeSettings(FDriveC);
        vcl::headless::TDialogDriver::Instance().Reset();
    }

    // What a screen does to change data: restart the transaction, fill the statement and its
    // values, run it, commit.
    void Exec(const std::string& sql, const Binder& bind = nullptr) {
        tra.SetActive(false);
        tra.SetActive(true);
        q.Close();
        q.SQL().SetText(sql);
        if (bind) bind(q);
        q.ExecQuery();
        tra.Commit();
    }
    // And to read: restart, fill, open.
    void Open(const std::string& sql, const Binder& bind = nullptr) {
        tra.SetActive(false);
        tra.SetActive(true);
        q.Close();
        q.SQL().SetText(sql);
        if (bind) bind(q);
        q.OpenQuery();
    }

    void InsertSampleRows() {
        const char* ins = "insert into T (ID, NOME, VALOR, DT)\r\nvalues (:ID, :NOME, :VALOR, :DT)";
        Exec(ins, [](TInfoIBQuery& q) {
            q.ParamByName("ID").SetAsInteger(1);
            q.ParamByName("NOME").SetAsString("Ação 'um'");
            q.ParamByName("VALOR").SetAsFloat(1234.5);
            q.ParamByName("DT").SetAsDate(vcl::EncodeDate(2024, 7, 15));
        });
        Exec(ins, [](TInfoIBQuery& q) {
            q.ParamByName("ID").SetAsInteger(2);
            q.ParamByName("NOME").SetNull();
            q.ParamByName("VALOR").SetAsCurrency(-0.125);
            q.ParamByName("DT").SetNull();
        });
        Exec(ins, [](TInfoIBQuery& q) {
            q.ParamByName("ID").SetAsInteger(3);
            q.ParamByName("NOME").SetAsString("x :VALOR y");
            q.ParamByName("VALOR").SetAsFloat(0);
            q.ParamByName("DT").SetAsDateTime(vcl::EncodeDate(2000, 2, 29) + 0.75);
        });
    }

    const std::vector<vcl::headless::TRecordedMessage>& Boxes() {
        return vcl::headless::TDialogDriver::Instance().Messages;
    }

    Mode FMode = Mode::Direct;
    std::string FDriveC;
    std::unique_ptr<TempDatabase> db;
    TInfoIBDatabase conn;
    TInfoIBTransaction tra;
    TInfoIBQuery q;
};

class QueryModesTest : public QueryFixture, public testing::WithParamInterface<Mode> {
protected:
    void SetUp() override { StartIn(GetParam()); }
};

TEST_P(QueryModesTest, ParametersFollowTheStatementText) {
    q.SQL().SetText("select * from T where ID = :A or ID = :B or ID = :A");
    ASSERT_EQ(q.Params.Count(), 3);
    EXPECT_EQ(q.Params[0].Name, "A");
    EXPECT_EQ(q.Params[1].Name, "B");
    EXPECT_EQ(q.Params[2].Name, "A");
    EXPECT_EQ(&q.ParamByName("a"), &q.Params[0]);
    EXPECT_THROW(q.ParamByName("C"), vcl::EDatabaseError);

    q.ParamByName("A").SetAsInteger(1);
    vcl::TStringList same;
    same.SetText("select * from T where ID = :A or ID = :B or ID = :A");
    q.SetSQL(same);
    EXPECT_EQ(q.ParamByName("A").AsInteger(), 1) << "same text dropped the values";

    vcl::TStringList other;
    other.SetText("select * from T where ID = :A or ID = :B");
    q.SetSQL(other);
    EXPECT_EQ(q.Params.Count(), 2);
    EXPECT_TRUE(q.ParamByName("A").Value().IsEmpty());

    q.ParamByName("A").SetAsInteger(1);
    q.SQL().Add("order by ID");
    EXPECT_TRUE(q.ParamByName("A").Value().IsEmpty()) << "editing the lines kept old values";
}

TEST_P(QueryModesTest, ScreenSequenceWritesAndReadsTheSameValues) {
    InsertSampleRows();
    EXPECT_TRUE(Boxes().empty()) << Boxes()[0].Text;

    Open("select ID, NOME, VALOR, DT from T\r\nwhere ID >= :MENOR\r\norder by ID",
         [](TInfoIBQuery& q) { q.ParamByName("MENOR").SetAsInteger(1); });
    ASSERT_TRUE(q.Active());
    ASSERT_EQ(q.RecordCount(), 3);
    EXPECT_EQ(q.FieldByName("id").DataType(), vcl::ftInteger);
    EXPECT_EQ(q.FieldByName("NOME").DataType(), vcl::ftString);
    EXPECT_EQ(q.FieldByName("VALOR").DataType(), vcl::ftFloat);
    EXPECT_EQ(q.FieldByName("DT").DataType(), vcl::ftDate);

    q.First();
    EXPECT_EQ(q.FieldByName("ID").AsInteger(), 1);
    EXPECT_EQ(q.FieldByName("NOME").AsString(), "Ação 'um'");
    EXPECT_DOUBLE_EQ(q.FieldByName("VALOR").AsFloat(), 1234.5);
    EXPECT_DOUBLE_EQ(q.FieldByName("DT").AsDateTime(), vcl::EncodeDate(2024, 7, 15));
    q.Next();
    EXPECT_TRUE(q.FieldByName("NOME").IsNull());
    EXPECT_DOUBLE_EQ(q.FieldByName("VALOR").AsFloat(), -0.125);
    EXPECT_TRUE(q.FieldByName("DT").IsNull());
    q.Next();
    EXPECT_EQ(q.FieldByName("NOME").AsString(), "x :VALOR y");
    EXPECT_DOUBLE_EQ(q.FieldByName("DT").AsDateTime(), vcl::EncodeDate(2000, 2, 29));

    // Changes find their row through x-prefixed parameters; a NULL key finds no row.
    Exec("update T set NOME = :NOME where ID = :xID", [](TInfoIBQuery& q) {
        q.ParamByName("NOME").SetAsString("novo");
        q.ParamByName("xID").SetAsInteger(3);
    });
    Exec("delete from T where NOME = :xNOME", [](TInfoIBQuery& q) { q.ParamByName("xNOME").SetNull(); });
    Exec("delete from T where ID = :xID", [](TInfoIBQuery& q) { q.ParamByName("xID").SetAsInteger(1); });
    EXPECT_TRUE(Boxes().empty()) << Boxes()[0].Text;

    Open("select ID, NOME from T order by ID");
    ASSERT_EQ(q.RecordCount(), 2);
    q.First();
    EXPECT_EQ(q.FieldByName("ID").AsInteger(), 2);
    q.Next();
    EXPECT_EQ(q.FieldByName("NOME").AsString(), "novo");
}

TEST_P(QueryModesTest, EveryColumnTypeRoundTripsWithNulls) {
    db->Exec("create table TIPOS (ID integer not null primary key, S smallint, B bigint, "
             "F double precision, N numeric(15,2), D date, H time, TS timestamp, V varchar(30), "
             "C char(3), M blob sub_type text)");
    db->Detach();
    const char* ins =
        "insert into TIPOS (ID, S, B, F, N, D, H, TS, V, C, M)\r\n"
        "values (:ID, :S, :B, :F, :N, :D, :H, :TS, :V, :C, :M)";
    Exec(ins, [](TInfoIBQuery& q) {
        q.ParamByName("ID").SetAsInteger(1);
        q.ParamByName("S").SetAsSmallInt(-7);
        q.ParamByName("B").SetAsLargeInt(9000000000LL);
        q.ParamByName("F").SetAsFloat(1.0 / 3);
        q.ParamByName("N").SetAsCurrency(10.25);
        q.ParamByName("D").SetAsDate(vcl::EncodeDate(2024, 7, 15));
        q.ParamByName("H").SetAsTime(vcl::EncodeTime(9, 5, 7, 0));
        q.ParamByName("TS").SetAsDateTime(vcl::EncodeDate(2024, 7, 15));
        q.ParamByName("V").SetAsString("Ação, \"aspas\" e 'apóstrofo'");
        q.ParamByName("C").SetAsString("ab");
        q.ParamByName("M").DataType = vcl::ftMemo;
        q.ParamByName("M").SetValue(vcl::Variant("linha 1\r\nlinha 2"));
    });
    Exec(ins, [](TInfoIBQuery& q) {
        q.ParamByName("ID").SetAsInteger(2);
        for (const char* n : {"S", "B", "F", "N", "D", "H", "TS", "V", "C", "M"})
            q.ParamByName(n).SetNull();
    });
    EXPECT_TRUE(Boxes().empty()) << Boxes()[0].Text;

    Open("select * from TIPOS order by ID");
    ASSERT_EQ(q.RecordCount(), 2);
    const std::vector<std::pair<const char*, vcl::TFieldType>> types = {
        {"S", vcl::ftSmallint}, {"B", vcl::ftLargeint}, {"F", vcl::ftFloat}, {"N", vcl::ftBCD},
        {"D", vcl::ftDate},     {"H", vcl::ftTime},     {"TS", vcl::ftDateTime},
        {"V", vcl::ftString},   {"C", vcl::ftString}, {"M", vcl::ftMemo}};
    for (auto& [name, type] : types)
        EXPECT_EQ(static_cast<int>(q.FieldByName(name).DataType()), static_cast<int>(type)) << name;
    q.First();
    EXPECT_EQ(q.FieldByName("S").AsInteger(), -7);
    EXPECT_EQ(q.FieldByName("B").AsLargeInt(), 9000000000LL);
    // Remote mode carries four decimals of a float ("0.3333"), direct mode all of them.
    EXPECT_NEAR(q.FieldByName("F").AsFloat(), 1.0 / 3, GetParam() == Mode::Remote ? 1e-4 : 1e-15);
    EXPECT_DOUBLE_EQ(q.FieldByName("N").AsFloat(), 10.25);
    EXPECT_DOUBLE_EQ(q.FieldByName("D").AsDateTime(), vcl::EncodeDate(2024, 7, 15));
    EXPECT_NEAR(q.FieldByName("H").AsDateTime(), vcl::EncodeTime(9, 5, 7, 0), 1e-9);
    EXPECT_DOUBLE_EQ(q.FieldByName("TS").AsDateTime(), vcl::EncodeDate(2024, 7, 15));
    EXPECT_EQ(q.FieldByName("V").AsString(), "Ação, \"aspas\" e 'apóstrofo'");
    EXPECT_EQ(vcl::TrimRight(q.FieldByName("C").AsString()), "ab");
    EXPECT_EQ(q.FieldByName("M").AsString(), "linha 1\r\nlinha 2");
    q.Next();
    for (auto& [name, type] : types) EXPECT_TRUE(q.FieldByName(name).IsNull()) << name;
}

TEST_P(QueryModesTest, GetSQLValueReadsOneValueOrNothing) {
    InsertSampleRows();
    EXPECT_EQ(GetSQLValue(conn, "select NOME from T where ID = 1"), "Ação 'um'");
    EXPECT_EQ(GetSQLValue(conn, "select ID from T where ID = 3"), "3");
    EXPECT_EQ(GetSQLValue(conn, "select NOME from T where ID = 99"), "");
    EXPECT_EQ(GetSQLValue(conn, "select NOME from T where ID = 2"), "");
    EXPECT_EQ(GetSQLValue(conn, "select count(*) from T"), "3");
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(conn.Connected()) << "the given connection was touched";
}

TEST_P(QueryModesTest, OpenedQueryRefusesEdits) {
    InsertSampleRows();
    Open("select * from T");
    EXPECT_TRUE(q.ReadOnly());
    EXPECT_THROW(q.Edit(), vcl::EDatabaseError);
    EXPECT_THROW(q.Append(), vcl::EDatabaseError);
    EXPECT_THROW(q.Delete(), vcl::EDatabaseError);
    EXPECT_EQ(q.RecordCount(), 3);
}

TEST_P(QueryModesTest, ConnectionAndTransactionAsEachModeHasThem) {
    EXPECT_TRUE(conn.Connected());
    EXPECT_EQ(IsRemote(&conn), GetParam() == Mode::Remote);
    tra.SetActive(false);
    tra.SetActive(true);
    // Remote transactions do nothing; the server commits each statement itself.
    EXPECT_EQ(tra.Active(), GetParam() == Mode::Direct);
    EXPECT_NO_THROW(tra.Commit());
    EXPECT_FALSE(tra.Active());
}

TEST_P(QueryModesTest, FailuresAsEachModeReportsThem) {
    InsertSampleRows();
    Open("select * from T");
    ASSERT_EQ(q.RecordCount(), 3);
    // No Close in between: what the query held before is what is at stake.
    q.SQL().SetText("select * from TABELA_QUE_NAO_EXISTE");
    if (GetParam() == Mode::Direct) {
        EXPECT_THROW(q.OpenQuery(), vcl::EIBError);
        EXPECT_TRUE(q.Active()) << "a failing open dropped the previous result";
        EXPECT_EQ(q.RecordCount(), 3);
        EXPECT_THROW(Exec("update TABELA_QUE_NAO_EXISTE set A = 1"), vcl::EIBError);
        EXPECT_TRUE(Boxes().empty());
    } else {
        // The server's error page becomes a box; the query then holds nothing to open.
        EXPECT_THROW(q.OpenQuery(), vcl::EDatabaseError);
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_NE(Boxes()[0].Text.find("TABELA_QUE_NAO_EXISTE"), std::string::npos) << Boxes()[0].Text;
        EXPECT_FALSE(q.Active());
        EXPECT_NO_THROW(Exec("update TABELA_QUE_NAO_EXISTE set A = 1"));
        EXPECT_EQ(Boxes().size(), 2u);
    }
    EXPECT_EQ(db->Count("T"), 3);
}

TEST_P(QueryModesTest, ExecQueryAndAnOpenResult) {
    InsertSampleRows();
    Open("select * from T");
    ASSERT_EQ(q.RecordCount(), 3);
    q.SQL().SetText("delete from T where ID = 3");
    q.ExecQuery();
    tra.Commit();
    if (GetParam() == Mode::Direct) {
        EXPECT_TRUE(q.Active());
        EXPECT_EQ(q.RecordCount(), 3) << "a direct ExecQuery touched the open result";
    } else {
        EXPECT_FALSE(q.Active()) << "a remote ExecQuery left the result open";
    }
    EXPECT_EQ(db->Count("T"), 2);
}

INSTANTIATE_TEST_SUITE_P(BothModes, QueryModesTest, testing::Values(Mode::Direct, Mode::Remote),
                         ModeName);

// Quoted aliases that are no XML names (blanks, signs, a leading digit) reach the dataset as
// they are: in remote mode through both forms of the server's answer, the XML text (z false)
// and the compressed binary packet (z true).
class AliasModesTest : public QueryFixture, public testing::WithParamInterface<Mode> {
protected:
    RecordingProxy proxy;
};

TEST_P(AliasModesTest, QuotedAliasesReachTheDatasetUnderTheirRealNames) {
    // Remote requests pass a recording proxy, to see which form each one asked for.
    StartIn(GetParam(), GetParam() == Mode::Remote
                            ? "ProxyEnabled=1\r\nProxyHost=localhost\r\nProxyPorta=" + std::to_string(proxy.Port()) + "\r\n"
                            : std::string());
    const std::vector<std::string> names = {"Meu Campo", "Meu_Campo", "Preço (R$)", "1º Lugar", "a:b"};
    for (bool compressed : {false, true}) {
        conn.InfoMultiTierProps().Compressed = compressed;
        Open("select 1 as \"Meu Campo\", 2 as \"Meu_Campo\", 'x' as \"Preço (R$)\", 4 as \"1º Lugar\", "
             "5 as \"a:b\" from rdb$database");
        ASSERT_TRUE(Boxes().empty()) << Boxes()[0].Text;
        ASSERT_EQ(q.RecordCount(), 1) << compressed;
        ASSERT_EQ(q.FieldCount(), 5) << compressed;
        for (int i = 0; i < 5; ++i) EXPECT_EQ(q.Fields()[i].FieldName(), names[static_cast<size_t>(i)]) << compressed;
        EXPECT_EQ(q.FieldByName("Meu Campo").AsInteger(), 1) << compressed;
        EXPECT_EQ(q.FieldByName("Meu_Campo").AsInteger(), 2) << compressed;
        EXPECT_EQ(q.FieldByName("Preço (R$)").AsString(), "x") << compressed;
        EXPECT_EQ(q.FieldByName("1º Lugar").AsInteger(), 4) << compressed;
        EXPECT_EQ(q.FieldByName("a:b").AsInteger(), 5) << compressed;
    }
    if (GetParam() == Mode::Remote) {
        std::vector<std::string> forms;
        for (const auto& r : proxy.Requests()) forms.push_back(r.Field("z"));
        EXPECT_EQ(forms, (std::vector<std::string>{"false", "true"}));
        // The XML answer names the ROW attribute with an XML name and carries the real one.
        httplib::Client cli("127.0.0.1", WebServer().Port());
        auto res = cli.Post("/ikvtwebserver.dll/sql",
                            httplib::Params{{"z", "false"}, {"db", db->DatabaseName()}, {"u", db->User()},
                                            {"p", db->Password()}, {"q", "select 1 as \"Meu Campo\" from rdb$database"}});
        ASSERT_TRUE(res);
        EXPECT_NE(res->body.find("<FIELD fieldname=\"Meu Campo\" attrname=\"Meu_Campo\""), std::string::npos) << res->body;
        EXPECT_NE(res->body.find("<ROW Meu_Campo=\"1\"/>"), std::string::npos) << res->body;
    }
}

INSTANTIATE_TEST_SUITE_P(BothModes, AliasModesTest, testing::Values(Mode::Direct, Mode::Remote), ModeName);

// ---------------------------------------------------------------------------------------------
// Remote mode: the settings key that asks for compressed SELECT answers.
// ---------------------------------------------------------------------------------------------
class CompressedKeyTest : public testing::Test {
protected:
    void SetUp() override {
        vcl::headless::TDialogDriver::Instance().Reset();
        vcl::SetDialogBackend(nullptr);
    }
    const std::vector<vcl::headless::TRecordedMessage>& Boxes() {
        return vcl::headless::TDialogDriver::Instance().Messages;
    }
    void TearDown() override {
        if (!FDriveC.empty()) test::RemoveModeSettings(FDriveC);
        vcl::headless::TDialogDriver::Instance().Reset();
    }
    // Everything a dataset shows: each field's name, type and size (one line), then every row
    // (null apart).
    static std::vector<std::string> Shown(TInfoIBQuery& q) {
        std::vector<std::string> out(1);
        for (int i = 0; i < q.FieldCount(); ++i) {
            const vcl::TField& f = q.Fields()[i];
            out[0] += f.FieldName() + "/" + std::to_string(static_cast<int>(f.DataType())) + "/" +
                      std::to_string(f.Size()) + " ";
        }
        for (q.First(); !q.Eof(); q.Next()) {
            std::string row;
            for (int i = 0; i < q.FieldCount(); ++i)
                row += (q.Fields()[i].IsNull() ? std::string("<null>") : "[" + q.Fields()[i].AsString() + "]") + "|";
            out.push_back(row);
        }
        return out;
    }
    // Connects with the settings file as given, runs each SELECT and what the pages write, and
    // returns what each SELECT showed.
    std::vector<std::vector<std::string>> RunWith(const std::string& keyLine, const std::vector<std::string>& selects) {
        std::vector<std::vector<std::string>> shown;
        if (FDriveC.empty()) FDriveC = test::MakeTempFolder("/tmp/vendrola_drive_c_XXXXXX");
        test::WriteModeSettings(Mode::Remote, FDriveC,
                                "ProxyEnabled=1\r\nProxyHost=localhost\r\nProxyPorta=" + std::to_string(proxy.Port()) +
                                    "\r\n" + keyLine);
        TInfoIBDatabase conn;
        TInfoIBTransaction tra;
        TInfoIBQuery q;
        test::ConnectSupport(conn, *db);
        tra.SetDefaultDatabase(&conn);
        q.SetDatabase(&conn);
        q.SetTransaction(&tra);
        for (const std::string& sql : selects) {
            q.Close();
            q.SQL().SetText(sql);
            q.OpenQuery();
            shown.push_back(Shown(q));
        }
        q.Close();
        q.SQL().SetText("update Filiais_PF set Ativo = 'SIM' where Nome = :NOME");
        q.ParamByName("NOME").SetAsString("LOJA ÚNICA");
        q.ExecQuery();
        return shown;
    }

    std::string FDriveC;
    std::unique_ptr<TempDatabase> db;
    RecordingProxy proxy;
};

TEST_F(CompressedKeyTest, ThePagesSelectsGiveTheSameDatasetsWithTheKeyOnAndOff) {
    // A description of the column's full width with accents, as long as real IBPT ones get.
    std::string longText;
    while (longText.size() < 500) longText += "Ação de cônjuge à íntegra; ";
    longText.resize(500);
    const std::string seedLong = "insert into tabela_ibpt values ('22222222', 1, 0, '" + longText +
                                 "', 1.5, 2.25, 18, 0, 'MG', '2024-07-15')";
    db = test::SeededDatabaseFor(
        Mode::Remote,
        {"insert into Centro_Custos values ('01', 'ADMINISTRAÇÃO', 'DÉBITO', 'SIM')",
         "insert into Centro_Custos values ('01.001', 'Aluguel \"sala\"', null, null)",
         "insert into tabela_ibpt values ('01012100', null, 0, 'Cavalos; reprodutores', 7.85, 9.85, 18, 0, 'SP', "
         "'2024-07-15')",
         seedLong.c_str(),
         "insert into Parametros_Fiscal values ('LOJA ÚNICA', 0, '00', 1.5, 2, null, 4, '50', '01', 1.65, 7.6, "
         "'JOÃO', 5102, 6102)",
         "insert into Filiais_PF values ('LOJA ÚNICA', 'SIM')", "insert into Filiais_PF values ('Matriz', 'NÃO')"});
    const std::vector<std::string> selects = {
        "Select Codigo, Descricao From Centro_Custos",
        "select * from tabela_ibpt",
        "Select * from Parametros_Fiscal",
        "Select Nome From Filiais_PF where ativo = 'SIM'",
        "Select distinct cst_icms as nome from parametros_fiscal order by 1",
        "select * from centro_custos where codigo = '01.001'",
        // A text BLOB, of the description's size.
        "select cast(descricao as blob sub_type text) as texto from tabela_ibpt order by ncm"};

    auto plain = RunWith("", selects);
    auto off = RunWith("WebServerCompressed=0\r\n", selects);
    auto on = RunWith("WebServerCompressed=1\r\n", selects);
    EXPECT_TRUE(Boxes().empty()) << Boxes()[0].Text;
    EXPECT_EQ(on, plain);
    EXPECT_EQ(off, plain);
    ASSERT_EQ(plain.size(), selects.size());
    EXPECT_NE(plain[1][2].find(longText), std::string::npos) << plain[1][2];
    EXPECT_NE(plain[5][1].find("<null>"), std::string::npos) << plain[5][1];
    EXPECT_NE(plain[6].back().find(longText), std::string::npos);

    // The key is read at each connect: SELECTs asked compressed only in the third run, and
    // the statement always sent uncompressed.
    std::vector<std::string> forms;
    for (const auto& r : proxy.Requests()) forms.push_back(r.Field("z") + ":" + r.Field("q").substr(0, 6));
    std::vector<std::string> expected;
    for (const char* z : {"false", "false", "true"}) {
        for (const std::string& sql : selects) expected.push_back(std::string(z) + ":" + sql.substr(0, 6));
        expected.push_back("false:update");
    }
    EXPECT_EQ(forms, expected);
}

// ---------------------------------------------------------------------------------------------
// Direct mode: the transaction behind OpenQuery and ExecQuery.
// ---------------------------------------------------------------------------------------------
class DirectQueryTest : public QueryFixture {
protected:
    void SetUp() override { StartIn(Mode::Direct); }
};

TEST_F(DirectQueryTest, OpenQueryCommitsEarlierExecQueryWork) {
    tra.SetActive(false);
    tra.SetActive(true);
    q.SQL().SetText("insert into T (ID, NOME) values (:ID, :NOME)");
    q.ParamByName("ID").SetAsInteger(10);
    q.ParamByName("NOME").SetAsString("pendente");
    q.ExecQuery();
    EXPECT_TRUE(tra.Active()) << "ExecQuery must leave the transaction open";
    EXPECT_EQ(db->Count("T"), 0) << "ExecQuery committed";

    q.Close();
    q.SQL().SetText("select count(*) from RDB$DATABASE");
    q.OpenQuery();
    EXPECT_FALSE(tra.Active()) << "OpenQuery left the transaction active";
    EXPECT_EQ(db->Count("T"), 1) << "OpenQuery did not commit the pending insert";
}

TEST_F(DirectQueryTest, FailingOpenKeepsDataAndLeavesTheTransactionUncommitted) {
    Exec("insert into T (ID, NOME) values (1, 'um')");
    Open("select ID, NOME from T");
    ASSERT_EQ(q.RecordCount(), 1);

    tra.SetActive(false);
    tra.SetActive(true);
    q.SQL().SetText("insert into T (ID, NOME) values (2, 'dois')");
    q.ExecQuery();
    q.SQL().SetText("select * from TABELA_QUE_NAO_EXISTE");
    EXPECT_THROW(q.OpenQuery(), vcl::EIBError);
    EXPECT_TRUE(q.Active());
    ASSERT_EQ(q.RecordCount(), 1);
    EXPECT_EQ(q.FieldByName("NOME").AsString(), "um");
    EXPECT_TRUE(tra.Active()) << "the failed open ended the transaction";
    EXPECT_EQ(db->Count("T"), 1) << "the failed open committed";
    tra.SetActive(false);  // rolls the pending insert back
    EXPECT_EQ(db->Count("T"), 1);
}

TEST_F(DirectQueryTest, OpenQueryConnectsADisconnectedConnection) {
    Exec("insert into T (ID) values (1)");
    conn.SetConnected(false);
    q.Close();
    q.SQL().SetText("select ID from T");
    q.OpenQuery();
    EXPECT_TRUE(conn.Connected());
    EXPECT_EQ(q.RecordCount(), 1);
}

// ---------------------------------------------------------------------------------------------
// Remote mode: login and proxy.
// ---------------------------------------------------------------------------------------------
class RemoteProxyTest : public QueryFixture {
protected:
    RecordingProxy proxy;
};

TEST_F(RemoteProxyTest, StatementsGoThroughTheProxyWithCredentialsTheLoginNever) {
    conn.AlwaysConnected = true;
    StartIn(Mode::Remote, "ProxyEnabled=1\r\nProxyHost=localhost\r\nProxyPorta=" +
                              std::to_string(proxy.Port()) +
                              "\r\nProxyUsuario=caixa\r\nProxySenha=s3nh@ 1\r\n");
    EXPECT_TRUE(conn.Connected()) << "the login was refused";
    EXPECT_TRUE(conn.RemoteConnected());

    Exec("insert into T (ID, NOME) values (:ID, :NOME)", [](TInfoIBQuery& q) {
        q.ParamByName("ID").SetAsInteger(1);
        q.ParamByName("NOME").SetAsString("um");
    });
    Open("select * from T");
    EXPECT_EQ(q.RecordCount(), 1);
    EXPECT_EQ(GetSQLValue(conn, "select NOME from T"), "um");

    auto reqs = proxy.Requests();
    ASSERT_EQ(reqs.size(), 3u);
    const std::string base = WebServer().BaseURL() + "/ikvtwebserver.dll/";
    for (const auto& r : reqs) {
        EXPECT_EQ(r.Target, base + "sql");
        EXPECT_EQ(r.ProxyAuthorization, "Basic Y2FpeGE6czNuaEAgMQ==");  // caixa:s3nh@ 1
        EXPECT_EQ(r.Field("db"), db->DatabaseName());
        EXPECT_EQ(r.Field("u"), db->User());
    }
    EXPECT_TRUE(Boxes().empty());
}

}  // namespace
