// The real SQL web server for tests: started as a child process on a loopback port of its own
// (--port 0, the port read from its "listening on HOST:PORT" line), stopped with SIGTERM. It
// serves only the databases it is started with.
#pragma once

#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

namespace vendrola::test {

// Path of the sqlwebserver binary the build made (or $VENDROLA_SQLWEBSERVER); empty when
// neither names one.
std::string SqlWebServerBinary();

class SqlWebServerProcess {
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;
    // One "--database" per name in databases. Throws std::runtime_error when the binary is
    // missing or does not say where it listens within a few seconds. hostArg false leaves out
    // "--host 127.0.0.1" (the server's own default address then). environment is set in the
    // child's environment (SQLWEBSERVER_USER, SQLWEBSERVER_PASSWORD for embedded databases).
    // Unless extraArgs has "--login-delay-ms", the brake on wrong logins waits 1 to 5 ms only.
    explicit SqlWebServerProcess(const std::vector<std::string>& databases, std::vector<std::string> extraArgs = {},
                                 bool hostArg = true, const Environment& environment = {});
    ~SqlWebServerProcess();
    SqlWebServerProcess(const SqlWebServerProcess&) = delete;
    SqlWebServerProcess& operator=(const SqlWebServerProcess&) = delete;

    int Port() const { return FPort; }
    // The child's process id (-1 once stopped): for tests that kill it or read its /proc entry.
    pid_t Pid() const { return FPid; }
    // The address it said it listens on.
    const std::string& Host() const { return FHost; }
    // What it printed up to and including the "listening on" line.
    const std::string& StartOutput() const { return FStartOutput; }
    // "http://127.0.0.1:PORT": what URLBase holds.
    std::string BaseURL() const;
    // Sends SIGTERM and waits; the exit status (-1 when it did not end by itself in time).
    int Stop();

private:
    pid_t FPid = -1;
    int FPort = 0;
    std::string FHost;
    std::string FStartOutput;
    std::thread FDrain;
};

}  // namespace vendrola::test
