/*
 * Runs CommandText through one reused prepared statement and turns its rows into data packets.
 * Each run readies the connection and transaction, prepares, clears FRan, runs, and sets FRan
 * again once it has succeeded, which is what lets RowsAffected answer.
 */
#include "platform/ibx/IBClientDataSet.h"

#include <algorithm>

#include "platform/ibx/FbStatement.h"
#include "platform/ibx/IBQuery.h"

namespace vcl {

TIBClientDataSet::TIBClientDataSet() : FStmt(std::make_unique<fb::Statement>()) {}
TIBClientDataSet::~TIBClientDataSet() = default;

void TIBClientDataSet::Open() {
    IBEnsureReady(FDatabase, FTransaction);
    FStmt->Prepare(*FDatabase, *FTransaction, CommandText, ParamCheck);
    FRan = false;
    // A local packet takes the rows, so a fetch that throws never reaches FData or FActive.
    TDataPacket p;
    FStmt->FetchAll(*FTransaction, Params, p);
    FData = std::move(p);
    FActive = true;
    FRan = true;
}

void TIBClientDataSet::Execute() {
    IBEnsureReady(FDatabase, FTransaction);
    FStmt->Prepare(*FDatabase, *FTransaction, CommandText, ParamCheck);
    FRan = false;
    FStmt->Execute(*FTransaction, Params);
    FRan = true;
}

void TIBClientDataSet::Close() {
    FData.Clear();
    FActive = false;
}

int64_t TIBClientDataSet::RowsAffected() const {
    return FRan && FStmt->Prepared() ? static_cast<int64_t>(FStmt->RowsAffected()) : -1;
}

void TIBClientDataSet::FetchInBatches(size_t batchRows, const std::function<void(TDataPacket&)>& onBatch) {
    IBEnsureReady(FDatabase, FTransaction);
    FStmt->Prepare(*FDatabase, *FTransaction, CommandText, ParamCheck);
    FRan = false;
    Close();
    TDataPacket p;
    FStmt->FetchAll(*FTransaction, Params, p, std::max<size_t>(1, batchRows), onBatch);
    // Hands over what is left after the last full batch: 10 rows with batchRows 4 arrive as 4, 4
    // and 2.
    onBatch(p);
    FRan = true;
}

TDataPacket TIBClientDataSet::Fetch() {
    Open();
    TDataPacket p = std::move(FData);
    Close();
    return p;
}

}  // namespace vcl
