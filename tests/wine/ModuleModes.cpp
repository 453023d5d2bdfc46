/*
 * Prepares what a Windows program under test needs to reach a support database, either through a
 * web server or directly. The TModuleSetup constructor creates the user and its grants, starts
 * what the mode requires, then writes the settings file, which the destructor removes.
 */
#include "tests/wine/ModuleModes.h"

#include "tests/data_remote/SqlWebServerProcess.h"

namespace winetest {

using vendrola::test::SqlWebServerProcess;
using vendrola::test::TempDatabase;
using vendrola::test::TServerUser;

std::string ModeName(TModuleMode mode) { return mode == TModuleMode::Remote ? "Remote" : "Direct"; }

std::string DirectKvtIni(const std::string& dbSuporte) {
    return "[General]\r\nWebServerActive=0\r\nDBSuporte=" + dbSuporte + "\r\n";
}

TModuleSetup::TModuleSetup(TModuleMode mode, TempDatabase& support)
    : FMode(mode), FUser(std::make_unique<TServerUser>(support)) {
    FUser->GrantSupportTables(support);
    if (mode == TModuleMode::Remote) {
        FWeb = std::make_unique<SqlWebServerProcess>(std::vector<std::string>{support.DatabaseName()});
        FHostDb = "kvt:D:\\KVT\\Dados\\KVT.FDB";
        FIni = RemoteKvtIni(FWeb->BaseURL(), support.DatabaseName());
    } else {
        FHost = std::make_unique<TempDatabase>(TempDatabase::Mode::Server);
        FHost->Detach();
        FHostDb = FHost->DatabaseName();
        FIni = DirectKvtIni(support.DatabaseName());
    }
    // The settings file is shared, so two setups must not live at the same time: the second
    // overwrites the first one's text, and whichever is destroyed first removes it for both.
    WriteKvtIni(FIni);
}

TModuleSetup::~TModuleSetup() { RemoveKvtIni(); }

TWineOptions TModuleSetup::Options(int timeoutMs, const std::string& cwd) const {
    TWineOptions opt;
    opt.TimeoutMs = timeoutMs;
    opt.Cwd = cwd;
    opt.Env = {{"VENDROLA_PASSWORD", Password()}};
    return opt;
}

}  // namespace winetest
