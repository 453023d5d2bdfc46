// The two ways a Windows program of ours reaches a support database under Wine: remote mode (the
// real SQL web server in front of it) and direct mode (fbclient.dll, the bridge scripts/wine-env
// installs, through the local Firebird server). In both the program logs in as a user the test
// made, and the password goes in the environment, not on a command line.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "tests/support/ServerUser.h"
#include "tests/support/TempDatabase.h"
#include "tests/wine/WineRunner.h"

namespace vendrola::test {
class SqlWebServerProcess;
}

namespace winetest {

enum class TModuleMode { Remote, Direct };
// "Remote" / "Direct", for test names.
std::string ModeName(TModuleMode mode);
inline void PrintTo(TModuleMode mode, std::ostream* os) { *os << ModeName(mode); }

// Settings text for direct mode: no web server, the support database dbSuporte.
std::string DirectKvtIni(const std::string& dbSuporte);

class TModuleSetup {
public:
    // support: a server-mode database whose support tables exist already (rows may come later).
    // Creates the user, in direct mode an empty host database beside it, in remote mode the SQL
    // web server, and writes C:\KVT\Bin\KVT.ini.
    TModuleSetup(TModuleMode mode, vendrola::test::TempDatabase& support);
    ~TModuleSetup();  // removes KVT.ini
    TModuleSetup(const TModuleSetup&) = delete;
    TModuleSetup& operator=(const TModuleSetup&) = delete;

    TModuleMode Mode() const { return FMode; }
    // What the host hands over as its database: a real one on the server in direct mode (the
    // module attaches to it), a name nobody opens in remote mode.
    const std::string& HostDatabase() const { return FHostDb; }
    const std::string& User() const { return FUser->Name(); }
    const std::string& Password() const { return FUser->Password(); }
    // The text written to KVT.ini, for programs that take a settings file of their own.
    const std::string& IniText() const { return FIni; }
    // Run options with the password in VENDROLA_PASSWORD.
    TWineOptions Options(int timeoutMs, const std::string& cwd = {}) const;

private:
    TModuleMode FMode;
    std::unique_ptr<vendrola::test::TServerUser> FUser;
    std::unique_ptr<vendrola::test::SqlWebServerProcess> FWeb;
    std::unique_ptr<vendrola::test::TempDatabase> FHost;
    std::string FHostDb, FIni;
};

}  // namespace winetest
