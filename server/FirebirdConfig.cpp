/*
 * Builds a private Firebird root folder for this process and points FIREBIRD at it. The
 * constructor checks the paths, clears folders left by ended processes, fills a new folder with
 * links, copies and generated files, and sets the variable last. A failure on the way removes the
 * new folder again; otherwise the destructor does.
 */
#include "server/FirebirdConfig.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace vendrola {

namespace fs = std::filesystem;

namespace {
// Where the Firebird installation keeps its parts (from fb_config when the server was built).
#ifndef VENDROLA_FB_PLUGINS_DIR
#define VENDROLA_FB_PLUGINS_DIR "/usr/lib/x86_64-linux-gnu/firebird/3.0/plugins"
#endif
#ifndef VENDROLA_FB_INTL_DIR
#define VENDROLA_FB_INTL_DIR "/usr/lib/x86_64-linux-gnu/firebird/3.0/intl"
#endif
#ifndef VENDROLA_FB_MSG_DIR
#define VENDROLA_FB_MSG_DIR "/usr/lib/x86_64-linux-gnu/firebird/3.0"
#endif
#ifndef VENDROLA_FB_CONF_DIR
#define VENDROLA_FB_CONF_DIR "/usr/lib/x86_64-linux-gnu/firebird/3.0"
#endif

// databases.conf takes a path as the rest of its line, expands "$(...)" and ends it at "#".
void CheckPath(const std::string& p) {
    // The test for empty stands first: front() and back() are undefined on an empty string.
    bool bad = p.empty() || p.find('#') != std::string::npos || p.find('"') != std::string::npos ||
               p.find("$(") != std::string::npos || p.front() == ' ' || p.back() == ' ' ||
               p.find('{') != std::string::npos || p.find('}') != std::string::npos;
    // A line break would start another entry in databases.conf. The cast keeps bytes from 0x80 up,
    // as in UTF-8 names, from counting as negative and so as control characters.
    for (char c : p) bad |= static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    if (bad)
        throw std::invalid_argument("the embedded database path \"" + p +
                                    "\" holds a character Firebird's databases.conf cannot hold (a control "
                                    "character, #, \", {, }, $( or blanks at its ends)");
}

void Write(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
    // Flushing brings a failed open or a full disk out here; the stream's destructor would swallow
    // it.
    if (!f.flush()) throw std::runtime_error("cannot write " + path);
}

// Folders of servers that ended without removing theirs (SIGKILL): this user's, whose "pid" file
// names a process that is gone.
void RemoveStale(const std::string& parent) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(parent, ec)) {
        const std::string name = e.path().filename().string();
        struct stat st{};
        // lstat looks at the entry itself, so a symbolic link of that name is skipped, not
        // followed.
        if (name.rfind("sqlwebserver-fb-", 0) != 0 || lstat(e.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != getuid())
            continue;
        std::ifstream f(e.path() / "pid");
        long pid = 0;
        // The constructor writes "pid" last, so a folder without one may still be being filled and
        // stays. Zero or a negative number would make kill address process groups.
        if (!(f >> pid) || pid <= 0) continue;
        // Signal 0 only asks whether the process exists. Just ESRCH means gone; EPERM, for one,
        // comes from a live process.
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) fs::remove_all(e.path(), ec);
    }
}
}  // namespace

TFirebirdConfig::TFirebirdConfig(const std::vector<std::string>& embedded) {
    for (const auto& p : embedded) CheckPath(p);
    const char* tmp = std::getenv("TMPDIR");
    const std::string parent = tmp && *tmp ? tmp : "/tmp";
    RemoveStale(parent);
    std::string tmpl = parent + "/sqlwebserver-fb-XXXXXX";
    // mkdtemp writes the final name over the X's in tmpl, so FDir is taken from it afterwards.
    if (!mkdtemp(&tmpl[0])) throw std::runtime_error("cannot make the Firebird configuration folder " + tmpl);
    FDir = tmpl;
    try {
        fs::create_symlink(VENDROLA_FB_PLUGINS_DIR, FDir + "/plugins");
        fs::create_symlink(std::string(VENDROLA_FB_MSG_DIR) + "/firebird.msg", FDir + "/firebird.msg");
        // The character sets' module is found only in a real folder of the root, as a real file.
        fs::create_directories(FDir + "/intl");
        fs::copy_file(std::string(VENDROLA_FB_INTL_DIR) + "/libfbintl.so", FDir + "/intl/libfbintl.so");
        fs::copy_file(std::string(VENDROLA_FB_INTL_DIR) + "/fbintl.conf", FDir + "/intl/fbintl.conf");
        fs::copy_file(std::string(VENDROLA_FB_CONF_DIR) + "/plugins.conf", FDir + "/plugins.conf");
        std::string conf =
            "# Written by sqlwebserver for its own process; removed when it stops.\n"
            "DatabaseAccess = None\n"
            "ExternalFileAccess = None\n"
            "UdfAccess = None\n"
            "SecurityDatabase = " + FDir + "/none/security3.fdb\n"
            "ServerMode = SuperClassic\n";
        conf += embedded.empty() ? "Providers = Remote\n" : "Providers = Engine12\n";
        Write(FDir + "/firebird.conf", conf);
        std::string aliases;
        // The first file, given as "/data/x/../a.fdb", becomes "sqlwebserver_db0 = /data/a.fdb"; a
        // relative path is resolved against the current folder.
        for (size_t i = 0; i < embedded.size(); ++i)
            aliases += Alias(i) + " = " + fs::absolute(embedded[i]).lexically_normal().string() + "\n";
        Write(FDir + "/databases.conf", aliases);
        Write(FDir + "/pid", std::to_string(getpid()) + "\n");
    } catch (const fs::filesystem_error& e) {
        // No destructor runs for an object whose constructor threw, so the folder is removed here.
        // The ec overload keeps a failed removal from replacing the first error.
        std::error_code ec;
        fs::remove_all(FDir, ec);
        throw std::runtime_error(std::string("cannot prepare the Firebird configuration folder: ") + e.what());
    } catch (...) {
        std::error_code ec;
        fs::remove_all(FDir, ec);
        throw;
    }
    // The 1 replaces an inherited FIREBIRD. Set after the try, it never names a folder that a
    // failure removed.
    setenv("FIREBIRD", FDir.c_str(), 1);
}

TFirebirdConfig::~TFirebirdConfig() {
    std::error_code ec;
    // Removes the plugins link itself, not the installation's folder behind it.
    fs::remove_all(FDir, ec);
}

// The constructor writes databases.conf with these same names, so i must be the position in the
// list it was given.
std::string TFirebirdConfig::Alias(size_t i) const { return "sqlwebserver_db" + std::to_string(i); }

}  // namespace vendrola
