/*
 * Starts the server binary with fork and execve, its standard output tied to a pipe, and holds the
 * constructor until the child has printed its address. From then on a thread empties the pipe
 * until the child is gone. Stop ends the child first and joins that thread second, an order it
 * depends on because the thread finishes only when the pipe's write end closes.
 */
#include "tests/data_remote/SqlWebServerProcess.h"

#include <algorithm>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace vendrola::test {

std::string SqlWebServerBinary() {
    // A variable that is set but empty counts as unset, so the path built in is used.
    if (const char* env = std::getenv("VENDROLA_SQLWEBSERVER"); env && *env) return env;
#ifdef VENDROLA_SQLWEBSERVER
    return VENDROLA_SQLWEBSERVER;
#else
    return {};
#endif
}

SqlWebServerProcess::SqlWebServerProcess(const std::vector<std::string>& databases, std::vector<std::string> extraArgs,
                                         bool hostArg, const Environment& environment) {
    std::string bin = SqlWebServerBinary();
    if (bin.empty() || access(bin.c_str(), X_OK) != 0)
        throw std::runtime_error("sqlwebserver binary not found (\"" + bin +
                                 "\"): the build must make the sqlwebserver target");
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args = {bin, "--port", "0"};
    // Goes in after the program path, which must stay argv[0].
    if (hostArg) args.insert(args.begin() + 1, {"--host", "127.0.0.1"});
    for (const auto& d : databases) args.insert(args.end(), {"--database", d});
    // Tests send wrong logins on purpose, all from 127.0.0.1: the brake on guessing waits a few
    // milliseconds there unless a test sets it (its defaults have a test of their own).
    if (std::find(extraArgs.begin(), extraArgs.end(), "--login-delay-ms") == extraArgs.end())
        args.insert(args.end(), {"--login-delay-ms", "1", "--login-delay-max-ms", "5"});
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    // The child's environment, made before fork: a forked child of a threaded test may not allocate.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        // A match at position 0 with the "=" included means the whole name: "PATH=" does not
        // replace "PATHS=x".
        for (const auto& kv : environment) replaced |= entry.rfind(kv.first + "=", 0) == 0;
        if (!replaced) env.push_back(entry);
    }
    for (const auto& kv : environment) env.push_back(kv.first + "=" + kv.second);
    std::vector<char*> envp;
    // envp and argv point into these strings, so env and args must not change from here to execve.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    FPid = fork();
    if (FPid < 0) throw std::runtime_error("fork failed");
    if (FPid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execve(bin.c_str(), argv.data(), envp.data());
        // _exit skips the parent's exit handlers and buffered output, which the fork copied. The
        // parent then sees the pipe end and throws.
        _exit(127);
    }
    // With this copy of the write end open, read would never report the end of the output.
    close(out[1]);

    // Read up to the line that says where it listens.
    std::string seen;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    size_t at = std::string::npos;
    // The line end is needed too: one read may stop in the middle of the port number.
    while ((at = seen.find("listening on ")) == std::string::npos ||
           seen.find('\n', at) == std::string::npos) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now())
                                        .count());
        pollfd p{out[0], POLLIN, 0};
        char buf[512];
        ssize_t n = -1;
        // n stays -1 on a timeout, so that, an error and the end of output (0) all end below.
        if (left > 0 && poll(&p, 1, left) > 0) n = read(out[0], buf, sizeof buf);
        if (n <= 0) {
            close(out[0]);
            // The destructor does not run when a constructor throws, so the child is ended here.
            Stop();
            throw std::runtime_error("sqlwebserver did not say where it listens; output: " + seen);
        }
        seen.append(buf, static_cast<size_t>(n));
    }
    FStartOutput = seen.substr(0, seen.find('\n', at) + 1);
    std::string addr = seen.substr(at + 13, seen.find('\n', at) - at - 13);
    while (!addr.empty() && (addr.back() == '\r' || addr.back() == ' ')) addr.pop_back();
    size_t colon = addr.rfind(':');
    FHost = addr.substr(0, colon);
    FPort = std::atoi(addr.c_str() + colon + 1);
    if (FPort <= 0) {
        close(out[0]);
        Stop();
        throw std::runtime_error("sqlwebserver printed no port: " + seen);
    }
    // Whatever it prints later must not fill the pipe and block it.
    int fd = out[0];
    // The thread takes its own copy of the descriptor, since out dies with the constructor, and
    // closes it.
    FDrain = std::thread([fd] {
        char buf[4096];
        while (read(fd, buf, sizeof buf) > 0) {
        }
        close(fd);
    });
}

std::string SqlWebServerProcess::BaseURL() const {
    return "http://127.0.0.1:" + std::to_string(FPort);
}

// Polls up to 1000 times, 5 ms apart, so about 5 seconds before SIGKILL. A child ended by a signal
// gives 128 plus its number, 143 for SIGTERM. A second call finds FPid at -1 and returns -1.
int SqlWebServerProcess::Stop() {
    int result = -1;
    if (FPid > 0) {
        kill(FPid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 1000; ++i) {
            pid_t r = waitpid(FPid, &status, WNOHANG);
            if (r == FPid) {
                result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            usleep(5000);
        }
        if (result == -1) {
            kill(FPid, SIGKILL);
            // Collects the killed child so that no zombie stays behind.
            waitpid(FPid, &status, 0);
        }
        FPid = -1;
    }
    if (FDrain.joinable()) FDrain.join();
    return result;
}

SqlWebServerProcess::~SqlWebServerProcess() { Stop(); }

}  // namespace vendrola::test
