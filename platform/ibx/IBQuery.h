// A Firebird statement with named parameters (":name"), prepared once and reused while its text
// stays the same.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/db/DataPacket.h"
#include "platform/db/Params.h"
#include "platform/ibx/IBDatabase.h"

namespace vcl {

namespace fb { class Statement; }

// Connects the database when it is not connected, binds a transaction without a database to it,
// and starts the transaction when it is not active. Used by the statement components.
void IBEnsureReady(TIBDatabase* db, TIBTransaction* tra);

class TIBQuery {
public:
    TIBQuery();
    ~TIBQuery();
    TIBQuery(const TIBQuery&) = delete;
    TIBQuery& operator=(const TIBQuery&) = delete;

    TIBDatabase* Database() const { return FDatabase; }
    void SetDatabase(TIBDatabase* db);
    TIBTransaction* Transaction() const { return FTransaction; }
    void SetTransaction(TIBTransaction* t) { FTransaction = t; }

    // The statement; a change of its text rebuilds Params (values of names kept) and drops the
    // prepared statement.
    TStringList SQL;
    // Values by marker name (the first entry of a name serves every marker of that name); a
    // statement written with "?" takes them by position.
    TParams Params;
    // False: the text goes to Firebird as written, without parameter markers (Params unused).
    bool ParamCheck = true;

    // Connects and starts the transaction when needed, then prepares (nothing when the same text
    // is prepared already).
    void Prepare();
    bool Prepared() const;
    void Unprepare();

    // Runs the statement in Transaction; never commits.
    void ExecSQL();
    void ExecQuery() { ExecSQL(); }
    // Runs a SELECT and returns all of its rows.
    TDataPacket Fetch();
    // Rows inserted, updated, deleted or fetched by the last run.
    int64_t RowsAffected() const;
    // Nothing stays open between runs; kept for the callers' usual sequence.
    void Close() {}

private:
    void SQLChanged();

    TIBDatabase* FDatabase = nullptr;
    TIBTransaction* FTransaction = nullptr;
    std::unique_ptr<fb::Statement> FStmt;
    std::string FText;
    bool FRan = false;
};

}  // namespace vcl
