/*
 * Runs a Firebird server of the test's own out of a temporary folder that holds its configuration,
 * lock files and user database. The constructor builds the folder, sets SYSDBA's password through
 * isql-fb while no server has the user database open, and only then starts the server. Start
 * returns once the port accepts connections, and Kill ends the process but leaves the folder, so
 * the two can be alternated on the same data. The folder, the port and the process id are the
 * state they share.
 */
#include "tests/faults/PrivateFirebird.h"

#include "tests/net/LoopbackServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vendrola::test {

namespace fs = std::filesystem;

namespace {

const char* const kServer = "/usr/sbin/firebird";
const char* const kHome = "/usr/lib/x86_64-linux-gnu/firebird/3.0";
const char* const kSecurityDb = "/var/lib/firebird/3.0/system/security3.fdb";

// Runs a program with the server's folder as its Firebird installation, stdin from a file;
// true when it exits 0.
bool RunWithRoot(const std::string& root, const std::vector<std::string>& args, const std::string& input) {
    // The pointers lead into the strings of args, which must stay unchanged until the exec; the
    // list ends with a null as execvp requires.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string lock = root + "/lock";
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        int in = open(input.c_str(), O_RDONLY);
        int null = open("/dev/null", O_RDWR);
        // _exit leaves the child without running the exit handlers or flushing the stdio buffers
        // copied from the test process. 126 here and 127 below both reach the caller as false.
        if (in < 0 || null < 0) _exit(126);
        dup2(in, 0);
        dup2(null, 1);
        dup2(null, 2);
        // Set after the fork, so the test process keeps its own environment.
        setenv("FIREBIRD", root.c_str(), 1);
        setenv("FIREBIRD_LOCK", lock.c_str(), 1);
        setenv("FIREBIRD_TMP", lock.c_str(), 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    // A child ended by a signal counts as a failure too.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Tries one connection to the loopback address and drops it at once; a refused connection gives
// false.
bool Listening(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

}  // namespace

PrivateFirebird::PrivateFirebird(const std::string& sysdbaPassword, const std::string& serverMode,
                                 const std::string& bindAddress, const std::string& extraConf)
    : FPassword(sysdbaPassword) {
    // An empty password asks for a random one of 16 hex digits.
    if (FPassword.empty()) {
        std::random_device rd;
        const char* hex = "0123456789abcdef";
        for (int i = 0; i < 16; ++i) FPassword += hex[rd() % 16];
    }
    if (access(kServer, X_OK) != 0) throw std::runtime_error(std::string(kServer) + " missing");
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/vendrola_fb_XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    FRoot = tmpl;
    fs::create_directories(FRoot + "/data");
    fs::create_directories(FRoot + "/lock");
    // The server hands some of its files to the user "firebird": the folders must let it in.
    for (const std::string& d : {FRoot, FRoot + "/data", FRoot + "/lock"})
        fs::permissions(d, fs::perms::all);
    // The installation's read-only parts are shared; everything the server writes is ours.
    for (const char* part : {"plugins", "lib", "UDF", "firebird.msg"})
        fs::create_symlink(std::string(kHome) + "/" + part, FRoot + "/" + part);
    // Character sets other than the built-in ones stay undefined when the module comes through a
    // link: the folder must be real.
    fs::create_directories(FRoot + "/intl");
    fs::copy_file(std::string(kHome) + "/intl/libfbintl.so", FRoot + "/intl/libfbintl.so");
    fs::copy_file("/etc/firebird/3.0/fbintl.conf", FRoot + "/intl/fbintl.conf");
    fs::copy_file("/etc/firebird/3.0/plugins.conf", FRoot + "/plugins.conf");
    fs::copy_file("/etc/firebird/3.0/fbintl.conf", FRoot + "/fbintl.conf");
    // A copy of the system's users with SYSDBA's password replaced by the test's, set through an
    // embedded attachment before the server holds the file.
    fs::copy_file(kSecurityDb, FRoot + "/security3.fdb");
    // The port is settled before the configuration is written, since it also makes the IpcName
    // distinct: port 40123 gives vendrola_fb_40123.
    FPort = testnet::ClosedPort();
    // The unnamed stream closes at the end of the statement, so the file is complete before any
    // program reads it. extraConf comes last, on lines of its own.
    std::ofstream(FRoot + "/firebird.conf")
        << "RemoteServicePort = " << FPort << "\nRemoteBindAddress = " << bindAddress << "\nUdfAccess = None\n"
        << "ServerMode = " << serverMode << "\nIpcName = vendrola_fb_" << FPort << "\n"
        << "SecurityDatabase = " << FRoot << "/security3.fdb\n" << extraConf;
    std::ofstream(FRoot + "/databases.conf") << "security.db = " << FRoot << "/security3.fdb\n";
    std::string literal;
    // A single quote is doubled to stay inside the SQL literal: a'b becomes a''b.
    for (char c : FPassword) literal += c == '\'' ? std::string("''") : std::string(1, c);
    const std::string script = FRoot + "/password.sql";
    std::ofstream(script, std::ios::binary)
        << "create or alter user SYSDBA password '" << literal << "' using plugin Srp;\ncommit;\n";
    // With -b isql stops at the first error and exits with a non-zero status, which is how a
    // rejected statement shows here.
    bool set = RunWithRoot(FRoot, {"isql-fb", "-q", "-b", "-user", "SYSDBA", FRoot + "/security3.fdb"}, script);
    fs::remove(script);
    if (!set) {
        // The destructor does not run for an object whose constructor throws, so the folder is
        // removed here. The error_code form keeps a failed removal from replacing the exception
        // below.
        std::error_code ec;
        fs::remove_all(FRoot, ec);
        throw std::runtime_error("isql-fb could not set SYSDBA's password of the private Firebird server");
    }
    Start();
}

// The server must be gone before its files are removed. KEEPFB set to any value, even an empty
// one, keeps the folder for inspection.
PrivateFirebird::~PrivateFirebird() {
    Kill();
    std::error_code ec;
    if (!getenv("KEEPFB")) fs::remove_all(FRoot, ec);
}

std::string PrivateFirebird::DatabaseName(const std::string& path) const {
    // Gives for example localhost/40123:/tmp/a.fdb for port 40123.
    return "localhost/" + std::to_string(FPort) + ":" + path;
}

void PrivateFirebird::Start() {
    // Does nothing while a server is running; after Kill it starts a new one on the same folder
    // and port.
    if (FPid > 0) return;
    FPid = fork();
    if (FPid < 0) throw std::runtime_error("fork failed");
    if (FPid == 0) {
        // Gone with the test process, whatever way that ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        setenv("FIREBIRD", FRoot.c_str(), 1);
        setenv("FIREBIRD_LOCK", (FRoot + "/lock").c_str(), 1);
        setenv("FIREBIRD_TMP", (FRoot + "/lock").c_str(), 1);
        execl(kServer, kServer, static_cast<char*>(nullptr));
        _exit(127);
    }
    // Up to 200 tries 50 ms apart, so about ten seconds at least before giving up.
    for (int i = 0; i < 200; ++i) {
        if (Listening(FPort)) return;
        int status;
        // With WNOHANG waitpid returns 0 while the server runs, and its pid only once it has
        // ended. That call also reaps it, so FPid is cleared to keep Kill from signalling a number
        // the system may have reused.
        if (waitpid(FPid, &status, WNOHANG) == FPid) {
            FPid = -1;
            throw std::runtime_error("the private Firebird server ended at start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Kill();
    throw std::runtime_error("the private Firebird server does not listen on " + std::to_string(FPort));
}

void PrivateFirebird::Kill() {
    // The guard matters beyond saving a call: kill with -1 would signal every process this user
    // may signal, and with 0 the test's own process group.
    if (FPid <= 0) return;
    kill(FPid, SIGKILL);
    int status;
    // SIGKILL gives the server no chance to shut down in order. Waiting here reaps it and ensures
    // it has ended before the caller removes the folder or starts another.
    waitpid(FPid, &status, 0);
    FPid = -1;
}

}  // namespace vendrola::test
