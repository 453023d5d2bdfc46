/*
 * Lends database attachments out as leases and keeps returned ones for reuse under the same
 * database, user and password. Acquire takes an idle attachment or reserves a slot and opens a new
 * one; the lease hands it back through GiveBack, which stores or closes it. A background thread
 * runs Reap to close those idle too long or too old. FLock guards FIdle, FOpen and FStopping, and
 * attachments are opened and closed outside it so that slow connections don't hold up other
 * callers. FOpen counts slots, whether lent, idle or still being opened.
 */
#include "server/AttachmentPool.h"

#include <firebird/Interface.h>

namespace vendrola {

using Clock = std::chrono::steady_clock;

// Decides by the Firebird error code alone. Codes not listed, such as those of a failed statement,
// return false.
bool IsConnectionLost(const vcl::EIBError& e) {
    switch (e.IBErrorCode) {
        case isc_network_error: case isc_net_read_err: case isc_net_write_err: case isc_lost_db_connection:
        case isc_conn_lost: case isc_att_shutdown: case isc_shutdown: case isc_bad_db_handle:
            return true;
        default:
            return false;
    }
}

TAttachmentPool::Lease& TAttachmentPool::Lease::operator=(Lease&& o) noexcept {
    if (this != &o) {
        // The attachment already held goes back before its fields are overwritten, or its slot
        // would stay counted.
        if (FPool && FDb) FPool->GiveBack(std::move(FKey), std::move(FDb), FBorn, FDiscard);
        FPool = o.FPool;
        FKey = std::move(o.FKey);
        FDb = std::move(o.FDb);
        FBorn = o.FBorn;
        FReused = o.FReused;
        FDiscard = o.FDiscard;
        // Leaves the source empty, so its destructor returns nothing.
        o.FPool = nullptr;
    }
    return *this;
}

// A lease that was moved from or never filled has no pool or no attachment and does nothing. The
// lease points straight at the pool, so it must end before the pool does.
TAttachmentPool::Lease::~Lease() {
    if (FPool && FDb) FPool->GiveBack(std::move(FKey), std::move(FDb), FBorn, FDiscard);
}

TAttachmentPool::TAttachmentPool(Options o) : FOptions(o) {
    // With a limit of 0 no slot could ever be reserved, and each request would wait until it timed
    // out.
    if (FOptions.MaxAttachments == 0) FOptions.MaxAttachments = 1;
    // Started last, once the options it reads are settled.
    FReaper = std::thread([this] { Reap(); });
}

TAttachmentPool::~TAttachmentPool() {
    std::map<Key, std::vector<Idle>> idle;
    {
        std::lock_guard<std::mutex> g(FLock);
        // Set under the lock so that the reaper can't miss it between testing the flag and
        // starting to wait. From here on GiveBack closes attachments instead of storing them.
        FStopping = true;
        idle.swap(FIdle);
    }
    FWake.notify_all();
    FReaper.join();
    for (auto& kv : idle)
        for (auto& i : kv.second) {
            // One failed close must not keep the others from closing, nor let an exception leave
            // the destructor.
            try {
                i.Db->Close();
            } catch (...) {
            }
        }
}

TAttachmentPool::Lease TAttachmentPool::Acquire(const std::string& db, const std::string& user,
                                                const std::string& password, bool fresh,
                                                const std::string& config) {
    Key key{db, user, password};
    Lease lease;
    std::vector<std::unique_ptr<vcl::TIBDatabase>> victims;
    {
        std::unique_lock<std::mutex> g(FLock);
        // Fixed once, before the loop, so that repeated wake-ups don't prolong the wait.
        auto deadline = Clock::now() + FOptions.WaitTimeout;
        for (;;) {
            auto it = FIdle.find(key);
            // Too old to be used again: closed, and its slot passes to the new attachment.
            if (it != FIdle.end()) {
                auto& v = it->second;
                auto limit = Clock::now() - FOptions.MaxAge;
                for (auto i = v.begin(); i != v.end();) {
                    if (i->Born > limit) {
                        ++i;
                        continue;
                    }
                    victims.push_back(std::move(i->Db));
                    i = v.erase(i);
                    --FOpen;
                }
                if (v.empty()) {
                    // Keys with no idle attachments are removed, which lets the timeout test below
                    // use FIdle.empty() to mean that nothing is idle.
                    FIdle.erase(it);
                    it = FIdle.end();
                }
            }
            // A fresh request skips reuse, but it can still take over the slot of an idle
            // attachment further down. Reuse leaves FOpen alone, as idle attachments are already
            // counted.
            if (!fresh && it != FIdle.end() && !it->second.empty()) {
                // Most recently used first: the likeliest to be alive.
                lease.FDb = std::move(it->second.back().Db);
                lease.FBorn = it->second.back().Born;
                it->second.pop_back();
                if (it->second.empty()) FIdle.erase(it);
                lease.FReused = true;
                break;
            }
            if (FOpen < FOptions.MaxAttachments) {
                // Reserved under the lock before connecting, so that concurrent requests can't all
                // claim the same last slot.
                ++FOpen;
                break;
            }
            // At the limit: close the longest idle attachment, whatever its key.
            Key oldestKey;
            Clock::time_point oldest = Clock::time_point::max();
            // Looking at the front of each list is enough: GiveBack appends under the lock with
            // the current time, so each list runs from longest to shortest idle.
            for (auto& kv : FIdle)
                if (!kv.second.empty() && kv.second.front().Since < oldest) {
                    oldest = kv.second.front().Since;
                    oldestKey = kv.first;
                }
            if (oldest != Clock::time_point::max()) {
                auto& v = FIdle[oldestKey];
                victims.push_back(std::move(v.front().Db));
                v.erase(v.begin());
                if (v.empty()) FIdle.erase(oldestKey);
                // The slot passes straight to this request.
                break;
            }
            // A timeout alone isn't a failure: if a slot or an idle attachment turned up
            // meanwhile, the loop tries once more.
            if (FFreed.wait_until(g, deadline) == std::cv_status::timeout && FOpen >= FOptions.MaxAttachments &&
                FIdle.empty())
                throw EPoolBusy("Servidor ocupado: todas as " + std::to_string(FOptions.MaxAttachments) +
                                " conexões ao banco de dados estão em uso");
        }
    }
    for (auto& victim : victims) {
        try {
            victim->Close();
        } catch (...) {
        }
        victim.reset();
    }
    // Dropping old attachments may have freed more slots than this request took. If three were too
    // old and one slot was reused, two waiters can go on.
    if (!victims.empty()) FFreed.notify_all();
    lease.FPool = this;
    lease.FKey = key;
    if (!lease.FDb) {
        auto d = std::make_unique<vcl::TIBDatabase>();
        d->DatabaseName = db;
        d->Params.Add("user_name=" + user);
        d->Params.Add("password=" + password);
        if (!config.empty()) d->Params.Add("config=" + config);
        // Taken before connecting, so the time spent opening counts towards MaxAge.
        lease.FBorn = Clock::now();
        try {
            d->Open();
        } catch (...) {
            // The open failed, so the reserved slot is released and a waiter woken before the
            // error goes on to the caller.
            lease.FPool = nullptr;
            {
                std::lock_guard<std::mutex> g(FLock);
                --FOpen;
            }
            FFreed.notify_one();
            throw;
        }
        lease.FDb = std::move(d);
    }
    return lease;
}

void TAttachmentPool::GiveBack(Key key, std::unique_ptr<vcl::TIBDatabase> db, Clock::time_point born, bool discard) {
    // born is the time of opening and is kept through each return, so frequent reuse doesn't
    // extend an attachment's life past MaxAge.
    if (!discard && db->Connected() && Clock::now() - born < FOptions.MaxAge) {
        std::lock_guard<std::mutex> g(FLock);
        if (!FStopping) {
            FIdle[key].push_back(Idle{std::move(db), Clock::now(), born});
            // The woken request may want another key; it then closes the longest idle attachment
            // and takes over its slot.
            FFreed.notify_one();
            return;
        }
    }
    try {
        db->Close();
    } catch (...) {
    }
    db.reset();
    {
        std::lock_guard<std::mutex> g(FLock);
        // The slot is released only after the attachment is gone, so a waiter doesn't connect
        // while this one is still closing.
        --FOpen;
    }
    FFreed.notify_one();
}

void TAttachmentPool::Reap() {
    std::unique_lock<std::mutex> g(FLock);
    while (!FStopping) {
        // A quarter of the shorter limit, kept between 50 ms and 5 s. Limits of 8 s and 60 s give
        // a check every 2 s; 60 s and 600 s would give 15 s, cut to 5 s.
        auto period = std::max<std::chrono::milliseconds>(std::min(FOptions.IdleTimeout, FOptions.MaxAge) / 4,
                                                          std::chrono::milliseconds(50));
        FWake.wait_for(g, std::min<std::chrono::milliseconds>(period, std::chrono::seconds(5)));
        if (FStopping) break;
        std::vector<std::unique_ptr<vcl::TIBDatabase>> expired;
        auto limit = Clock::now() - FOptions.IdleTimeout;
        auto born = Clock::now() - FOptions.MaxAge;
        for (auto it = FIdle.begin(); it != FIdle.end();) {
            auto& v = it->second;
            for (auto i = v.begin(); i != v.end();) {
                // Kept only while within both limits: time since the last return and time since
                // opening.
                if (i->Since > limit && i->Born > born) {
                    ++i;
                    continue;
                }
                expired.push_back(std::move(i->Db));
                i = v.erase(i);
            }
            it = v.empty() ? FIdle.erase(it) : std::next(it);
        }
        if (expired.empty()) continue;
        // The expired attachments have already left FIdle, so no request can pick them up while
        // the lock is released.
        g.unlock();
        for (auto& d : expired) {
            try {
                d->Close();
            } catch (...) {
            }
            d.reset();
        }
        g.lock();
        // Lowered only now, under the lock again, so the slots stay taken until the closes are
        // done.
        FOpen -= expired.size();
        FFreed.notify_all();
    }
}

// Includes slots whose attachment is still being opened, so it can exceed the number actually
// connected.
size_t TAttachmentPool::OpenCount() {
    std::lock_guard<std::mutex> g(FLock);
    return FOpen;
}

size_t TAttachmentPool::IdleCount() {
    std::lock_guard<std::mutex> g(FLock);
    size_t n = 0;
    for (auto& kv : FIdle) n += kv.second.size();
    return n;
}

}  // namespace vendrola
