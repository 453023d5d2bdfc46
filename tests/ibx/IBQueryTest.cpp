/*
 * Runs statements through TIBQuery and TIBClientDataSet on a real Firebird database and checks
 * what arrives in the tables and in the data packets. The fixture ties one query and one data set
 * to the same connection and transaction; the first ExecSQL or Open connects and starts the
 * transaction. Rows written through the query must be committed before the TempDatabase helpers
 * are used to check them. The tests cover column types, parameter binding, reuse of prepared
 * statements, field names, and the state left behind by a failing statement.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/ibx/IBClientDataSet.h"
#include "platform/ibx/IBQuery.h"
#include "tests/ibx/IbxTestUtil.h"

using namespace vcl;
using vendrola::test::ConnectionFor;
using vendrola::test::TempDatabase;

namespace {

// Shared setup: one connection and one transaction, used by both q and ds, so that a row written
// by q and a select by ds belong to the same unit of work.
class IbxFixture : public ::testing::Test {
protected:
    // Only wires the objects together and opens nothing. The connection has to be created first,
    // since the others keep a pointer to it.
    void SetUp() override {
        db = ConnectionFor(tmp);
        tr.SetDefaultDatabase(db.get());
        q.SetDatabase(db.get());
        q.SetTransaction(&tr);
        ds.SetDatabase(db.get());
        ds.SetTransaction(&tr);
    }
    // Clears the parameters so that values left from an earlier statement do not reach this one.
    // Text passed here therefore cannot contain markers that need a value.
    TDataPacket Select(const std::string& sql) {
        ds.CommandText = sql;
        ds.Params.Clear();
        ds.Open();
        return ds.Data();
    }

    // The order matters on destruction, which runs backwards: the data set, query and transaction
    // go before the connection, and the temporary database goes last, when nothing here is
    // attached to it.
    TempDatabase tmp;
    std::unique_ptr<TIBDatabase> db;
    TIBTransaction tr;
    TIBQuery q;
    TIBClientDataSet ds;
};

// The column order is relied upon: the insert without a column list, the table of expected fields
// and the Column(i) checks all follow it.
const char* kAllTypes =
    "create table all_types (vc varchar(20), ch char(5), si smallint, i integer, bi bigint, f float, "
    "d double precision, n numeric(15,2), dc decimal(18,6), dt date, tm time, ts timestamp, "
    "memo blob sub_type text, bin blob sub_type 0, b boolean)";

}  // namespace

TEST_F(IbxFixture, EveryColumnTypeRoundTripsWithNulls) {
    tmp.Exec(kAllTypes);
    q.SQL.SetText(
        "insert into all_types values (:vc, :ch, :si, :i, :bi, :f, :d, :n, :dc, :dt, :tm, :ts, :memo, :bin, :b)");
    ASSERT_EQ(q.Params.Count(), 15);
    TDateTime day = EncodeDate(2024, 7, 15);
    TDateTime at = EncodeTime(10, 30, 15, 250);
    q.Params.ParamByName("vc").SetAsString("Informação");
    q.Params.ParamByName("ch").SetAsString("ab");
    q.Params.ParamByName("si").SetAsSmallInt(-32768);
    q.Params.ParamByName("i").SetAsInteger(2147483647);
    // This is 2^53 + 1, the first whole number a double cannot hold. It survives only if the value
    // stays a 64-bit integer all the way.
    q.Params.ParamByName("bi").SetAsLargeInt(9007199254740993LL);
    q.Params.ParamByName("f").SetAsFloat(1.5);
    q.Params.ParamByName("d").SetAsFloat(-1234.5678);
    q.Params.ParamByName("n").SetAsCurrency(-0.125);  // rounds to two decimals in the column
    q.Params.ParamByName("dc").SetAsFloat(12.345678);
    q.Params.ParamByName("dt").SetAsDate(day);
    q.Params.ParamByName("tm").SetAsTime(at);
    q.Params.ParamByName("ts").SetAsDateTime(day + at);
    q.Params.ParamByName("memo").SetAsString("linha 1\r\nlinha 2 çé");
    TParam& bin = q.Params.ParamByName("bin");
    bin.DataType = ftBlob;
    // The length is given explicitly because the data begins with a zero byte, where a plain C
    // string would end.
    bin.SetValue(Variant(std::string("\x00\x01\xFF", 3)));
    q.Params.ParamByName("b").SetAsBoolean(true);
    q.ExecSQL();
    EXPECT_EQ(q.RowsAffected(), 1);
    // The second execution binds NULL to each of the fifteen types and adds a row made only of
    // nulls.
    for (int i = 0; i < q.Params.Count(); ++i) q.Params[i].SetNull();
    q.ExecSQL();
    tr.Commit();

    // With nulls last the filled row is row 0 and the null row is row 1, as the checks below
    // assume.
    TDataPacket p = Select("select * from all_types order by vc nulls last");
    ASSERT_EQ(p.FieldCount(), 15);
    ASSERT_EQ(p.RowCount(), 2u);
    // Expected description of each column. Unquoted names come in upper case. Both exact numerics
    // report precision 18, even the one declared with 15, and the scale picks the type: 2 gives
    // ftBCD, 6 gives ftFMTBcd.
    struct Expect {
        const char* name;
        TFieldType type;
        int size, precision, scale;
    } fields[] = {
        {"VC", ftString, 20, 0, 0},   {"CH", ftString, 5, 0, 0},    {"SI", ftSmallint, 0, 0, 0},
        {"I", ftInteger, 0, 0, 0},    {"BI", ftLargeint, 0, 0, 0},  {"F", ftFloat, 0, 0, 0},
        {"D", ftFloat, 0, 0, 0},      {"N", ftBCD, 0, 18, 2},       {"DC", ftFMTBcd, 0, 18, 6},
        {"DT", ftDate, 0, 0, 0},      {"TM", ftTime, 0, 0, 0},      {"TS", ftDateTime, 0, 0, 0},
        {"MEMO", ftMemo, 0, 0, 0},    {"BIN", ftBlob, 0, 0, 0},     {"B", ftBoolean, 0, 0, 0},
    };
    for (int i = 0; i < 15; ++i) {
        SCOPED_TRACE(fields[i].name);
        EXPECT_EQ(p.Fields[i].Name, fields[i].name);
        EXPECT_EQ(p.Fields[i].DataType, fields[i].type);
        // A size of 0 in the table means the size is not checked for that type; precision and
        // scale are compared even when 0.
        if (fields[i].size) {
            EXPECT_EQ(p.Fields[i].Size, fields[i].size);
        }
        EXPECT_EQ(p.Fields[i].Precision, fields[i].precision);
        EXPECT_EQ(p.Fields[i].Scale, fields[i].scale);
        EXPECT_TRUE(p.Column(i).IsNull(1));
        EXPECT_FALSE(p.Column(i).IsNull(0));
    }
    EXPECT_EQ(p.Column(0).Text(0), "Informação");
    EXPECT_EQ(p.Column(1).Text(0), "ab   ");  // CHAR comes blank-padded
    EXPECT_EQ(p.Column(2).Int(0), -32768);
    EXPECT_EQ(p.Column(3).Int(0), 2147483647);
    EXPECT_EQ(p.Column(4).Int(0), 9007199254740993LL);
    EXPECT_EQ(p.Column(5).Float(0), 1.5);
    EXPECT_EQ(p.Column(6).Float(0), -1234.5678);
    // The column keeps two decimals and the half is rounded away from zero: -0.125 becomes -0.13.
    EXPECT_DOUBLE_EQ(p.Column(7).Float(0), -0.13);
    EXPECT_DOUBLE_EQ(p.Column(8).Float(0), 12.345678);
    EXPECT_EQ(p.Column(9).Float(0), day);
    // Times are fractions of a day, so they are compared with a tolerance; 1e-9 of a day is less
    // than a tenth of a millisecond. The plain date above is a whole number and can be compared
    // exactly.
    EXPECT_NEAR(p.Column(10).Float(0), at, 1e-9);
    EXPECT_NEAR(p.Column(11).Float(0), day + at, 1e-9);
    EXPECT_EQ(p.Column(12).Text(0), "linha 1\r\nlinha 2 çé");
    EXPECT_EQ(p.Column(13).Text(0), std::string("\x00\x01\xFF", 3));
    EXPECT_EQ(p.Column(14).Int(0), 1);
}

TEST_F(IbxFixture, TextParametersAreConvertedByFirebird) {
    tmp.Exec("create table t (i integer, d date, x double precision)");
    q.SQL.SetText("insert into t (i) values (:i)");
    struct Case {
        const char* text;
        const char* stored;  // nullptr: Firebird refuses it
    } cases[] = {{"01", "1"}, {" 2 ", "2"}, {"-7", "-7"}, {"", nullptr}, {"abc", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        tmp.Exec("delete from t");
        // A refused insert leaves its transaction open, and this ends it before the next case. In
        // the first round none is open and the call does nothing.
        tr.SetActive(false);
        q.Params.ParamByName("i").SetAsString(c.text);
        if (c.stored) {
            q.ExecSQL();
            tr.Commit();
            EXPECT_EQ(tmp.Value("select i from t"), std::string(c.stored));
        } else {
            try {
                q.ExecSQL();
                // Records the failure without leaving the loop, so the remaining cases still run.
                ADD_FAILURE() << "accepted";
            } catch (const EIBError& e) {
                // Firebird quotes the text it was given, for example conversion error from string
                // "abc", which shows that the client passed it on unaltered.
                EXPECT_NE(std::string(e.what()).find(std::string("conversion error from string \"") + c.text + "\""),
                          std::string::npos)
                    << e.what();
            }
        }
    }
    tr.SetActive(false);
    // Text into date and float columns, and null / unassigned values.
    q.SQL.SetText("insert into t (i, d, x) values (:i, :d, :x)");
    // Clear and SetNull must both end up as NULL: i is cleared in the first row and set to null in
    // the second, x is cleared in the second.
    q.Params.ParamByName("i").Clear();
    q.Params.ParamByName("d").SetAsString("2024-07-15");
    q.Params.ParamByName("x").SetAsString("1.25");
    q.ExecSQL();
    q.Params.ParamByName("i").SetNull();
    q.Params.ParamByName("d").SetNull();
    q.Params.ParamByName("x").Clear();
    q.ExecSQL();
    tr.Commit();
    // The row with a date sorts first, so rows[0] is the one inserted from text and rows[1] the
    // one made of nulls.
    auto rows = tmp.Rows("select i, d, x from t order by d nulls last");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], std::nullopt);
    EXPECT_EQ(rows[0][1], std::string("2024-07-15"));
    EXPECT_EQ(tmp.Double("select x from t where d is not null"), 1.25);
    EXPECT_EQ(rows[1], (vendrola::test::Row{std::nullopt, std::nullopt, std::nullopt}));
}

TEST_F(IbxFixture, TypedParametersSelectRows) {
    tmp.Exec(kAllTypes);
    tmp.Exec("insert into all_types (vc, i, bi, d, n, dt, tm, ts, b) values ('O''Neil', 5, 7, 2.5, 3.25, "
             "'2024-07-15', '10:30:00', '2024-07-15 10:30:00', true)");
    // The conditions are joined by and, so a single parameter that arrives with the wrong type or
    // value leaves no row. The floating values 2.5 and 3.25 are exact in binary, which makes the
    // equality tests reliable.
    ds.CommandText =
        "select vc from all_types where vc = :vc and i = :i and bi = :bi and d = :d and n = :n and dt = :dt "
        "and tm = :tm and ts = :ts and b = :b and :vc = vc";
    // Creates the parameter entries from the markers in the text, so that the ParamByName calls
    // below find them.
    ds.Params.ParseSQL(ds.CommandText);
    // Two markers :vc, one value: the first entry of a name serves both.
    ds.Params.ParamByName("vc").SetAsString("O'Neil");
    ds.Params.ParamByName("i").SetAsInteger(5);
    ds.Params.ParamByName("bi").SetAsLargeInt(7);
    ds.Params.ParamByName("d").SetAsFloat(2.5);
    ds.Params.ParamByName("n").SetAsCurrency(3.25);
    ds.Params.ParamByName("dt").SetAsDate(EncodeDate(2024, 7, 15));
    ds.Params.ParamByName("tm").SetAsTime(EncodeTime(10, 30, 0, 0));
    ds.Params.ParamByName("ts").SetAsDateTime(EncodeDate(2024, 7, 15) + EncodeTime(10, 30, 0, 0));
    ds.Params.ParamByName("b").SetAsBoolean(true);
    ds.Open();
    ASSERT_EQ(ds.Data().RowCount(), 1u);
    EXPECT_EQ(ds.Data().Column(0).Text(0), "O'Neil");

    // Only b changes; the other values stay set from the first run, so the missing row is due to
    // this one alone.
    ds.Params.ParamByName("b").SetAsBoolean(false);
    ds.Open();
    EXPECT_EQ(ds.Data().RowCount(), 0u);
    EXPECT_EQ(ds.Data().FieldCount(), 1);  // fields even without rows

    ds.Params.Clear();
    EXPECT_THROW(ds.Open(), EDatabaseError);  // a marker without a value
}

// Runs one prepared insert 200 times with values that change in length and between null and text,
// so anything left in the buffers from the previous execution would show up in the stored rows.
TEST_F(IbxFixture, PreparedStatementIsReusedWhileTheTextStays) {
    tmp.Exec("create table t (id integer, s varchar(200), memo blob sub_type text)");
    q.SQL.SetText("insert into t (id, s, memo) values (:id, :s, :memo)");
    q.Prepare();
    EXPECT_TRUE(q.Prepared());
    // Longer than the 65535 bytes a single blob segment can take, so the memo has to be written in
    // several pieces.
    std::string longText(70000, 'x');
    for (int i = 0; i < 200; ++i) {
        q.Params.ParamByName("id").SetAsInteger(i);
        if (i % 3 == 0)
            q.Params.ParamByName("s").SetNull();
        else
            q.Params.ParamByName("s").SetAsString(std::string(static_cast<size_t>(i % 150), 'a'));
        // Only row 7 gets the long text. Row 8, checked below, must hold just m8 and nothing left
        // over from it.
        if (i == 7)
            q.Params.ParamByName("memo").SetAsString(longText);
        else
            q.Params.ParamByName("memo").SetAsString("m" + std::to_string(i));
        q.ExecSQL();
        ASSERT_TRUE(q.Prepared());
    }
    tr.Commit();
    EXPECT_EQ(tmp.Count("t"), 200);
    // Multiples of 3 from 0 to 198: 67 rows. Row 149 is not one of them and has 149 % 150 = 149
    // letters, the longest text stored.
    EXPECT_EQ(tmp.Int("select count(*) from t where s is null"), 67);
    EXPECT_EQ(tmp.Int("select octet_length(s) from t where id = 149"), 149);
    EXPECT_EQ(tmp.Int("select octet_length(memo) from t where id = 7"), 70000);
    EXPECT_EQ(tmp.Value("select memo from t where id = 8"), std::string("m8"));

    // A new text drops the prepared statement; a reconnect prepares again on its own.
    q.SQL.SetText("delete from t where id < :id");
    EXPECT_FALSE(q.Prepared());
    q.Params.ParamByName("id").SetAsInteger(100);
    q.ExecSQL();
    // The ids 0 to 99 go here. After the reconnect, id < 150 matches only 100 to 149, so 50 rows
    // are deleted and 50 remain.
    EXPECT_EQ(q.RowsAffected(), 100);
    tr.Commit();
    db->Close();
    // Disconnecting loses the prepared statement but not the text, so the ExecSQL below can
    // connect, start the transaction and prepare it again.
    EXPECT_FALSE(q.Prepared());
    q.Params.ParamByName("id").SetAsInteger(150);
    q.ExecSQL();
    EXPECT_EQ(q.RowsAffected(), 50);
    tr.Commit();
    EXPECT_EQ(tmp.Count("t"), 50);
}

TEST_F(IbxFixture, FieldNamesAsFirebirdGivesThem) {
    tmp.Exec("create table t (codigo varchar(5), \"Misto\" integer)");
    tmp.Exec("insert into t values ('a', 1)");
    TDataPacket p = Select("select codigo, \"Misto\", codigo as apelido, 1 + 1 as \"soma\", codigo from t");
    std::vector<std::string> names;
    for (const auto& f : p.Fields) names.push_back(f.Name);
    // Unquoted names and aliases are folded to upper case and quoted ones keep their case. The
    // second codigo gets a suffix, so that each field name in the packet is unique.
    EXPECT_EQ(names, (std::vector<std::string>{"CODIGO", "Misto", "APELIDO", "soma", "CODIGO_1"}));
}

TEST_F(IbxFixture, FailingOpenKeepsThePreviousRowsAndTheTransaction) {
    tmp.CreateSupportSchema();
    tmp.Exec("insert into Filiais_PF values ('LOJA 1', 'SIM')");
    TDataPacket first = Select("select * from Filiais_PF");
    ASSERT_EQ(ds.Data().RowCount(), 1u);
    ds.CommandText = "select * from nao_existe";
    try {
        ds.Open();
        FAIL();
    } catch (const EIBError& e) {
        EXPECT_NE(std::string(e.what()).find("Table unknown"), std::string::npos) << e.what();
    }
    // The old rows are replaced only when an open succeeds; neither the new CommandText nor the
    // failed Open discards them. The transaction stays open too, and the caller still has to end
    // it.
    EXPECT_EQ(ds.Data().RowCount(), 1u);
    EXPECT_TRUE(tr.InTransaction());
    // The failing statement was never prepared: the next one still works.
    ds.CommandText = "select count(*) from Filiais_PF";
    ds.Open();
    EXPECT_EQ(ds.Data().Column(0).Int(0), 1);
}

TEST_F(IbxFixture, ErrorsOfStatementsAreFirebirds) {
    tmp.CreateSupportSchema();
    tmp.Exec("insert into Centro_Custos (Codigo) values ('01')");
    q.SQL.SetText("insert into Centro_Custos (Codigo, Descricao) values (:c, :d)");
    q.Params.ParamByName("c").SetAsString("01");
    q.Params.ParamByName("d").SetAsString("x");
    try {
        q.ExecSQL();
        FAIL();
    } catch (const EIBError& e) {
        EXPECT_NE(std::string(e.what()).find("violation of PRIMARY or UNIQUE KEY constraint"), std::string::npos);
        // The SQL code for a duplicate key, which lets callers recognise the case without reading
        // the message.
        EXPECT_EQ(e.SQLCode, -803);
    }
    // A new key, so this time only the length of the description can fail. The same query and
    // transaction are used again after the error, without a rollback.
    q.Params.ParamByName("c").SetAsString("02");
    q.Params.ParamByName("d").SetAsString(std::string(51, 'x'));
    try {
        q.ExecSQL();
        FAIL();
    } catch (const EIBError& e) {
        EXPECT_NE(std::string(e.what()).find("string right truncation"), std::string::npos) << e.what();
    }
}

TEST_F(IbxFixture, MarkersOnlyOutsideQuotesAndComments) {
    // Four places where a colon is not a marker: a string, a quoted name, a block comment and a
    // line comment. Select leaves no parameters, so taking any of them for a marker would make the
    // open throw. The line break ends the last comment, which keeps the where clause part of the
    // statement.
    TDataPacket p = Select("select ':a' as s, \"RDB$RELATION_ID\" as \":b\" /* :c */ from rdb$database -- :d\n"
                           "where 1 = 1");
    ASSERT_EQ(p.RowCount(), 1u);
    EXPECT_EQ(p.Column(0).Text(0), ":a");
    EXPECT_EQ(p.Fields[1].Name, ":b");

    // "?" takes the values by position.
    ds.CommandText = "select cast(? as integer) + cast(? as integer) from rdb$database";
    ds.Params.Clear();
    // The entries have no name, so the order of creation decides: 2 goes to the first mark and the
    // text 40 to the second, where the cast makes it a number, giving 42.
    ds.Params.CreateParam(ftInteger, "", ptInput).SetAsInteger(2);
    ds.Params.CreateParam(ftString, "", ptInput).SetAsString("40");
    ds.Open();
    EXPECT_EQ(ds.Data().Column(0).Int(0), 42);

    // Without the parameter check the text reaches Firebird as written.
    ds.ParamCheck = false;
    ds.CommandText = "select 1 from rdb$database where 1 <>:x";
    try {
        ds.Open();
        FAIL();
    } catch (const EIBError& e) {
        // The error comes from Firebird and not from a check for missing values, which shows that
        // :x was left in the text.
        EXPECT_NE(std::string(e.what()).find("Column unknown"), std::string::npos) << e.what();
    }
}
