// Running the Windows test programs under Wine from native tests: where the win32 build is, the
// Wine prefix and the host's settings file inside it, and a bounded run (killed on a hang).
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace winetest {

struct TWineResult {
    int ExitCode = -1;      // the program's exit code (low 8 bits, as Wine passes it on)
    bool TimedOut = false;  // killed after the timeout
    std::string Out, Err;   // what it wrote to stdout and stderr
    std::string Describe() const;  // exit code and both outputs, for failure messages
    // Of a program that prints "ok <check>" / "FAIL <check>: <detail>" lines: the FAIL lines,
    // and how many passed.
    std::vector<std::string> FailedChecks() const;
    int PassedChecks() const;
};

// The locale Wine programs run under unless TWineOptions::Env sets LC_ALL: Wine's default
// English one (dates M/D/YYYY, decimal point).
inline constexpr const char* kWineLocale = "C.UTF-8";

struct TWineOptions {
    int TimeoutMs = 60000;
    std::vector<std::pair<std::string, std::string>> Env;  // extra environment
    std::string Cwd;                                       // working folder (Unix path)
};

std::string RepoRoot();
// Folder of the win32 build's programs: $VENDROLA_WIN32_BUILD/bin, else build/win32/bin.
std::string Win32Bin();
// Unix path of a program in Win32Bin() ("kvthost.exe", "shell_wtest.exe").
std::string Win32Exe(const std::string& name);
bool FileExists(const std::string& path);
std::string WinePrefix();
// "Z:\\work\\..." for a Unix path (the Wine prefix maps Z: to /).
std::string ToWindowsPath(const std::string& unixPath);

// C:\KVT\Bin\KVT.ini inside the prefix. Tests that write it take CTest RESOURCE_LOCK
// wine_kvt_ini (test_wine does).
std::string KvtIniPath();
void WriteKvtIni(const std::string& text);
void RemoveKvtIni();
// Settings text for remote mode: the SQL web server at urlBase in front of the support
// database dbSuporte.
std::string RemoteKvtIni(const std::string& urlBase, const std::string& dbSuporte);

// Runs `wine exe args...` inside scripts/wine-env and waits for it, at most TimeoutMs; on a
// timeout the program's process group is killed.
TWineResult RunWine(const std::string& exe, const std::vector<std::string>& args,
                    const TWineOptions& opt = {});

// The same, started in the background, for tests that talk to the program while it runs.
class TWineProcess {
public:
    TWineProcess() = default;
    ~TWineProcess();  // kills it if still running
    TWineProcess(const TWineProcess&) = delete;
    TWineProcess& operator=(const TWineProcess&) = delete;
    bool Start(const std::string& exe, const std::vector<std::string>& args,
               const TWineOptions& opt = {});
    bool Running();
    // Waits until it ends (or kills it after timeoutMs) and returns the result.
    TWineResult Wait(int timeoutMs);
    void Kill();

private:
    int pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    bool timedOut_ = false;
    std::string outPath_, errPath_;
    TWineResult Collect();
};

std::string ReadFile(const std::string& path);
std::vector<std::string> ReadLines(const std::string& path);
// The "KEY value" lines a Windows program wrote to its log file.
struct TKeyReport {
    std::vector<std::string> Lines;
    std::string Text() const;  // all lines, for failure messages
    // Value of the nth line "KEY value" (empty when missing).
    std::string Get(const std::string& key, int nth = 0) const;
    std::vector<std::string> All(const std::string& key) const;
};
// "r,g,b" as a tuple (-1 where missing).
std::tuple<int, int, int> ParseRgb(const std::string& s);

// The "name=value" lines a program printed (others skipped), in the order printed.
std::multimap<std::string, std::string> NameValueLines(const std::string& out);
// Bytes as upper-case hex digits, as the programs print values whose bytes matter.
std::string HexBytes(const std::string& bytes);
// s in single quotes for sh, for native programs a test starts through std::system.
std::string ShellQuote(const std::string& s);
// A fresh empty folder under build/ for one test (removed first if it exists).
std::string TestDir(const std::string& name);

}  // namespace winetest
