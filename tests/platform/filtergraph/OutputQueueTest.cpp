// Output pins that deliver through a queue of their own when the graph runs without a clock:
// the ramp source and the half-span transform both queue here, so every hand-over of the
// chain crosses a thread.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "GraphTestSupport.h"

namespace {

// A pin that is not a CBaseOutputPin gives null, and the helpers below dereference the result
// without a check, so pass them pins of that class.
CBaseOutputPin* OutputOf(IPin* pin) { return dynamic_cast<CBaseOutputPin*>(pin); }

// The chain with its source's and its middle filter's outputs queued when unclocked.
void QueueStages(Chain& chain) {
    // The flag is a request: whether a queue really works behind it shows in IsQueuing after Run,
    // which stays false when the graph has a clock.
    OutputOf(chain.source->Output())->SetQueuedWhenUnclocked(true);
    OutputOf(PinOf(chain.middle, PINDIR_OUTPUT))->SetQueuedWhenUnclocked(true);
}

bool IsQueuing(Chain& chain) {
    return OutputOf(chain.source->Output())->IsQueuing() && OutputOf(PinOf(chain.middle, PINDIR_OUTPUT))->IsQueuing();
}

// Counts this process's threads by the name the kernel lists for them under /proc, so it needs
// Linux. If the directory cannot be opened it gives -1, which is not zero, and NoQueueThreadsLeft
// then polls until its deadline and fails.
int QueueThreads() {
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        // A thread may end between the directory read and this open; the name then stays empty and
        // is not counted.
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "output queue") ++count;
    }
    closedir(tasks);
    return count;
}

// A joined thread can linger in the task list for a moment on a loaded machine.
bool NoQueueThreadsLeft() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (QueueThreads() != 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// With autoPlay off the play position moves through Play, which these tests do not call, so a
// delivery blocks once more than capacity bytes are queued. 3200 bytes are 1600 frames of 16-bit
// mono, 0.2 s at 8 kHz.
RendererOptions ManualPlayHead(LONGLONG capacity) {
    RendererOptions o;
    o.autoPlay = false;
    o.capacity = capacity;
    return o;
}

}  // namespace

TEST(OutputQueue, UnclockedStagesDeliverTheSameStreamAsDirectDelivery) {
    auto play = [](bool queued, bool clocked, bool* queuing) {
        RendererOptions render;
        render.offersClock = clocked;
        Chain chain({}, render, new CHalfSpanFilter);
        if (queued) QueueStages(chain);
        EXPECT_EQ(chain.control->Run(), S_OK);
        *queuing = IsQueuing(chain);
        LONG code = -1;
        EXPECT_EQ(chain.events->WaitForCompletion(10000, &code), S_OK);
        EXPECT_EQ(code, EC_COMPLETE);
        EXPECT_EQ(chain.control->Stop(), S_OK);
        EXPECT_EQ(chain.renderer->EndOfStreams(), 1);
        return std::make_pair(chain.renderer->Data(), chain.renderer->Samples());
    };
    // Starts true so that the check for direct delivery fails unless play really wrote its answer.
    bool queuing = true;
    const auto direct = play(false, false, &queuing);
    EXPECT_FALSE(queuing);
    ASSERT_EQ(direct.first.size(), 8000u) << "half of a second of 8 kHz mono, 16-bit";
    struct Row {
        const char* name;
        bool clocked;
        bool queues;
    } rows[] = {{"unclocked", false, true}, {"clocked by the renderer", true, false}};
    for (const Row& row : rows) {
        // Queuing is requested in both rows; the renderer's clock must keep the second one on
        // direct delivery, with the same stream either way.
        const auto got = play(true, row.clocked, &queuing);
        EXPECT_EQ(queuing, row.queues) << row.name;
        EXPECT_EQ(got.first, direct.first) << row.name;
        ASSERT_EQ(got.second.size(), direct.second.size()) << row.name;
        for (std::size_t i = 0; i < got.second.size(); ++i) {
            EXPECT_EQ(got.second[i].hasTime, direct.second[i].hasTime) << row.name << ", sample " << i;
            EXPECT_EQ(got.second[i].start, direct.second[i].start) << row.name << ", sample " << i;
            EXPECT_EQ(got.second[i].end, direct.second[i].end) << row.name << ", sample " << i;
        }
    }
    EXPECT_TRUE(NoQueueThreadsLeft());
}

TEST(OutputQueue, ASeekDropsWhatWaitsAndNothingFromBeforeItArrivesAfter) {
    RampOptions endless;
    // A negative total removes the limit in FillBuffer, so the source has no end of its own.
    endless.totalFrames = -1;
    Chain chain(endless, ManualPlayHead(3200), new CHalfSpanFilter);
    QueueStages(chain);
    ASSERT_EQ(chain.control->Run(), S_OK);
    ASSERT_TRUE(IsQueuing(chain));
    // The renderer is full and both queues back up behind it.
    ASSERT_TRUE(chain.renderer->WaitForBlocked());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The delivery now blocked recorded its sample before it began to wait. Clearing here means
    // that what is checked below dates from after the seek.
    chain.renderer->ClearRecords();

    ASSERT_EQ(chain.Seek(20'000'000), S_OK);
    ASSERT_TRUE(chain.renderer->WaitForSamples(1));
    EXPECT_GE(chain.renderer->Flushes(), 1);
    ASSERT_FALSE(chain.renderer->Segments().empty());
    EXPECT_EQ(chain.renderer->Segments().back(), 20'000'000);
    // The ramp's values are frame numbers: 20'000'000 units of 100 ns are 2 s, and at 8000 frames
    // a second that is frame 16000, still below the wrap at 32768.
    EXPECT_EQ(FirstValue(chain.renderer->Data()), 16000) << "a sample from before the seek got through";
    ASSERT_EQ(chain.control->Stop(), S_OK);
}

TEST(OutputQueue, ARefusingRendererEndsTheStreamAndTheGraphCompletes) {
    RampOptions endless;
    endless.totalFrames = -1;
    RendererOptions refusing;
    // Three samples are recorded and the fourth gets S_FALSE. The source is endless, so the
    // completion awaited below has to come from that refusal.
    refusing.wantsSamples = 3;
    Chain chain(endless, refusing, new CHalfSpanFilter);
    QueueStages(chain);
    ASSERT_EQ(chain.control->Run(), S_OK);
    LONG code = -1;
    ASSERT_EQ(chain.events->WaitForCompletion(10000, &code), S_OK) << "the endless source never stopped";
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(chain.renderer->EndOfStreams(), 1);
    ASSERT_EQ(chain.control->Stop(), S_OK);
}

TEST(OutputQueue, StopWithFullQueuesJoinsTheirThreadsAndTheGraphRunsAgain) {
    RampOptions endless;
    endless.totalFrames = -1;
    Chain chain(endless, ManualPlayHead(3200), new CHalfSpanFilter);
    QueueStages(chain);
    // The second round shows that Stop left both stages able to start their queues again.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        chain.renderer->ClearRecords();
        ASSERT_EQ(chain.control->Run(), S_OK);
        ASSERT_TRUE(chain.renderer->WaitForBlocked());
        EXPECT_EQ(QueueThreads(), 2);
        // Let the producers fill the queues and wait for buffers.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(chain.control->Stop(), S_OK);
        EXPECT_TRUE(NoQueueThreadsLeft());
        EXPECT_FALSE(IsQueuing(chain));
    }
}
