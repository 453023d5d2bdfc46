// A Firebird server of the test's own: the system's server binary with a configuration, security
// database, lock folder and port of its own, so a test can kill it in the middle of work without
// disturbing tests that share the system server on 3050, and SYSDBA has the password the test
// chose, whatever the system's server was given.
#pragma once

#include <sys/types.h>

#include <string>

namespace vendrola::test {

class PrivateFirebird {
public:
    // Prepares the folder, sets SYSDBA's password (a random one when empty) and starts the
    // server; std::runtime_error when it does not listen.
    // serverMode: Super (files opened exclusively) or SuperClassic (shared with embedded engines,
    // as the system's server runs).
    // bindAddress: where it listens (another one for a server in a network namespace of its
    // own); extraConf: lines added to its firebird.conf (WireCompression, ...).
    explicit PrivateFirebird(const std::string& sysdbaPassword = "",
                             const std::string& serverMode = "Super",
                             const std::string& bindAddress = "127.0.0.1",
                             const std::string& extraConf = "");
    ~PrivateFirebird();  // kills the server and removes the folder
    PrivateFirebird(const PrivateFirebird&) = delete;
    PrivateFirebird& operator=(const PrivateFirebird&) = delete;

    int Port() const { return FPort; }
    const std::string& Password() const { return FPassword; }
    // A database file's name through this server: "localhost/PORT:path".
    std::string DatabaseName(const std::string& path) const;
    // Folder for database files (the server runs as this process's user).
    std::string DataDir() const { return FRoot + "/data"; }

    // SIGKILL, as a crash or a pulled plug would end it; waits until it is gone.
    void Kill();
    // Starts it again on the same port and folder.
    void Start();

private:
    std::string FRoot;
    std::string FPassword;
    int FPort = 0;
    pid_t FPid = -1;
};

}  // namespace vendrola::test
