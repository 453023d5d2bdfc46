// The host system's settings file, as far as the module reads it (never written).
#pragma once

#include <string>

namespace vendrola {

// Section of every key the module reads.
inline constexpr const char* SettingsSection = "General";

// "C:\KVT\Bin\KVT.ini" on Windows. Elsewhere the folder named by the environment variable
// VENDROLA_DRIVE_C stands for "C:\" (default /opt/kvt/drive_c), so the file is
// $VENDROLA_DRIVE_C/KVT/Bin/KVT.ini.
std::string SettingsFileName();
// Another settings file for the whole process (the command-line runner's --ini); an empty name
// goes back to the one above.
void SetSettingsFileName(std::string fileName);

// Key "DBSuporte" of the settings file; without it the built-in
// "<server>:D:\KVT\Dados\KVTSUPORTE.FDB", the server being a build setting.
std::string GetSupportDatabasePath();

}  // namespace vendrola
