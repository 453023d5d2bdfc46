/*
 * Prepares the database and the host settings for a test in direct or remote mode. In remote mode
 * DatabaseFor creates a server database and passes its name to Serve, which keeps the list of
 * served names and the single web server process in file-level state. WriteModeSettings takes the
 * base URL from that process, so the database has to exist before the settings are written.
 */
#include "tests/support/SupportModes.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace vendrola::test {

void PrintTo(Mode m, std::ostream* os) { *os << (m == Mode::Direct ? "Direct" : "Remote"); }

std::string ModeName(const testing::TestParamInfo<Mode>& i) {
    return i.param == Mode::Direct ? "Direct" : "Remote";
}

namespace {
std::unique_ptr<SqlWebServerProcess> gWeb;
std::vector<std::string> gServed;

// The server serves only the databases it was started with: each new one restarts it, on the
// same port, so that the settings already written stay true.
void Serve(const std::string& database) {
    // Names are only added, so databases of earlier tests stay on the list at each restart.
    gServed.push_back(database);
    std::vector<std::string> extra;
    if (gWeb) {
        extra = {"--port", std::to_string(gWeb->Port())};
        // The old process must give up the port before the new one is started on it.
        gWeb->Stop();
        gWeb.reset();
    }
    gWeb = std::make_unique<SqlWebServerProcess>(gServed, extra);
}
}  // namespace

SqlWebServerProcess& WebServer() {
    if (!gWeb) throw std::runtime_error("no remote database yet: DatabaseFor(Mode::Remote) starts the web server");
    return *gWeb;
}

std::string MakeTempFolder(std::string tmpl) {
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    // mkdtemp replaces the X's in place and needs a writable, zero-terminated buffer.
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return {};
    return buf.data();
}

void WriteModeSettings(Mode mode, const std::string& driveC, const std::string& extraSettings) {
    std::filesystem::create_directories(driveC + "/KVT/Bin");
    setenv("VENDROLA_DRIVE_C", driveC.c_str(), 1);
    std::string settings = "WebServerActive=0\r\n";
    if (mode == Mode::Remote) {
        try {
            settings = "WebServerActive=1\r\nURLBase=" + WebServer().BaseURL() + "\r\n";
        } catch (const std::exception& e) {
            // FAIL returns from this function, so no KVT.ini is written, yet VENDROLA_DRIVE_C is
            // already set and RemoveModeSettings is still needed.
            FAIL() << e.what();
        }
    }
    std::ofstream(driveC + "/KVT/Bin/KVT.ini", std::ios::binary)
        << "[General]\r\n" << settings << extraSettings;
}

void RemoveModeSettings(const std::string& folder) {
    unsetenv("VENDROLA_DRIVE_C");
    if (!folder.empty()) std::filesystem::remove_all(folder);
}

std::unique_ptr<TempDatabase> DatabaseFor(Mode mode) {
    auto db = std::make_unique<TempDatabase>(mode == Mode::Remote ? TempDatabase::Mode::Server
                                                                  : TempDatabase::Mode::Embedded);
    if (mode == Mode::Remote) Serve(db->DatabaseName());
    return db;
}

std::unique_ptr<TempDatabase> SeededDatabaseFor(Mode mode, const std::vector<const char*>& seed) {
    auto db = DatabaseFor(mode);
    db->CreateSupportSchema();
    for (const char* s : seed) db->Exec(s);
    // The next Exec on this object would attach again.
    db->Detach();
    return db;
}

void ConnectSupport(TInfoIBDatabase& dbSuporte, const TempDatabase& db) {
    dbSuporte.AlwaysConnected = true;
    dbSuporte.DatabaseName = db.DatabaseName();
    dbSuporte.Params.Add("user_name=" + db.User());
    dbSuporte.Params.Add("password=" + db.Password());
    dbSuporte.SetConnected(true);
}

}  // namespace vendrola::test
