// The module's transaction: the platform's in direct mode, nothing at all in remote mode (the
// SQL web server commits each statement itself).
#pragma once

#include "platform/ibx/IBDatabase.h"

namespace vendrola {

class TInfoIBTransaction : public vcl::TIBTransaction {
public:
    // Remote: false. Otherwise whether a transaction is open.
    bool Active() override;
    // Remote: the platform transaction is only made inactive. Otherwise a disconnected
    // TInfoIBDatabase is connected first (reloading its settings), then the platform's Active.
    void SetActive(bool v) override;
    // Nothing in remote mode.
    void StartTransaction() override;
    void Commit() override;
};

}  // namespace vendrola
