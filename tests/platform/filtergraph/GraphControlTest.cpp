/*
 * Drives whole filter graphs through their control, seeking and event interfaces and checks what a
 * test renderer records. Most tests build a Chain of a ramp source, an optional filter and the
 * renderer, run it, wait for samples, and then move the renderer's play head by hand to decide how
 * much has been heard. The numbers share one scale: 16000 bytes or 8000 frames make a second,
 * times count 100 ns units, and a sample's value is its frame number. The default source delivers
 * ten buffers of 1600 bytes, so it lasts 10'000'000 units.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "GraphTestSupport.h"

namespace {

// With autoPlay off, the play head moves only when a test calls Play with a byte count, which
// makes positions exact and keeps the end unheard until the test wants it.
RendererOptions ManualPlayHead() {
    RendererOptions o;
    o.autoPlay = false;
    return o;
}

}  // namespace

TEST(GraphPosition, FollowsTheSourceTimelineOfWhatIsHeard) {
    // Each 1600-byte source buffer (0.1 s) comes out as 800 bytes spanning 0.05 s: playing
    // the output takes half the time, but the position must walk the source's timeline.
    Chain chain({}, ManualPlayHead(), new CHalfSpanFilter);
    EXPECT_EQ(chain.Position(), 0);
    ASSERT_EQ(chain.control->Run(), S_OK);
    // Ten samples are the whole source, so the position below stays at 0 even though everything
    // has been delivered.
    ASSERT_TRUE(chain.renderer->WaitForSamples(10));
    EXPECT_EQ(chain.Position(), 0) << "nothing heard yet: the position streaming started from";

    // Output buffers start 1'000'000 apart on the source's timeline but span only 500'000. Within
    // a buffer the position moves towards the next one's start, so 2800 bytes, or 3.5 buffers,
    // give 3'500'000. The last buffer has no successor and runs to its own end, 9'000'000 +
    // 500'000.
    struct Row {
        LONGLONG playedBytes;
        REFERENCE_TIME expected;
    } rows[] = {
        {400, 500'000},     // half of the first output buffer: halfway to the second's start
        {800, 1'000'000},   // the first buffer played: the second one's start
        {2800, 3'500'000},  // halfway through the fourth
        {8000, 9'500'000},  // all played: the last buffer's end time
    };
    LONGLONG played = 0;
    for (const Row& row : rows) {
        // Play takes an increment while the rows hold totals, so the calls pass 400, 400, 2000 and
        // 5200 bytes.
        chain.renderer->Play(row.playedBytes - played);
        played = row.playedBytes;
        EXPECT_EQ(chain.Position(), row.expected) << "after " << row.playedBytes << " bytes";
    }
    ASSERT_EQ(chain.control->Stop(), S_OK);
    EXPECT_EQ(chain.Position(), 9'500'000) << "stopped, the position stays where it was heard";
}

TEST(GraphPosition, StopKeepsThePositionAndRunResumesFromIt) {
    Chain chain({}, ManualPlayHead());
    ASSERT_EQ(chain.control->Run(), S_OK);
    ASSERT_TRUE(chain.renderer->WaitForSamples(10));
    // That is 5600 bytes at two bytes a frame, or 0.35 s, although all ten buffers have already
    // reached the renderer.
    chain.renderer->Play(1600 * 3 + 800);  // 2800 frames heard; the source decoded far ahead
    ASSERT_EQ(chain.control->Stop(), S_OK);
    EXPECT_EQ(chain.Position(), 3'500'000);

    // Without this, the front() calls below would return records of the first run.
    chain.renderer->ClearRecords();
    ASSERT_EQ(chain.control->Run(), S_OK);
    ASSERT_TRUE(chain.renderer->WaitForSamples(1));
    EXPECT_EQ(chain.renderer->Segments().front(), 3'500'000);
    EXPECT_EQ(FirstValue(chain.renderer->Data()), 2800) << "the audio resumes at the frame that was heard";
    auto first = chain.renderer->Samples().front();
    EXPECT_EQ(first.start, 0) << "sample times are relative to the new segment";
    chain.control->Stop();
}

TEST(GraphPosition, SetPositionsWhileStoppedAppliesAtTheNextRun) {
    Chain chain({}, ManualPlayHead());
    // One millisecond lies inside the first buffer, so an exact read-back shows that the position
    // is not rounded to a buffer's start.
    EXPECT_EQ(chain.Seek(10'000), S_OK);
    EXPECT_EQ(chain.Position(), 10'000) << "read back exactly";
    EXPECT_EQ(chain.Seek(-1), E_INVALIDARG);
    EXPECT_EQ(chain.Position(), 10'000) << "a refused seek changes nothing";
    EXPECT_EQ(chain.Seek(5'000'000), S_OK);
    EXPECT_EQ(chain.renderer->Samples().size(), 0u) << "nothing streams before Run";

    ASSERT_EQ(chain.control->Run(), S_OK);
    ASSERT_TRUE(chain.renderer->WaitForSamples(1));
    EXPECT_EQ(chain.renderer->Segments().front(), 5'000'000);
    // Half a second at 8000 frames a second is frame 4000.
    EXPECT_EQ(FirstValue(chain.renderer->Data()), 4000);
    chain.renderer->Play(800);  // 400 frames into the new segment
    // The segment's start plus what was heard since: 5'000'000 + 500'000.
    EXPECT_EQ(chain.Position(), 5'500'000);
    chain.control->Stop();
}

TEST(GraphPosition, ASeekBeyondTheEndClampsAndEndsTheStreamAtOnce) {
    Chain chain({}, {});
    // Five seconds into a source that lasts one, so the position is cut back to the source's end.
    EXPECT_EQ(chain.Seek(50'000'000), S_OK);
    EXPECT_EQ(chain.Position(), 10'000'000);
    ASSERT_EQ(chain.control->Run(), S_OK);
    LONG code = 0;
    EXPECT_EQ(chain.events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    // The end arrives without any audio before it, so completion must not depend on a first
    // sample.
    EXPECT_TRUE(chain.renderer->Data().empty());
    chain.control->Stop();
}

TEST(GraphPosition, ASeekWhileRunningFlushesAndDeliversFromTheNewPosition) {
    RampOptions endless;
    endless.totalFrames = -1;
    RendererOptions blocking = ManualPlayHead();
    // Room for two source buffers; since the test has not called Play, the next delivery has to
    // wait.
    blocking.capacity = 3200;  // the renderer's buffer fills, so the stream is mid-way when we seek
    Chain chain(endless, blocking);
    ASSERT_EQ(chain.control->Run(), S_OK);
    // The streaming thread is now held inside the renderer. The seek has to flush to set it free,
    // otherwise it would wait for a play head that does not move.
    ASSERT_TRUE(chain.renderer->WaitForBlocked());
    chain.renderer->ClearRecords();

    ASSERT_EQ(chain.Seek(20'000'000), S_OK);
    EXPECT_EQ(chain.Position(), 20'000'000) << "nothing of the new segment heard yet";
    ASSERT_TRUE(chain.renderer->WaitForSamples(1));
    EXPECT_GE(chain.renderer->Flushes(), 1);
    ASSERT_FALSE(chain.renderer->Segments().empty());
    // The newest segment counts here, whatever was recorded before it.
    EXPECT_EQ(chain.renderer->Segments().back(), 20'000'000);
    // Two seconds at 8000 frames a second. An older value would mean that audio from before the
    // seek got past the flush.
    EXPECT_EQ(FirstValue(chain.renderer->Data()), 16000);
    chain.renderer->Play(1600);
    EXPECT_EQ(chain.Position(), 21'000'000);
    ASSERT_EQ(chain.control->Stop(), S_OK);
}

TEST(GraphCompletion, WaitForCompletionReportsTheEndTimeoutsAndWrongState) {
    Chain chain({}, ManualPlayHead());
    // Set to -1 before the failing calls so that the checks for 0 prove that they write the code.
    LONG code = -1;
    EXPECT_EQ(chain.events->WaitForCompletion(5000, &code), VFW_E_WRONG_STATE) << "not running: at once";
    EXPECT_EQ(code, 0);

    ASSERT_EQ(chain.control->Run(), S_OK);
    ASSERT_TRUE(chain.renderer->WaitForSamples(10));
    code = -1;
    EXPECT_EQ(chain.events->WaitForCompletion(100, &code), E_ABORT) << "the end has arrived but not been heard";
    EXPECT_EQ(code, 0);
    // Plays the full second, and with it the last sample, so the end that has already arrived now
    // counts as heard.
    chain.renderer->Play(16000);
    EXPECT_EQ(chain.events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    ASSERT_EQ(chain.control->Stop(), S_OK);
    // The completion seen above does not carry over: once the graph is stopped, waiting is refused
    // again.
    EXPECT_EQ(chain.events->WaitForCompletion(0, &code), VFW_E_WRONG_STATE);

    // A new Run waits for a new end.
    ASSERT_EQ(chain.Seek(0), S_OK);
    // The rewind before this matters: the position had stayed at the end, and a run from there
    // would complete at once instead of timing out below.
    ASSERT_EQ(chain.control->Run(), S_OK);
    EXPECT_EQ(chain.events->WaitForCompletion(100, &code), E_ABORT);
    chain.control->Stop();
}

// One source feeds two renderers through a tee. Only the slow one is played by hand, so it alone
// holds back completion.
TEST(GraphCompletion, EveryRendererMustFinish) {
    auto source = CComPtr<CRampSource>();
    // Attach takes over the reference that comes from Create without adding another.
    source.Attach(CRampSource::Create({}));
    CComPtr<CTestRenderer> quick, slow;
    quick.Attach(CTestRenderer::Create());
    slow.Attach(CTestRenderer::Create(ManualPlayHead()));
    CComPtr<IBaseFilter> tee;
    ASSERT_EQ(CoCreateInstance(CLSID_InfTee, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&tee)), S_OK);
    CComPtr<IGraphBuilder> graph = NewGraph();
    graph->AddFilter(source, u"source");
    graph->AddFilter(tee, u"tee");
    graph->AddFilter(quick, u"quick");
    graph->AddFilter(slow, u"slow");
    ASSERT_EQ(graph->Connect(source->Output(), PinOf(tee, PINDIR_INPUT)), S_OK);
    ASSERT_EQ(graph->Connect(PinOf(tee, PINDIR_OUTPUT, 0), quick->Input()), S_OK);
    // The tee offers a further output once its existing ones are connected, so pin 1 can be looked
    // up only after pin 0 is in use.
    ASSERT_EQ(graph->Connect(PinOf(tee, PINDIR_OUTPUT, 1), slow->Input()), S_OK);
    CComPtr<IMediaControl> control;
    CComPtr<IMediaEventEx> events;
    graph->QueryInterface(IID_PPV_ARGS(&control));
    graph->QueryInterface(IID_PPV_ARGS(&events));
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_TRUE(slow->WaitForSamples(10));
    ASSERT_TRUE(quick->WaitForSamples(10));
    LONG code = 0;
    // Both renderers have all ten samples by now, so the timeout is due to the slow one's unheard
    // audio, not to data still on its way.
    EXPECT_EQ(events->WaitForCompletion(100, &code), E_ABORT);
    slow->Play(16000);
    EXPECT_EQ(events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    control->Stop();
}

TEST(GraphCompletion, AFatalStreamingErrorEndsTheStreamLikeItsEnd) {
    std::mutex lock;
    std::string texts;
    DebugOutputSink previous = SetDebugOutputSink([&](std::string_view text) {
        std::lock_guard guard(lock);
        texts += text;
    });
    RampOptions failing;
    failing.totalFrames = -1;
    // The source has no end of its own, so completion can only come from the error after the third
    // buffer.
    failing.failAfterBuffers = 3;
    Chain chain(failing, {});
    ASSERT_EQ(chain.control->Run(), S_OK);
    LONG code = 0;
    EXPECT_EQ(chain.events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(chain.renderer->Samples().size(), 3u);
    chain.control->Stop();
    // Put back before the texts are read, and before the local variables the sink refers to go
    // away.
    SetDebugOutputSink(previous);
    std::lock_guard guard(lock);
    EXPECT_NE(texts.find("Tempodeck: "), std::string::npos) << texts;
    // The code of E_FAIL: the message must carry the error itself, since the completion event does
    // not show it.
    EXPECT_NE(texts.find("0x80004005"), std::string::npos) << texts;
}

TEST(GraphCompletion, ARendererThatWantsNoMoreDataStillGetsTheEnd) {
    RampOptions endless;
    endless.totalFrames = -1;
    RendererOptions enough;
    // The renderer takes two samples and then wants no more. With an endless source, that refusal
    // is the only thing that can end the stream.
    enough.wantsSamples = 2;
    Chain chain(endless, enough);
    ASSERT_EQ(chain.control->Run(), S_OK);
    LONG code = 0;
    EXPECT_EQ(chain.events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    // Exactly one: the refusal must neither swallow the end of stream nor cause a second one.
    EXPECT_EQ(chain.renderer->EndOfStreams(), 1);
    chain.control->Stop();
}

TEST(GraphSeeking, DurationComesFromTheSourceOrFails) {
    struct Row {
        const char* name;
        bool knows;
        HRESULT expected;
    } rows[] = {{"known", true, S_OK}, {"unknown", false, E_NOTIMPL}};
    for (const Row& row : rows) {
        RampOptions ramp;
        ramp.knowsDuration = row.knows;
        Chain chain(ramp, {});
        // Starts at -1 so that a call that returns S_OK without setting the duration is caught.
        LONGLONG duration = -1;
        EXPECT_EQ(chain.seeking->GetDuration(&duration), row.expected) << row.name;
        if (row.knows) {
            EXPECT_EQ(duration, 10'000'000) << row.name;
        }
    }
}

TEST(GraphClock, TheRendererClocksTheGraphUnlessNoClockIsAsked) {
    RendererOptions clocked;
    clocked.offersClock = true;
    {
        Chain chain({}, clocked);
        ASSERT_EQ(chain.control->Run(), S_OK);
        CComPtr<IReferenceClock> clock;
        // Asked after Run, by which time the graph has settled on its clock.
        chain.filter->GetSyncSource(&clock);
        EXPECT_EQ(clock.get(), static_cast<IReferenceClock*>(chain.renderer.get()));
        EXPECT_EQ(chain.renderer->Clock(), clock.get());
        chain.control->Stop();
    }
    {
        Chain chain({}, clocked);
        // An explicit null is a choice that Run must respect, unlike a clock that was never set,
        // for which the block above expects the renderer's.
        ASSERT_EQ(chain.filter->SetSyncSource(nullptr), S_OK);
        ASSERT_EQ(chain.control->Run(), S_OK);
        CComPtr<IReferenceClock> clock;
        chain.filter->GetSyncSource(&clock);
        EXPECT_FALSE(clock);
        EXPECT_EQ(chain.renderer->Clock(), nullptr) << "unclocked: the renderer runs as fast as it can";
        chain.control->Stop();
    }
}

TEST(GraphState, GetStateReportsEachState) {
    Chain chain({}, ManualPlayHead());
    // The rows form a sequence: each change starts from the state the row before it left, so their
    // order matters.
    struct Row {
        const char* name;
        HRESULT (IMediaControl::*change)();
        OAFilterState expected;
    } rows[] = {{"run", &IMediaControl::Run, State_Running},
                {"pause", &IMediaControl::Pause, State_Paused},
                {"run again", &IMediaControl::Run, State_Running},
                {"stop", &IMediaControl::Stop, State_Stopped}};
    for (const Row& row : rows) {
        // The raw pointer is needed because the call goes through a pointer to member, applied
        // with the built-in ->* operator.
        ASSERT_EQ((chain.control.get()->*row.change)(), S_OK) << row.name;
        OAFilterState state = -1;
        // The 500 ms give a change that is still under way time to finish; S_OK means that the
        // state has been reached.
        EXPECT_EQ(chain.control->GetState(500, &state), S_OK) << row.name;
        EXPECT_EQ(state, row.expected) << row.name;
    }
}
