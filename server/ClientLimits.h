// Per client address: how long its requests wait after wrong logins (TLoginBrake), and how many
// of its requests without valid credentials the log takes (TLogLimiter). Both thread-safe and
// bounded in memory whatever number of addresses comes.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vendrola {

class TLoginBrake {
public:
    using Clock = std::chrono::steady_clock;
    struct Options {
        int FreeFailures = 3;  // wrong logins in a row that cost nothing (a clerk mistyping)
        std::chrono::milliseconds FirstDelay{1000};  // doubled with each further one
        std::chrono::milliseconds MaxDelay{60000};
        int FreeInFlight = 4;  // requests of one address at once that cost nothing while none failed
    };
    explicit TLoginBrake(Options o) : FOptions(o) {}

    // A request of client is about to run: how long it waits first. Every call must be followed
    // by one Done for the same client.
    std::chrono::milliseconds Admit(const std::string& client, Clock::time_point now = Clock::now());
    // The request ended. failed: its credentials (or database) were refused; ok: accepted;
    // neither: it brought none that were looked at. Returns a line for the log, once per burst
    // (when the waiting begins, and when a right login ends it), else empty.
    std::string Done(const std::string& client, bool failed, bool ok);

private:
    struct State {
        int Failures = 0;
        int InFlight = 0;
        Clock::time_point LastStart{}, LastSeen{};
    };
    std::chrono::milliseconds DelayFor(int k) const;
    void Sweep(Clock::time_point now);

    Options FOptions;
    std::mutex FLock;
    std::map<std::string, State> FClients;
};

class TLogLimiter {
public:
    using Clock = std::chrono::steady_clock;
    // At most perWindow lines of one client's unauthenticated requests per window.
    TLogLimiter(int perWindow = 30, std::chrono::seconds window = std::chrono::seconds(10))
        : FPerWindow(perWindow), FWindow(window) {}
    // Whether this request's line is written; lines (summaries of clients whose window ended
    // with requests left out) come back in summaries, to be written first.
    bool Take(const std::string& client, std::vector<std::string>& summaries, Clock::time_point now = Clock::now());
    // The summaries still pending (at stop).
    std::vector<std::string> Flush();

private:
    struct Window {
        Clock::time_point Start{};
        int Logged = 0;
        long Dropped = 0;
    };
    static std::string Summary(const std::string& client, long dropped);
    int FPerWindow;
    std::chrono::seconds FWindow;
    std::mutex FLock;
    std::map<std::string, Window> FClients;
    Clock::time_point FLastSweep{};
};

}  // namespace vendrola
