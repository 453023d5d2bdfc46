/*
 * Exercises the connection and transaction classes on a real Firebird database: opening and
 * closing, error texts, character sets and the ways a transaction can end. The tests create a
 * TempDatabase and get from ConnectionFor a TIBDatabase on it that is still disconnected, so
 * connection parameters can be changed before the first open. Rows go in through that connection,
 * mostly by Insert, and are then checked with the helpers of TempDatabase, after a commit,
 * rollback or disconnect has settled the transaction.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/ibx/IBClientDataSet.h"
#include "platform/ibx/IBQuery.h"
#include "tests/ibx/IbxTestUtil.h"

using namespace vcl;
using vendrola::test::ConnectionFor;
using vendrola::test::TempDatabase;

namespace {

// Only std::exception is turned into text. When f returns normally the fixed text comes back, so a
// comparison with an expected message fails and shows why.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

// Leaves the row pending in tr: the caller decides whether it is committed or rolled back. The
// query is new on each call, so no parameter or prepared statement carries over.
void Insert(TIBDatabase& db, TIBTransaction& tr, const std::string& codigo) {
    TIBQuery q;
    q.SetDatabase(&db);
    q.SetTransaction(&tr);
    q.SQL.SetText("insert into Centro_Custos (Codigo, Descricao) values (:c, 'x')");
    q.Params.ParamByName("c").SetAsString(codigo);
    q.ExecSQL();
}

}  // namespace

TEST(IBDatabase, ConnectsEmbeddedAndThroughTheServerAndDisconnects) {
    for (auto mode : {TempDatabase::Mode::Embedded, TempDatabase::Mode::Server}) {
        TempDatabase tmp(mode);
        auto db = ConnectionFor(tmp);
        EXPECT_FALSE(db->Connected());
        db->SetConnected(true);
        EXPECT_TRUE(db->Connected());
        EXPECT_NE(db->Attachment(), nullptr);
        db->SetConnected(true);  // same value: nothing happens
        db->Close();
        EXPECT_FALSE(db->Connected());
        EXPECT_EQ(db->Attachment(), nullptr);
        db->Open();  // again after a disconnect
        EXPECT_TRUE(db->Connected());
    }
}

TEST(IBDatabase, FirebirdMessagesReachTheCallerUnchanged) {
    // The server mode is needed here because the embedded engine does not check passwords.
    TempDatabase tmp(TempDatabase::Mode::Server);
    auto db = ConnectionFor(tmp);
    db->Params.SetValues("password", "wrong-password");
    std::string msg;
    try {
        db->Open();
    } catch (const EIBError& e) {
        // If Open does not throw, msg stays empty and the comparison after the block fails.
        msg = e.what();
        EXPECT_NE(e.IBErrorCode, 0);
    }
    EXPECT_EQ(msg, "Your user name and password are not defined. Ask your database administrator to set up a "
                   "Firebird login.");
    EXPECT_FALSE(db->Connected());

    TIBDatabase missing;
    // No file has this name, so the attach fails on the file itself and brings a message of more
    // than one line.
    missing.DatabaseName = tmp.Path() + ".nothere";
    missing.Params.Add("user_name=SYSDBA");
    std::string m2 = ErrorOf([&] { missing.Open(); });
    EXPECT_NE(m2.find("I/O error during \"open\" operation for file"), std::string::npos) << m2;
    EXPECT_NE(m2.find("\n-"), std::string::npos) << "lines joined as Firebird joins them: " << m2;
}

TEST(IBDatabase, TextTravelsAsWindows1252BytesBothWays) {
    for (auto mode : {TempDatabase::Mode::Embedded, TempDatabase::Mode::Server}) {
        TempDatabase tmp(mode);
        tmp.CreateSupportSchema();
        auto db = ConnectionFor(tmp);
        TIBTransaction tr;
        tr.SetDefaultDatabase(db.get());
        db->Open();
        Insert(*db, tr, "ÇÃO");
        tr.Commit();
        // The helper attaches as WIN1252 too: the bytes stored are cp1252, one per letter.
        EXPECT_EQ(tmp.Value("select Codigo from Centro_Custos"), std::string("\xC7\xC3O"));
        // One byte per letter: C7 C3 4F. The same three letters in UTF-8 would take five bytes.
        EXPECT_EQ(tmp.Int("select octet_length(Codigo) from Centro_Custos"), 3);
        TIBClientDataSet ds;
        ds.SetDatabase(db.get());
        ds.SetTransaction(&tr);
        // Here the letters travel inside the statement text instead of a parameter, so the row is
        // found only if both ways produce the same bytes.
        ds.CommandText = "select Codigo from Centro_Custos where Codigo = 'ÇÃO'";
        ds.Open();
        ASSERT_EQ(ds.Data().RowCount(), 1u);
        EXPECT_EQ(ds.Data().Column(0).Text(0), "ÇÃO");
    }
}

TEST(IBDatabase, ExplicitCharacterSetIsUsed) {
    TempDatabase tmp;
    tmp.CreateSupportSchema();
    tmp.Exec("insert into Centro_Custos (Codigo) values ('ÇÃO')");
    auto db = ConnectionFor(tmp);
    // Must come before the first open, because the character set is fixed when attaching. Nothing
    // opens db explicitly in this test; ds.Open does it.
    db->Params.Add("lc_ctype=UTF8");
    TIBTransaction tr;
    tr.SetDefaultDatabase(db.get());
    TIBClientDataSet ds;
    ds.SetDatabase(db.get());
    ds.SetTransaction(&tr);
    ds.CommandText = "select Codigo from Centro_Custos";
    ds.Open();
    EXPECT_EQ(ds.Data().Column(0).Text(0), "\xC3\x87\xC3\x83O");  // UTF-8 bytes of the same letters
    // For a UTF8 attachment Firebird describes lengths in bytes, four per character, so 50
    // characters arrive as 200 and have to be divided back.
    EXPECT_EQ(ds.Data().Fields[0].Size, 50);                    // characters, not bytes
    // CHAR keeps its length in characters, padded with blanks.
    ds.CommandText = "select cast('\xC3\x87\xC3\x83O' as char(5)) from rdb$database";  // text in UTF-8 here
    ds.Open();
    // Three letters and two blanks make the five characters, although they take seven bytes.
    // Cutting the value at five bytes would lose the blanks.
    EXPECT_EQ(ds.Data().Column(0).Text(0), "\xC3\x87\xC3\x83O  ");
}

TEST(IBTransaction, ActiveStartsCommitKeepsAndInactiveRollsBack) {
    TempDatabase tmp;
    tmp.CreateSupportSchema();
    auto db = ConnectionFor(tmp);
    TIBTransaction tr;
    tr.SetDefaultDatabase(db.get());
    EXPECT_EQ(tr.DefaultDatabase(), db.get());

    // Not connected: the transaction does not connect on its own.
    EXPECT_THROW(tr.StartTransaction(), EDatabaseError);
    db->Open();

    tr.SetActive(true);
    EXPECT_TRUE(tr.Active());
    EXPECT_TRUE(tr.InTransaction());
    // Unlike StartTransaction, which throws when a transaction is already open, this can be
    // repeated.
    tr.SetActive(true);  // already open: same transaction
    Insert(*db, tr, "01");
    tr.SetActive(false);  // rolls back
    EXPECT_FALSE(tr.InTransaction());
    EXPECT_EQ(tmp.Count("Centro_Custos"), 0);

    tr.StartTransaction();
    EXPECT_THROW(tr.StartTransaction(), EDatabaseError);
    Insert(*db, tr, "02");
    tr.Commit();
    EXPECT_FALSE(tr.InTransaction());
    EXPECT_EQ(tmp.Count("Centro_Custos"), 1);
    // Both ways of ending need an open transaction, and the Commit above has already closed it.
    EXPECT_THROW(tr.Commit(), EDatabaseError);
    EXPECT_THROW(tr.Rollback(), EDatabaseError);

    tr.StartTransaction();
    Insert(*db, tr, "03");
    // Makes 03 permanent but keeps the transaction open, so the Rollback below takes back only 04.
    tr.CommitRetaining();
    EXPECT_TRUE(tr.InTransaction());
    Insert(*db, tr, "04");
    tr.Rollback();
    EXPECT_EQ(tmp.Count("Centro_Custos"), 2);  // 02 and 03
}

TEST(IBTransaction, DisconnectRollsBackAndTheTransactionStartsAgainAfterwards) {
    TempDatabase tmp;
    tmp.CreateSupportSchema();
    auto db = ConnectionFor(tmp);
    TIBTransaction tr;
    tr.SetDefaultDatabase(db.get());
    db->Open();
    tr.StartTransaction();
    Insert(*db, tr, "01");
    // Closing with work pending does not commit it: 01 is lost. The transaction keeps its link to
    // db, which is why the second Insert can use it without any new setup.
    db->Close();
    EXPECT_FALSE(tr.InTransaction());
    EXPECT_EQ(tmp.Count("Centro_Custos"), 0);

    // A query connects the database and starts the transaction when needed.
    Insert(*db, tr, "02");
    EXPECT_TRUE(db->Connected());
    EXPECT_TRUE(tr.InTransaction());
    tr.Commit();
    EXPECT_EQ(tmp.Count("Centro_Custos"), 1);
}
