#include <gtest/gtest.h>

#include "data/InfoIBDatabase.h"
#include "data/InfoIBTransaction.h"
#include "tests/data_connection/SettingsFixture.h"
#include "tests/support/TempDatabase.h"

using vendrola::TInfoIBDatabase;
using vendrola::TInfoIBTransaction;
using vendrola::test::TempDatabase;

namespace {

class TransactionTest : public testconn::SettingsFixture {
protected:
    void Bind(TInfoIBDatabase& db, TempDatabase& fdb) {
        db.DatabaseName = fdb.DatabaseName();
        for (const auto& l : fdb.ParamsLines()) db.Params.Add(l);
    }
};

TEST_F(TransactionTest, RemoteModeTransactionsDoNothing) {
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
    tr.Commit();
    tr.SetActive(false);
    EXPECT_FALSE(tr.Active());
}

TEST_F(TransactionTest, ActiveConnectsADisconnectedConnectionAfterReloadingTheSettings) {
    TempDatabase fdb;
    fdb.Exec("CREATE TABLE T (A INTEGER)");
    TInfoIBDatabase db;
    Bind(db, fdb);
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
    EXPECT_THROW(onPlain.SetActive(true), vcl::EDatabaseError);
    EXPECT_FALSE(plain.Connected());
    plain.SetConnected(true);
    onPlain.SetActive(true);
    EXPECT_TRUE(onPlain.Active());
    onPlain.Commit();
}

}  // namespace
