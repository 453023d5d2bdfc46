#include "platform/ibx/IBClientDataSet.h"

#include "platform/ibx/FbStatement.h"
#include "platform/ibx/IBQuery.h"

namespace vcl {

TIBClientDataSet::TIBClientDataSet() : FStmt(std::make_unique<fb::Statement>()) {}
TIBClientDataSet::~TIBClientDataSet() = default;

void TIBClientDataSet::Open() {
    IBEnsureReady(FDatabase, FTransaction);
    FStmt->Prepare(*FDatabase, *FTransaction, CommandText);
    TDataPacket p;
    FStmt->FetchAll(*FTransaction, Params, p);
    FData = std::move(p);
    FActive = true;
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
