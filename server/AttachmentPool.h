// Firebird attachments kept open between requests, one set per (database, user, password).
// Bounded: at the limit an idle attachment of another key is closed to make room, otherwise the
// request waits a while and then fails with EPoolBusy. Idle attachments close after a timeout, and
// none is used longer than MaxAge after it was made: Firebird checks a password when it attaches
// only, so a changed password or a dropped user stops working once the old attachments are gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/ibx/IBDatabase.h"

namespace vendrola {

class EPoolBusy : public vcl::EDatabaseError {
public:
    using vcl::EDatabaseError::EDatabaseError;
};

// True for errors that mean the attachment itself is gone (network, shutdown).
bool IsConnectionLost(const vcl::EIBError& e);

class TAttachmentPool {
public:
    struct Options {
        size_t MaxAttachments = 32;
        std::chrono::milliseconds IdleTimeout{std::chrono::seconds(60)};
        std::chrono::milliseconds WaitTimeout{std::chrono::seconds(30)};
        std::chrono::milliseconds MaxAge{std::chrono::seconds(60)};
    };

    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& o) noexcept { *this = std::move(o); }
        Lease& operator=(Lease&& o) noexcept;
        ~Lease();
        vcl::TIBDatabase& Db() { return *FDb; }
        // The attachment was in the pool before this request (it may have gone stale).
        bool Reused() const { return FReused; }
        // Do not give it back: it is closed when the lease ends.
        void Discard() { FDiscard = true; }

    private:
        friend class TAttachmentPool;
        TAttachmentPool* FPool = nullptr;
        std::tuple<std::string, std::string, std::string> FKey;
        std::unique_ptr<vcl::TIBDatabase> FDb;
        std::chrono::steady_clock::time_point FBorn;
        bool FReused = false;
        bool FDiscard = false;
    };

    explicit TAttachmentPool(Options o);
    ~TAttachmentPool();  // closes every idle attachment
    TAttachmentPool(const TAttachmentPool&) = delete;
    TAttachmentPool& operator=(const TAttachmentPool&) = delete;

    // An idle attachment of that key, or a new one (EIBError when Firebird refuses it). config:
    // firebird.conf settings for a new attachment of db (isc_dpb_config).
    Lease Acquire(const std::string& db, const std::string& user, const std::string& password,
                  bool fresh = false, const std::string& config = {});

    size_t OpenCount();
    size_t IdleCount();

private:
    using Key = std::tuple<std::string, std::string, std::string>;
    struct Idle {
        std::unique_ptr<vcl::TIBDatabase> Db;
        std::chrono::steady_clock::time_point Since, Born;
    };
    void GiveBack(Key key, std::unique_ptr<vcl::TIBDatabase> db, std::chrono::steady_clock::time_point born,
                  bool discard);
    void Reap();

    Options FOptions;
    std::mutex FLock;
    std::condition_variable FFreed;
    std::condition_variable FWake;
    std::map<Key, std::vector<Idle>> FIdle;
    size_t FOpen = 0;  // attachments in use, idle, or being made
    bool FStopping = false;
    std::thread FReaper;
};

}  // namespace vendrola
