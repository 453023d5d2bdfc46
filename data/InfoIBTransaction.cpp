#include "data/InfoIBTransaction.h"

#include "data/InfoIBDatabase.h"

namespace vendrola {

bool TInfoIBTransaction::Active() {
    if (IsRemote(DefaultDatabase())) return false;
    return InTransaction();
}

void TInfoIBTransaction::SetActive(bool v) {
    if (!IsRemote(DefaultDatabase())) {
        if (auto* db = dynamic_cast<TInfoIBDatabase*>(DefaultDatabase()); db && !db->Connected())
            db->SetConnected(true);
        // The connect reloads the settings file, which may have switched the connection to
        // remote mode: then there is no attachment to start a transaction on.
        if (!IsRemote(DefaultDatabase())) {
            vcl::TIBTransaction::SetActive(v);
            return;
        }
    }
    vcl::TIBTransaction::SetActive(false);
}

void TInfoIBTransaction::StartTransaction() {
    if (IsRemote(DefaultDatabase())) return;
    vcl::TIBTransaction::StartTransaction();
}

void TInfoIBTransaction::Commit() {
    if (IsRemote(DefaultDatabase())) return;
    vcl::TIBTransaction::Commit();
}

}  // namespace vendrola
