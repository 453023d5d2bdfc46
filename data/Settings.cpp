/*
 * Finds the settings file, by an override or a platform default, and reads the support database's
 * path from it. The file is opened anew on each call, so a changed override takes effect at once.
 */
#include "data/Settings.h"

#include <cstdlib>

#include "platform/ini/IniFiles.h"

#ifndef VENDROLA_SUPPORT_SERVER
#define VENDROLA_SUPPORT_SERVER "127.0.0.1"
#endif

namespace vendrola {

namespace {
std::string& SettingsFileOverride() {
    static std::string name;
    return name;
}
}  // namespace

void SetSettingsFileName(std::string fileName) { SettingsFileOverride() = std::move(fileName); }

std::string SettingsFileName() {
    if (!SettingsFileOverride().empty()) return SettingsFileOverride();
#ifdef _WIN32
    return "C:\\KVT\\Bin\\KVT.ini";
#else
    const char* root = std::getenv("VENDROLA_DRIVE_C");
    // An empty variable counts as unset. Trailing slashes go: "/data/" gives
    // "/data/KVT/Bin/KVT.ini".
    std::string base = root && *root ? root : "/opt/kvt/drive_c";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/KVT/Bin/KVT.ini";
#endif
}

std::string GetSupportDatabasePath() {
    vcl::TIniFile ini(SettingsFileName());
    return ini.ReadString(SettingsSection, "DBSuporte",
                          std::string(VENDROLA_SUPPORT_SERVER) + ":D:\\KVT\\Dados\\KVTSUPORTE.FDB");
}

}  // namespace vendrola
