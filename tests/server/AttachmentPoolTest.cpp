#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "server/AttachmentPool.h"
#include "tests/support/TempDatabase.h"

using namespace vendrola;
using namespace std::chrono_literals;
using vendrola::test::TempDatabase;

TEST(AttachmentPool, ReusesPerKeyAndClosesIdleAttachments) {
    TempDatabase a, b;
    a.Detach();
    b.Detach();
    TAttachmentPool::Options o;
    o.MaxAttachments = 2;
    o.IdleTimeout = 300ms;
    TAttachmentPool pool(o);
    vcl::TIBDatabase* first = nullptr;
    {
        auto l = pool.Acquire(a.DatabaseName(), "SYSDBA", "x");
        EXPECT_FALSE(l.Reused());
        first = &l.Db();
    }
    EXPECT_EQ(pool.IdleCount(), 1u);
    {
        auto l = pool.Acquire(a.DatabaseName(), "SYSDBA", "x");
        EXPECT_TRUE(l.Reused());
        EXPECT_EQ(&l.Db(), first);
        // Another key gets an attachment of its own.
        auto m = pool.Acquire(a.DatabaseName(), "OUTRO", "x");
        EXPECT_FALSE(m.Reused());
        EXPECT_EQ(pool.OpenCount(), 2u);
    }
    EXPECT_EQ(pool.IdleCount(), 2u);
    // At the limit, a third key takes the place of an idle one.
    {
        auto l = pool.Acquire(b.DatabaseName(), "SYSDBA", "x");
        EXPECT_EQ(pool.OpenCount(), 2u);
        EXPECT_EQ(pool.IdleCount(), 1u);
    }
    for (int i = 0; i < 40 && pool.OpenCount() > 0; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(pool.OpenCount(), 0u);  // closed after the idle timeout
}

TEST(AttachmentPool, BoundedWaitsForAFreeAttachment) {
    TempDatabase a;
    a.Detach();
    TAttachmentPool::Options o;
    o.MaxAttachments = 1;
    o.WaitTimeout = 5s;
    TAttachmentPool pool(o);
    auto held = std::make_unique<TAttachmentPool::Lease>(pool.Acquire(a.DatabaseName(), "SYSDBA", "x"));
    auto waiter = std::async(std::launch::async, [&] {
        auto l = pool.Acquire(a.DatabaseName(), "SYSDBA", "x");
        return l.Reused();
    });
    EXPECT_EQ(waiter.wait_for(200ms), std::future_status::timeout);
    held.reset();
    EXPECT_TRUE(waiter.get());
    EXPECT_EQ(pool.OpenCount(), 1u);

    o.WaitTimeout = 100ms;
    TAttachmentPool tight(o);
    auto l = tight.Acquire(a.DatabaseName(), "SYSDBA", "x");
    EXPECT_THROW(tight.Acquire(a.DatabaseName(), "SYSDBA", "x"), EPoolBusy);
    // A refused attachment gives its place back.
    l = TAttachmentPool::Lease();
    EXPECT_THROW(tight.Acquire(a.Path() + ".nada", "SYSDBA", "x"), vcl::EIBError);
    // The idle attachment made room for it, and the refused one gave the place back.
    EXPECT_EQ(tight.OpenCount(), 0u);
    auto again = tight.Acquire(a.DatabaseName(), "SYSDBA", "x");
    EXPECT_EQ(tight.OpenCount(), 1u);
}
