/*
 * Checks how TInfoIBTransaction behaves over a TInfoIBDatabase in direct and remote mode. Setting
 * Active first connects a closed connection, which reloads the settings and so fixes the mode; a
 * transaction is then started only if the mode is direct. In remote mode the calls change nothing.
 * Each test writes or removes the settings file first, as that decides which of the two paths
 * runs.
 */
#include <gtest/gtest.h>

#include "data/InfoIBDatabase.h"
#include "data/InfoIBTransaction.h"
#include "tests/data_connection/SettingsFixture.h"
#include "platform/ibx/IBQuery.h"
#include "tests/support/TempDatabase.h"

using vendrola::TInfoIBDatabase;
using vendrola::TInfoIBTransaction;
using vendrola::test::TempDatabase;

namespace {

class TransactionTest : public testconn::SettingsFixture {
protected:
    // Adds the credentials without clearing, so it is meant to be called once for each connection.
    void Bind(TInfoIBDatabase& db, TempDatabase& fdb) {
        db.DatabaseName = fdb.DatabaseName();
        for (const auto& l : fdb.ParamsLines()) db.Params.Add(l);
    }
};

// Direct mode speaks Windows-1252 with the database: bytes in are bytes out, both ways.
TEST_F(TransactionTest, Windows1252TextRoundTripInDirectMode) {
    for (auto mode : {TempDatabase::Mode::Embedded, TempDatabase::Mode::Server}) {
        SCOPED_TRACE(mode == TempDatabase::Mode::Server ? "server" : "embedded");
        TempDatabase fdb(mode);
        // Column A names its character set and B takes the database's default, so both kinds of
        // column are covered.
        fdb.Exec("CREATE TABLE T (A VARCHAR(20) CHARACTER SET WIN1252, B VARCHAR(20))");
        // This row is written by the test database and read through the query, and the other row
        // goes the opposite way. A conversion error in one direction therefore cannot be undone by
        // the same error in the other.
        fdb.Exec("INSERT INTO T (A, B) VALUES ('lido', 'AÇÚCAR é')");
        // Without a settings file the connect is direct.
        RemoveSettings();
        TInfoIBDatabase db;
        Bind(db, fdb);
        TInfoIBTransaction tr;
        tr.SetDefaultDatabase(&db);
        vcl::TIBQuery q;
        q.SetDatabase(&db);
        q.SetTransaction(&tr);
        tr.SetActive(true);
        q.SQL.SetText("INSERT INTO T (A, B) VALUES (:A, 'x')");
        q.Params.ParamByName("A").SetAsString("ÇÃO ç¿€");
        q.ExecSQL();
        tr.Commit();
        EXPECT_EQ(fdb.Value("SELECT A FROM T WHERE B = 'x'"), std::string("ÇÃO ç¿€"));
        // The commit ended the first transaction, so the select needs a new one.
        tr.SetActive(true);
        q.SQL.SetText("SELECT B FROM T WHERE A = 'lido'");
        vcl::TDataPacket rows = q.Fetch();
        tr.Commit();
        ASSERT_EQ(rows.RowCount(), 1u);
        EXPECT_EQ(vcl::VarToStr(rows.Value(0, 0)), "AÇÚCAR é");
    }
}

TEST_F(TransactionTest, RemoteModeTransactionsDoNothing) {
    // The address is never contacted: AlwaysConnected is off, so connecting sends no login.
    WriteSettings("WebServerActive=1\r\nURLBase=http://127.0.0.1:1\r\n");
    TInfoIBDatabase db;
    db.DatabaseName = "/nao/existe.fdb";
    db.SetConnected(true);
    TInfoIBTransaction tr;
    tr.SetDefaultDatabase(&db);
    tr.SetActive(true);
    EXPECT_FALSE(tr.Active());
    tr.StartTransaction();
    EXPECT_FALSE(tr.Active());
    tr.Commit();
    // A second commit is harmless here, whereas in direct mode committing without an open
    // transaction raises an error.
    tr.Commit();
    tr.SetActive(false);
    EXPECT_FALSE(tr.Active());
}

TEST_F(TransactionTest, ActiveConnectsADisconnectedConnectionAfterReloadingTheSettings) {
    TempDatabase fdb;
    fdb.Exec("CREATE TABLE T (A INTEGER)");
    TInfoIBDatabase db;
    Bind(db, fdb);
    // A stale value that differs from the file, so that the check below can tell whether the
    // connect reloaded the settings.
    db.InfoMultiTierProps().URL = "http://guardado";
    WriteSettings("WebServerActive=0\r\nURLBase=http://do.arquivo\r\n");
    TInfoIBTransaction tr;
    tr.SetDefaultDatabase(&db);
    tr.SetActive(true);
    EXPECT_TRUE(db.Connected());
    EXPECT_NE(db.Attachment(), nullptr);
    EXPECT_EQ(db.InfoMultiTierProps().URL, "http://do.arquivo");  // reloaded by the connect
    EXPECT_TRUE(tr.Active());
    tr.Commit();
    EXPECT_FALSE(tr.Active());

    // The screens' restart: false then true discards what was open and starts afresh.
    tr.SetActive(true);
    tr.SetActive(false);
    EXPECT_FALSE(tr.Active());
    tr.StartTransaction();
    EXPECT_TRUE(tr.Active());
    // In direct mode a start while active and a commit while inactive both raise, so callers have
    // to keep the two in pairs.
    EXPECT_THROW(tr.StartTransaction(), vcl::EDatabaseError);
    tr.Commit();
    EXPECT_THROW(tr.Commit(), vcl::EDatabaseError);

    // Writing false on a disconnected connection connects it too.
    db.SetConnected(false);
    tr.SetActive(false);
    EXPECT_TRUE(db.Connected());
    EXPECT_FALSE(tr.Active());
}

TEST_F(TransactionTest, ConnectSwitchingToRemoteLeavesTheTransactionInactive) {
    // The file says remote while the object still says direct. The mode has to be looked at after
    // the connect: judged before it, the transaction would try to start on a connection without an
    // attachment.
    WriteSettings("WebServerActive=1\r\nURLBase=http://127.0.0.1:1\r\n");
    TInfoIBDatabase db;  // stored settings: direct
    db.DatabaseName = "/nao/existe.fdb";
    TInfoIBTransaction tr;
    tr.SetDefaultDatabase(&db);
    tr.SetActive(true);
    EXPECT_TRUE(db.Connected());
    EXPECT_TRUE(vendrola::IsRemote(&db));
    EXPECT_FALSE(tr.Active());
}

TEST_F(TransactionTest, ThroughTheServerAndWithAPlainConnection) {
    TempDatabase fdb(TempDatabase::Mode::Server);
    RemoveSettings();
    TInfoIBDatabase db;
    Bind(db, fdb);
    TInfoIBTransaction tr;
    tr.SetDefaultDatabase(&db);
    tr.SetActive(true);
    EXPECT_TRUE(tr.Active());
    tr.Commit();
    EXPECT_FALSE(tr.Active());

    // A plain platform connection is never connected by the transaction.
    vcl::TIBDatabase plain;
    plain.DatabaseName = fdb.DatabaseName();
    for (const auto& l : fdb.ParamsLines()) plain.Params.Add(l);
    TInfoIBTransaction onPlain;
    onPlain.SetDefaultDatabase(&plain);
    // Automatic connecting is limited to TInfoIBDatabase. For a plain connection the caller has to
    // connect first, and after that the same transaction object works normally.
    EXPECT_THROW(onPlain.SetActive(true), vcl::EDatabaseError);
    EXPECT_FALSE(plain.Connected());
    plain.SetConnected(true);
    onPlain.SetActive(true);
    EXPECT_TRUE(onPlain.Active());
    onPlain.Commit();
}

}  // namespace
