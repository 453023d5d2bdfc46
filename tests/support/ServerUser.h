// A Firebird user of the test's own on the local server: programs under test log in with a name
// and password the test made, never with SYSDBA's. Created (and dropped at the end) through the
// SYSDBA attachment of a server-mode TempDatabase, which must outlive it.
#pragma once

#include <string>

#include "tests/support/TempDatabase.h"

namespace vendrola::test {

class TServerUser {
public:
    // A fresh name and a random password, created through db's SYSDBA attachment.
    explicit TServerUser(TempDatabase& db);
    ~TServerUser();
    TServerUser(const TServerUser&) = delete;
    TServerUser& operator=(const TServerUser&) = delete;

    const std::string& Name() const { return FName; }
    const std::string& Password() const { return FPassword; }
    // Every right on the support tables of db (created by SYSDBA).
    void GrantSupportTables(TempDatabase& db);
    // The right to create databases of its own (sampledb does).
    void GrantCreateDatabase();
    // Params lines for a TIBDatabase: "user_name=...", "password=...".
    std::vector<std::string> ParamsLines() const;

private:
    TempDatabase& FDb;
    std::string FName, FPassword;
};

}  // namespace vendrola::test
