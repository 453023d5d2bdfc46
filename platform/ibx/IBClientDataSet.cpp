#include "platform/ibx/IBClientDataSet.h"

#include "platform/ibx/FbStatement.h"
#include "platform/ibx/IBQuery.h"

namespace vcl {

TIBClientDataSet::TIBClientDataSet() : FStmt(std::make_unique<fb::Statement>()) {}
TIBClientDataSet::~TIBClientDataSet() = default;

void TIBClientDataSet::Open() {
    IBEnsureReady(FDatabase, FTransaction);
    FStmt->Prepare(*FDatabase, *FTransaction, CommandText, ParamCheck);
    TDataPacket p;
    FStmt->FetchAll(*FTransaction, Params, p);
    FData = std::move(p);
    FActive = true;
    FRowsAffected = static_cast<int64_t>(FStmt->RowsAffected());
}

void TIBClientDataSet::Execute() {
    IBEnsureReady(FDatabase, FTransaction);
    FStmt->Prepare(*FDatabase, *FTransaction, CommandText, ParamCheck);
    FRowsAffected = -1;
    FStmt->Execute(*FTransaction, Params);
    FRowsAffected = static_cast<int64_t>(FStmt->RowsAffected());
}

void TIBClientDataSet::Close() {
    FData.Clear();
    FActive = false;
}

TDataPacket TIBClientDataSet::Fetch() {
    Open();
    TDataPacket p = std::move(FData);
    Close();
    return p;
}

}  // namespace vcl
