/*
 * Readies a database and transaction for the statement components and runs SQL text through one
 * prepared statement. Editing SQL fires SQLChanged, which drops the prepared statement and
 * rebuilds Params; a run then prepares, executes or fetches, and sets FRan on success so that
 * RowsAffected can answer.
 */
#include "platform/ibx/IBQuery.h"

#include "platform/ibx/FbStatement.h"

namespace vcl {

void IBEnsureReady(TIBDatabase* db, TIBTransaction* tra) {
    if (!db) throw EDatabaseError("Banco de dados não atribuído");
    if (!tra) throw EDatabaseError("Transação não atribuída");
    // The connection comes first because StartTransaction needs an attachment. State is checked
    // again after the virtual calls, since an override may return without having connected or
    // started anything.
    if (!db->Connected()) db->SetConnected(true);
    if (!db->Attachment()) throw EDatabaseError("O banco de dados não está conectado");
    if (!tra->DefaultDatabase()) tra->SetDefaultDatabase(db);
    if (tra->DefaultDatabase() != db) throw EDatabaseError("A transação pertence a outro banco de dados");
    if (!tra->Active()) tra->SetActive(true);
    if (!tra->InTransaction()) throw EDatabaseError("A transação não está ativa");
}

TIBQuery::TIBQuery() : FStmt(std::make_unique<fb::Statement>()) {
    // The handler keeps this object's address, which holds because the class cannot be copied.
    SQL.OnChange = [this](TStringList&) { SQLChanged(); };
}

TIBQuery::~TIBQuery() = default;

void TIBQuery::SetDatabase(TIBDatabase* db) {
    if (db != FDatabase) FStmt->Unprepare();
    FDatabase = db;
}

void TIBQuery::SQLChanged() {
    std::string text = SQL.Text();
    // A change event that leaves the text the same keeps both the prepared statement and Params.
    if (text == FText) return;
    FText = std::move(text);
    FStmt->Unprepare();
    // Parameters of the new text, keeping the values of names that stay.
    TParams old(Params);
    // Going from ":A" to ":A, :B" keeps the value of A and leaves B as parsed.
    Params.Clear();
    Params.ParseSQL(FText, true);
    for (int i = 0; i < Params.Count(); ++i)
        if (const TParam* o = old.FindParam(Params[i].Name)) Params[i].Assign(*o);
}

void TIBQuery::Prepare() {
    IBEnsureReady(FDatabase, FTransaction);
    FStmt->Prepare(*FDatabase, *FTransaction, SQL.Text(), ParamCheck);
}

bool TIBQuery::Prepared() const {
    return FDatabase && FStmt->PreparedFor(*FDatabase, SQL.Text(), ParamCheck);
}

void TIBQuery::Unprepare() { FStmt->Unprepare(); }

int64_t TIBQuery::RowsAffected() const {
    return FRan && FStmt->Prepared() ? static_cast<int64_t>(FStmt->RowsAffected()) : -1;
}

void TIBQuery::ExecSQL() {
    Prepare();
    FRan = false;
    FStmt->Execute(*FTransaction, Params);
    FRan = true;
}

TDataPacket TIBQuery::Fetch() {
    Prepare();
    TDataPacket p;
    FRan = false;
    FStmt->FetchAll(*FTransaction, Params, p);
    FRan = true;
    return p;
}

}  // namespace vcl
