// The real SQL web server for tests: started as a child process on a loopback port of its own
// (--port 0, the port read from its "listening on HOST:PORT" line), stopped with SIGTERM.
#pragma once

#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace vendrola::test {

// Path of the sqlwebserver binary the build made (or $VENDROLA_SQLWEBSERVER); empty when
// neither names one.
std::string SqlWebServerBinary();

class SqlWebServerProcess {
public:
    // Throws std::runtime_error when the binary is missing or does not say where it listens
    // within a few seconds. hostArg false leaves out "--host 127.0.0.1" (the server's own
    // default address then).
    explicit SqlWebServerProcess(std::vector<std::string> extraArgs = {}, bool hostArg = true);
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
