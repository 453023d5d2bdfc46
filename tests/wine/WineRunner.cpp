#include "tests/wine/WineRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
extern char** environ;

namespace winetest {

std::string TWineResult::Describe() const {
    std::ostringstream s;
    s << "exit code " << ExitCode << (TimedOut ? " (killed after the timeout)" : "")
      << "\n--- stdout ---\n" << Out << "\n--- stderr ---\n" << Err;
    return s.str();
}

namespace {
std::vector<std::string> LinesStarting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);)
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}
}  // namespace

std::vector<std::string> TWineResult::FailedChecks() const { return LinesStarting(Out, "FAIL "); }
int TWineResult::PassedChecks() const { return static_cast<int>(LinesStarting(Out, "ok ").size()); }

std::string RepoRoot() {
    if (const char* r = getenv("VENDROLA_ROOT")) return r;
    return VENDROLA_SOURCE_DIR;
}

std::string Win32Bin() {
    if (const char* b = getenv("VENDROLA_WIN32_BUILD")) return std::string(b) + "/bin";
    return RepoRoot() + "/build/win32/bin";
}

std::string Win32Exe(const std::string& name) { return Win32Bin() + "/" + name; }

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string WinePrefix() {
    if (const char* p = getenv("VENDROLA_WINEPREFIX")) return p;
    return RepoRoot() + "/build/wineprefix";
}

std::string ToWindowsPath(const std::string& unixPath) {
    std::string p = fs::absolute(unixPath).lexically_normal().string();
    std::string w = "Z:";
    for (char c : p) w += c == '/' ? '\\' : c;
    return w;
}

std::string KvtIniPath() { return WinePrefix() + "/drive_c/KVT/Bin/KVT.ini"; }

void WriteKvtIni(const std::string& text) {
    fs::create_directories(fs::path(KvtIniPath()).parent_path());
    std::ofstream(KvtIniPath(), std::ios::binary) << text;
}

void RemoveKvtIni() {
    std::error_code ec;
    fs::remove(KvtIniPath(), ec);
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> v;
    std::ifstream f(path, std::ios::binary);
    std::string line;
    while (std::getline(f, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        v.push_back(line);
    }
    return v;
}

std::string RemoteKvtIni(const std::string& urlBase, const std::string& dbSuporte) {
    return "[General]\r\nWebServerActive=1\r\nURLBase=" + urlBase + "\r\nDBSuporte=" + dbSuporte +
           "\r\n";
}

std::string TKeyReport::Text() const {
    std::string s;
    for (auto& l : Lines) s += l + "\n";
    return s;
}

std::string TKeyReport::Get(const std::string& key, int nth) const {
    for (auto& l : Lines)
        if (l.rfind(key + " ", 0) == 0 && nth-- == 0) return l.substr(key.size() + 1);
    return {};
}

std::vector<std::string> TKeyReport::All(const std::string& key) const {
    std::vector<std::string> v;
    for (auto& l : Lines)
        if (l.rfind(key + " ", 0) == 0) v.push_back(l.substr(key.size() + 1));
    return v;
}

std::tuple<int, int, int> ParseRgb(const std::string& s) {
    int r = -1, g = -1, b = -1;
    std::sscanf(s.c_str(), "%d,%d,%d", &r, &g, &b);
    return {r, g, b};
}

std::multimap<std::string, std::string> NameValueLines(const std::string& out) {
    std::multimap<std::string, std::string> m;
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        size_t eq = l.find('=');
        if (eq != std::string::npos) m.emplace(l.substr(0, eq), l.substr(eq + 1));
    }
    return m;
}

std::string HexBytes(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string ShellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string TestDir(const std::string& name) {
    fs::path d = fs::path(RepoRoot()) / "build" / "wine-tests" / name;
    std::error_code ec;
    fs::remove_all(d, ec);
    fs::create_directories(d);
    return d.string();
}

TWineProcess::~TWineProcess() {
    if (pid_ > 0 && !reaped_) Kill();
    if (!outPath_.empty()) unlink(outPath_.c_str());
    if (!errPath_.empty()) unlink(errPath_.c_str());
}

bool TWineProcess::Start(const std::string& exe, const std::vector<std::string>& args,
                         const TWineOptions& opt) {
    char out[] = "/tmp/vendrola-wine-out-XXXXXX";
    char err[] = "/tmp/vendrola-wine-err-XXXXXX";
    int fo = mkstemp(out), fe = mkstemp(err);
    if (fo < 0 || fe < 0) return false;
    outPath_ = out;
    errPath_ = err;
    std::vector<std::string> argv = {"bash", RepoRoot() + "/scripts/wine-env", "wine", exe};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    // The environment is built before fork: the child of a threaded test may only exec.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e, key = kv.substr(0, kv.find('='));
        bool replaced = false;
        for (auto& o : opt.Env) replaced = replaced || o.first == key;
        if (!replaced) env.push_back(kv);
    }
    for (auto& o : opt.Env) env.push_back(o.first + "=" + o.second);
    // Wine takes the Windows locale (date format, decimal separator, language of its messages)
    // from the process's: one of the test's choosing, not the machine's, unless a test names one.
    bool localeSet = false;
    for (auto& o : opt.Env) localeSet = localeSet || o.first == "LC_ALL";
    if (!localeSet) {
        for (auto it = env.begin(); it != env.end();)
            it = it->rfind("LC_ALL=", 0) == 0 ? env.erase(it) : it + 1;
        env.push_back("LC_ALL=" + std::string(kWineLocale));
    }
    std::vector<char*> cenv;
    for (auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        setpgid(0, 0);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(fo, 1);
        dup2(fe, 2);
        if (!opt.Cwd.empty() && chdir(opt.Cwd.c_str()) != 0) _exit(126);
        execve("/bin/bash", cargv.data(), cenv.data());
        _exit(127);
    }
    setpgid(pid, pid);
    close(fo);
    close(fe);
    pid_ = pid;
    return true;
}

bool TWineProcess::Running() {
    if (pid_ <= 0 || reaped_) return false;
    int st;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        status_ = st;
        reaped_ = true;
        return false;
    }
    return true;
}

void TWineProcess::Kill() {
    if (pid_ <= 0 || reaped_) return;
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    reaped_ = true;
}

TWineResult TWineProcess::Wait(int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Running()) {
        if (std::chrono::steady_clock::now() >= end) {
            timedOut_ = true;
            Kill();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Whatever the program started in its group goes with it.
    if (pid_ > 0) kill(-pid_, SIGKILL);
    return Collect();
}

TWineResult TWineProcess::Collect() {
    TWineResult r;
    r.TimedOut = timedOut_;
    if (reaped_ && WIFEXITED(status_)) r.ExitCode = WEXITSTATUS(status_);
    r.Out = ReadFile(outPath_);
    r.Err = ReadFile(errPath_);
    return r;
}

TWineResult RunWine(const std::string& exe, const std::vector<std::string>& args,
                    const TWineOptions& opt) {
    TWineProcess p;
    if (!p.Start(exe, args, opt)) {
        TWineResult r;
        r.Err = "could not start wine";
        return r;
    }
    return p.Wait(opt.TimeoutMs);
}

}  // namespace winetest
