// Tests that run in both connection modes: directly on an embedded support database, and in
// remote mode through the real SQL web server (one per test program, on a port of its own) in
// front of a database on the local Firebird server. The mode is chosen by the host's KVT.ini,
// which the tests write under a folder of their own that VENDROLA_DRIVE_C points to.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "data/InfoIBDatabase.h"
#include "tests/data_remote/SqlWebServerProcess.h"
#include "tests/support/TempDatabase.h"

namespace vendrola::test {

enum class Mode { Direct, Remote };

void PrintTo(Mode m, std::ostream* os);
// Test names: .../Direct, .../Remote.
std::string ModeName(const testing::TestParamInfo<Mode>& i);

// One SQL web server for the whole program, on one port, serving every remote database that
// DatabaseFor made (so make the database before writing the settings). Throws
// std::runtime_error when it is not started or does not start.
SqlWebServerProcess& WebServer();

// A new empty folder from a mkdtemp template ("/tmp/name_XXXXXX"); empty on failure.
std::string MakeTempFolder(std::string tmpl);

// Points VENDROLA_DRIVE_C to driveC and writes driveC/KVT/Bin/KVT.ini choosing the mode (in
// remote mode URLBase names the shared web server), followed by extraSettings lines. A fatal
// test failure when the web server does not start (use with ASSERT_NO_FATAL_FAILURE).
void WriteModeSettings(Mode mode, const std::string& driveC, const std::string& extraSettings = {});
// Undoes WriteModeSettings: unsets VENDROLA_DRIVE_C and removes the folder (when named).
void RemoveModeSettings(const std::string& folder);

// A fresh support database for the mode: embedded for direct, on the local server for remote
// (the web server, restarted to serve it too, opens it by its "localhost:" name).
std::unique_ptr<TempDatabase> DatabaseFor(Mode mode);

// DatabaseFor with the support schema and the seed statements, detached again so that the
// page's own connection is the only one open.
std::unique_ptr<TempDatabase> SeededDatabaseFor(Mode mode, const std::vector<const char*>& seed);

// Opens dbSuporte on db as the host does: always connected, with db's credentials.
void ConnectSupport(TInfoIBDatabase& dbSuporte, const TempDatabase& db);

}  // namespace vendrola::test
