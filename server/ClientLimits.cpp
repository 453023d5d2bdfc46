#include "server/ClientLimits.h"

#include <algorithm>

namespace vendrola {

namespace {
// Addresses remembered at most; past it, the ones with nothing under way and no delay go first.
constexpr size_t kMaxClients = 65536;
// Quiet this long, an address starts over.
constexpr auto kForget = std::chrono::minutes(15);
}  // namespace

std::chrono::milliseconds TLoginBrake::DelayFor(int k) const {
    if (k < FOptions.FreeFailures) return std::chrono::milliseconds(0);
    int doublings = std::min(k - FOptions.FreeFailures, 30);
    auto d = FOptions.FirstDelay * (int64_t{1} << doublings);
    return std::min<std::chrono::milliseconds>(d, FOptions.MaxDelay);
}

std::chrono::milliseconds TLoginBrake::Admit(const std::string& client, Clock::time_point now) {
    std::lock_guard<std::mutex> g(FLock);
    if (FClients.size() >= kMaxClients) Sweep(now);
    State& s = FClients[client];
    // Wrong logins long ago (a clerk's two mistypes yesterday) are forgotten.
    if (s.InFlight == 0 && s.LastSeen != Clock::time_point{} && now - s.LastSeen > kForget) s.Failures = 0;
    s.LastSeen = now;
    // Requests already under way count as failures to come, all of them once there are more than
    // a few at once (or any while one failed): a burst of parallel guesses waits as a row would.
    int free = s.Failures == 0 ? FOptions.FreeInFlight : 0;
    int k = s.Failures + (s.InFlight > free ? s.InFlight : 0);
    ++s.InFlight;
    auto delay = DelayFor(k);
    if (delay.count() == 0) return delay;
    // From now, and after the previous waiting request of the address: parallel ones queue.
    auto start = std::max(now, s.LastStart) + delay;
    s.LastStart = start;
    return std::chrono::duration_cast<std::chrono::milliseconds>(start - now);
}

std::string TLoginBrake::Done(const std::string& client, bool failed, bool ok) {
    std::lock_guard<std::mutex> g(FLock);
    auto it = FClients.find(client);
    if (it == FClients.end()) return {};
    State& s = it->second;
    if (s.InFlight > 0) --s.InFlight;
    std::string line;
    if (failed) {
        if (++s.Failures == FOptions.FreeFailures)
            line = "client " + client + ": " + std::to_string(s.Failures) +
                   " wrong logins in a row; its requests now wait before they run (" +
                   std::to_string(FOptions.FirstDelay.count()) + " ms, doubling up to " +
                   std::to_string(FOptions.MaxDelay.count()) + " ms)";
    } else if (ok) {
        if (s.Failures >= FOptions.FreeFailures)
            line = "client " + client + ": right login after " + std::to_string(s.Failures) +
                   " wrong ones; no more waiting";
        s.Failures = 0;
    }
    if (s.Failures == 0 && s.InFlight == 0) FClients.erase(it);
    return line;
}

void TLoginBrake::Sweep(Clock::time_point now) {
    // Forgets addresses idle for longer than the longest delay, then, if still full, any with
    // nothing under way (their next wrong login starts them over).
    for (int pass = 0; pass < 2 && FClients.size() >= kMaxClients; ++pass)
        for (auto it = FClients.begin(); it != FClients.end();) {
            bool idle = it->second.InFlight == 0 &&
                        (pass == 1 || now - it->second.LastSeen > 2 * FOptions.MaxDelay);
            it = idle ? FClients.erase(it) : std::next(it);
        }
}

std::string TLogLimiter::Summary(const std::string& client, long dropped) {
    return "client " + client + ": " + std::to_string(dropped) +
           " more requests without valid credentials not logged";
}

bool TLogLimiter::Take(const std::string& client, std::vector<std::string>& summaries, Clock::time_point now) {
    std::lock_guard<std::mutex> g(FLock);
    // Windows that ended: their summaries, and they are forgotten.
    if (now - FLastSweep >= FWindow || FClients.size() >= kMaxClients) {
        FLastSweep = now;
        for (auto it = FClients.begin(); it != FClients.end();) {
            if (now - it->second.Start < FWindow && FClients.size() < kMaxClients) {
                ++it;
                continue;
            }
            if (it->second.Dropped) summaries.push_back(Summary(it->first, it->second.Dropped));
            it = FClients.erase(it);
        }
    }
    Window& w = FClients[client];
    if (w.Logged == 0 && w.Dropped == 0) w.Start = now;
    if (w.Logged < FPerWindow) {
        ++w.Logged;
        return true;
    }
    ++w.Dropped;
    return false;
}

std::vector<std::string> TLogLimiter::Flush() {
    std::lock_guard<std::mutex> g(FLock);
    std::vector<std::string> out;
    for (auto& kv : FClients)
        if (kv.second.Dropped) out.push_back(Summary(kv.first, kv.second.Dropped));
    FClients.clear();
    return out;
}

}  // namespace vendrola
