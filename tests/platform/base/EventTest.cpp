/*
 * Checks how events are set, consumed and waited for, alone and in groups, with helper threads
 * that signal after a short sleep. Long timeouts of 10 s only bound a failure; a passing wait ends
 * as soon as the event is set.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/base/Event.h"
#include "platform/base/Thread.h"
#include "platform/base/Time.h"

namespace {

TEST(Event, AutoResetIsConsumedByOneWaitAndManualResetStaysSet) {
    // The first argument selects manual reset, the second the initial state.
    CEvent automatic(false, true);
    EXPECT_TRUE(automatic.Wait(0));
    EXPECT_FALSE(automatic.Wait(0));
    EXPECT_FALSE(automatic.Check());

    CEvent manual(true, false);
    EXPECT_FALSE(manual.Wait(0));
    manual.Set();
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));
    manual.Reset();
    EXPECT_FALSE(manual.Check());
}

TEST(Event, TimedWaitEndsWithoutASignalAndWakesOnOne) {
    CEvent e;
    EXPECT_FALSE(e.Wait(20));
    CThread setter;
    // The order of Set and Wait does not matter here, since the event stays set until a wait takes
    // it.
    ASSERT_TRUE(setter.Start("setter", [&] {
        Sleep(20);
        e.Set();
    }));
    EXPECT_TRUE(e.Wait(10000));
    setter.Join();
}

TEST(Event, WaitForMultipleAnswersTheLowestSetIndex) {
    CEvent a, b(true), c;
    EXPECT_EQ(CEvent::WaitForMultiple({&a, &b, &c}, false, 0), WAIT_TIMEOUT);
    c.Set();
    b.Set();
    // Index 1 wins although c at index 2 was set first. c is left untouched and answers once b is
    // reset.
    EXPECT_EQ(CEvent::WaitForMultiple({&a, &b, &c}, false, 0), WAIT_OBJECT_0 + 1);
    EXPECT_TRUE(b.Check()) << "a manual-reset event stays set";
    b.Reset();
    EXPECT_EQ(CEvent::WaitForMultiple({&a, &b, &c}, false, 0), WAIT_OBJECT_0 + 2);
    EXPECT_FALSE(c.Check()) << "the auto-reset event that ended the wait is consumed";
}

TEST(Event, WaitForMultipleWakesWhenAnotherThreadSets) {
    CEvent a, b;
    CThread setter;
    ASSERT_TRUE(setter.Start("setter", [&] {
        Sleep(20);
        b.Set();
    }));
    EXPECT_EQ(CEvent::WaitForMultiple({&a, &b}, false, 10000), WAIT_OBJECT_0 + 1);
    setter.Join();
}

TEST(Event, WaitForAllNeedsEveryEventAndConsumesThem) {
    CEvent a, b;
    a.Set();
    // Only a is set, so the wait fails and must leave a set for the next one.
    EXPECT_EQ(CEvent::WaitForMultiple({&a, &b}, true, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(a.Check()) << "a wait for all that times out takes nothing";
    CThread setter;
    ASSERT_TRUE(setter.Start("setter", [&] {
        Sleep(20);
        b.Set();
    }));
    EXPECT_EQ(CEvent::WaitForMultiple({&a, &b}, true, 10000), WAIT_OBJECT_0);
    EXPECT_FALSE(a.Check());
    EXPECT_FALSE(b.Check());
    setter.Join();
}

TEST(Event, ManyWaitersOnAManualEventAllWake) {
    CEvent go(true);
    std::atomic<int> woken{0};
    CThread threads[4];
    for (auto& t : threads)
        ASSERT_TRUE(t.Start("waiter", [&] {
            if (go.Wait(10000)) ++woken;
        }));
    // Gives the threads time to start waiting. One that comes late still passes, because the
    // manual event stays set.
    Sleep(10);
    go.Set();
    for (auto& t : threads) t.Join();
    EXPECT_EQ(woken.load(), 4);
}

}  // namespace
