/*
 * Stops running filter graphs while their streaming threads wait or race with other callers, and
 * checks that Stop returns and ends the stream. A Chain joins a ramp source, an optional transform
 * and a test renderer whose play head stands still, so the stream jams at a chosen place. Stop
 * calls that could hang run inside MustFinish, which turns a deadlock into a reported failure.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "GraphTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs `body` on another thread; a body that does not return in `limit` is a hang, which no
// later step could recover from, so the test program ends there.
template <class Body>
void MustFinish(const char* what, std::chrono::seconds limit, Body body) {
    // launch::async forces a real thread; a deferred task would not start until get(), and
    // wait_for would never report it ready.
    auto done = std::async(std::launch::async, body);
    if (done.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not finish: deadlock";
        std::fflush(nullptr);
        // Returning would destroy the future, whose destructor waits for the hung thread. _Exit
        // runs no destructors and need not flush streams, hence the fflush before it.
        std::_Exit(1);
    }
    // Rethrows an exception that left the body.
    done.get();
}

}  // namespace

TEST(GraphStop, EndsAStreamingThreadBlockedInGetBufferOrInTheRenderer) {
    struct Row {
        const char* name;
        bool throughTransform;
        bool blockInRenderer;
    } rows[] = {{"blocked in GetBuffer", false, false},
                {"blocked in GetBuffer behind a transform", true, false},
                {"blocked in the renderer", false, true},
                {"blocked in the renderer behind a transform", true, true}};
    for (const Row& row : rows) {
        RampOptions ramp;
        ramp.totalFrames = -1;
        ramp.buffers = 1;
        RendererOptions render;
        render.autoPlay = false;
        // A source buffer is 800 mono 16-bit frames, 1600 bytes, so one fills this capacity, or
        // two once the transform has halved them.
        if (row.blockInRenderer)
            render.capacity = 1600;
        else
            render.holdSamples = true;  // keeps the one buffer: the next GetBuffer waits
        Chain chain(ramp, render, row.throughTransform ? new CHalfSpanFilter : nullptr);
        ASSERT_EQ(chain.control->Run(), S_OK) << row.name;
        if (row.blockInRenderer)
            ASSERT_TRUE(chain.renderer->WaitForBlocked()) << row.name;
        else
            ASSERT_TRUE(chain.renderer->WaitForSamples(1)) << row.name;
        // A sample's arrival comes before the streaming thread's next GetBuffer, so give the
        // thread time to get there and wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

        auto started = Clock::now();
        MustFinish(row.name, std::chrono::seconds(10), [&] { EXPECT_EQ(chain.control->Stop(), S_OK) << row.name; });
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        // The row's index comes from its address, so the loop must take rows by reference.
        RecordProperty(std::string("stop_ms_") + std::to_string(&row - rows), std::to_string(took));
        OAFilterState state = -1;
        EXPECT_EQ(chain.control->GetState(0, &state), S_OK) << row.name;
        EXPECT_EQ(state, State_Stopped) << row.name;
        // It plays again after such a stop.
        chain.renderer->ClearRecords();
        ASSERT_EQ(chain.control->Run(), S_OK) << row.name;
        EXPECT_TRUE(chain.renderer->WaitForSamples(1)) << row.name;
        MustFinish(row.name, std::chrono::seconds(10), [&] { chain.control->Stop(); });
    }
}

TEST(GraphStop, ConcurrentRunAndStopFromTwoThreadsNeverDeadlock) {
    RampOptions ramp;
    ramp.totalFrames = -1;
    RendererOptions render;
    // The transform's buffers hold 400 frames, 800 bytes, so four of them fill the renderer.
    render.capacity = 3200;
    render.autoPlay = false;  // the renderer is often blocked when a Stop comes
    Chain chain(ramp, render, new CHalfSpanFilter);
    std::atomic<bool> polling{true};
    MustFinish("1000 Run/Stop pairs on each of two threads", std::chrono::seconds(240), [&] {
        auto pairs = [&] {
            for (int i = 0; i < 1000; ++i) {
                // The other thread may change the state midway, so success codes other than S_OK
                // pass too.
                EXPECT_TRUE(SUCCEEDED(chain.control->Run()));
                EXPECT_TRUE(SUCCEEDED(chain.control->Stop()));
            }
        };
        // The monitor's side: state, position and seeks while the host runs and stops.
        std::thread monitor([&] {
            // Results are ignored because they depend on timing; what counts is that the calls
            // return.
            while (polling) {
                OAFilterState state;
                chain.control->GetState(0, &state);
                LONGLONG position;
                chain.seeking->GetCurrentPosition(&position);
                LONGLONG to = 0;
                chain.seeking->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
                LONG code;
                chain.events->WaitForCompletion(1, &code);
            }
        });
        std::thread host(pairs);
        std::thread other(pairs);
        host.join();
        other.join();
        // Cleared after both hosts finish, so polling overlaps all their calls, and before the
        // join, which would otherwise wait for ever.
        polling = false;
        monitor.join();
    });
    EXPECT_EQ(chain.control->Stop(), S_OK);
    OAFilterState state = -1;
    EXPECT_EQ(chain.control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    size_t after = chain.renderer->Samples().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(chain.renderer->Samples().size(), after) << "no streaming thread outlives the last Stop";
}
