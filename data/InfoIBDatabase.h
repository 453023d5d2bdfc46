// The module's connection: the platform's Firebird connection in direct mode, or only the
// settings and login state of the SQL web server in remote mode. The settings file decides the
// mode at each connect.
#pragma once

#include <memory>

#include "data/InfoMultiTierProps.h"
#include "platform/ibx/IBDatabase.h"

namespace vendrola {

class TInfoIBDatabase : public vcl::TIBDatabase {
public:
    TInfoIBDatabase();
    // Disconnects first, then drops the settings record, then the platform connection goes.
    ~TInfoIBDatabase() override;

    // Reload InfoMultiTierProps from the settings file at each connect.
    bool UseRegProps = true;
    // Remote mode: send the login request at each connect (otherwise the login counts as done).
    bool AlwaysConnected = false;

    TInfoMultiTierProps& InfoMultiTierProps() { return *FInfoMultiTierProps; }
    const TInfoMultiTierProps& InfoMultiTierProps() const { return *FInfoMultiTierProps; }

    // The remote login state; what Connected reads in remote mode.
    bool RemoteConnected() const { return FRemoteConnected; }

    // Reloads InfoMultiTierProps from the settings file (nothing when UseRegProps is false).
    void LoadRegProps();

protected:
    void DoConnect() override;
    void DoDisconnect() override;
    bool GetConnected() override;

private:
    std::unique_ptr<TInfoMultiTierProps> FInfoMultiTierProps;
    bool FRemoteConnected = false;
};

// True when db is a TInfoIBDatabase whose settings say remote mode; a plain platform connection
// is always direct.
bool IsRemote(const vcl::TIBDatabase* db);

}  // namespace vendrola
