/*
 * Checks how the playback engine builds, reports and tears down its graphs, using synthetic
 * sources and null renderers in place of real media. A typical test sets a source name and
 * options, calls BuildGraph, then reads the result back through the error text, the debug output
 * or the graph published in the running object table. Table entries, live counters, stored formats
 * and the thread count are shared by the whole process. Engines therefore live in narrow scopes,
 * and checks for leftovers come after those scopes close.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>

#include "EngineTestSupport.h"
#include "engine/filters/SoundTouchFilter.h"
#include "engine/graph/DeviceList.h"
#include "engine/graph/PlaybackGraph.h"
#include "platform/base/Text.h"

namespace {

// The fake CD class is registered under this id, so it is reached only if the engine asks COM for
// the same value.
constexpr CLSID CLSID_WmpCdFilter{0xCA9067FF, 0x777D, 0x4B65, {0xAA, 0x5F, 0xC0, 0xB2, 0x7E, 0x3E, 0xC7, 0x5D}};

class PlaybackGraphTest : public ::testing::Test {
  protected:
    // Runs before each test; COM has to be initialized before a graph is built, while the filter
    // registration takes effect just the first time.
    void SetUp() override {
        CoInitialize(nullptr);
        RegisterTestFilters();
    }
};

// The engine's own debug texts (those that begin with "Tempodeck: ").
std::vector<std::string> EngineTexts(DebugCapture& capture) {
    std::vector<std::string> texts;
    for (const std::string& text : capture.Texts())
        if (text.rfind("Tempodeck: ", 0) == 0) texts.push_back(text);
    return texts;
}

// Builds the expected message: the failed step, then the code in hex without padding, such as
// 0x80004005 for E_FAIL. The cast is there because %X takes an unsigned value.
std::string ErrorTextFor(const char* step, HRESULT hr) {
    char text[256];
    std::snprintf(text, sizeof(text), "%s\nReturn Code: 0x%X", step, static_cast<unsigned>(hr));
    return text;
}

// Tests the condition before the deadline, so a condition that already holds returns at once. With
// a 20 ms pause between tries, a timeout can be noticed slightly late.
bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST_F(PlaybackGraphTest, SourceChoiceFollowsThePathAndWritesItsDebugTexts) {
    const std::string created = "Tempodeck: Graph creation started.\n";
    const std::string capture1 = "Tempodeck: Audio capture detected.\n";
    const std::string capture2 = "Tempodeck: Audio capture support not compiled in.\n";
    const std::string midi1 = "Tempodeck: MIDI detected.\n";
    const std::string midi2 = "Tempodeck: MIDI support not compiled in.\n";
    struct Row {
        const char* path;
        HRESULT result;  // S_FALSE: any failure
        std::vector<std::string> texts;
    };
    // The rows mark the edges of the path rules: letter case does not matter, "audio:" with one
    // colon is an ordinary path, and only the last extension counts, so "song.mid.syn" opens as a
    // synthetic source.
    const Row rows[] = {
        {"audio::x", E_UNEXPECTED, {created, capture1, capture2}},
        {"AUDIO::Line In", E_UNEXPECTED, {created, capture1, capture2}},
        {"a.MID", E_UNEXPECTED, {created, midi1, midi2}},
        {"a.midi", E_UNEXPECTED, {created, midi1, midi2}},
        {"A.MiDi", E_UNEXPECTED, {created, midi1, midi2}},
        {"audio:x.syn", S_OK, {created}},
        {"song.mid.syn", S_OK, {created}},
        {"", E_INVALIDARG, {created}},
        {"/no/such/folder/tone.wav", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), {created}},
        {".cda", S_FALSE, {created, "Tempodeck: CDDA detected.\n", "Tempodeck: WMPCD Filter failed.\n"}},
        {"D:\\Track02.CDA", S_FALSE, {created, "Tempodeck: CDDA detected.\n", "Tempodeck: WMPCD Filter failed.\n"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("path \"") + row.path + "\"");
        // Declared before the engine so that it is destroyed after it and also catches what the
        // engine writes while shutting down.
        DebugCapture capture;
        CPlaybackGraph engine;
        engine.SetSourceName(row.path);
        HRESULT hr = engine.BuildGraph();
        if (row.result == S_FALSE) {
            EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        } else {
            EXPECT_EQ(hr, row.result) << std::hex << hr;
        }
        std::vector<std::string> texts = EngineTexts(capture);
        // Has to be an ASSERT: the next line steps row.texts.size() entries into `texts` and would
        // run past the end of a shorter list.
        ASSERT_GE(texts.size(), row.texts.size());
        // Only the leading texts are compared, so the engine may write more after them.
        EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + row.texts.size()), row.texts);
        if (row.result == E_INVALIDARG || row.result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
            EXPECT_EQ(engine.GetErrorText(), ErrorTextFor("Unable to add Source filter to graph.", row.result));
        }
    }
}

// The rows pair the gain and EQ switches with three output modes: 1 plays, 2 splits at a tee into
// a file and a renderer, and 3 writes the file alone. The Sound Touch filter is in the chain in
// all of them.
TEST_F(PlaybackGraphTest, ChainFollowsTheSwitchesAndTheOutputMode) {
    // The process id keeps test runs at the same time out of each other's folder.
    const std::string dir = "/tmp/tempodeck-graph-" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    const std::u16string source = u"chain.syn";
    const std::u16string st = u"Sound Touch Filter", gain = u"Gain Filter", eq = u"Graphic EQ Filter";
    const std::u16string tee = u"Infinite Pin Tee Filter", wav = u"WAV Dest", writer = u"File Writer";
    const std::u16string renderer = kNullRendererName;
    struct Row {
        bool gain, eq;
        int mode;
        std::vector<std::u16string> branch0, branch1;  // branch1 only behind the tee
    };
    const Row rows[] = {
        {false, false, 1, {source, st, renderer}, {}},
        {true, false, 1, {source, st, gain, renderer}, {}},
        {false, true, 1, {source, st, eq, renderer}, {}},
        {true, true, 1, {source, st, gain, eq, renderer}, {}},
        {true, true, 2, {source, st, gain, eq, tee, wav, writer}, {source, st, gain, eq, tee, renderer}},
        {false, false, 2, {source, st, tee, wav, writer}, {source, st, tee, renderer}},
        {true, true, 3, {source, st, gain, eq, wav, writer}, {}},
        {false, false, 3, {source, st, wav, writer}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("gain " + std::to_string(row.gain) + ", eq " + std::to_string(row.eq) + ", mode " +
                     std::to_string(row.mode));
        CPlaybackGraph engine;
        engine.SetSourceName("chain.syn");
        engine.SetDestName((dir + "/out.wav").c_str());
        engine.EnableGainFilter(row.gain);
        engine.EnableEqFilter(row.eq);
        ASSERT_EQ(engine.SetOutputMode(row.mode), S_OK);
        ASSERT_EQ(engine.BuildGraph(), S_OK) << engine.GetErrorText();
        // The engine of the previous row is already destroyed, so the first table entry is this
        // row's graph.
        CComPtr<IGraphBuilder> graph = GraphFromRot();
        ASSERT_TRUE(graph);
        CComPtr<IBaseFilter> first = FindFilter(graph, source);
        // Without a split the branch number has no effect, so this covers the plain chains and the
        // tee's file side.
        EXPECT_EQ(ChainFrom(first, 0), row.branch0);
        if (!row.branch1.empty()) {
            EXPECT_EQ(ChainFrom(first, 1), row.branch1);
        }
        // Looks through the whole graph and not just the chain, so a renderer that was added but
        // left unconnected would show up in mode 3.
        std::vector<std::u16string> names = FilterNames(graph);
        bool hasRenderer = std::find(names.begin(), names.end(), renderer) != names.end();
        EXPECT_EQ(hasRenderer, row.mode != 3);
        CComPtr<IMediaFilter> timing;
        ASSERT_EQ(graph->QueryInterface(IID_PPV_ARGS(&timing)), S_OK);
        CComPtr<IReferenceClock> clock;
        timing->GetSyncSource(&clock);
        // A graph without a clock does not pace its samples, which a pure file write relies on.
        // The other modes are not checked for one.
        if (row.mode == 3) {
            EXPECT_FALSE(clock);
        }
    }
    // rmdir removes only an empty folder, so the file has to go first.
    std::remove((dir + "/out.wav").c_str());
    rmdir(dir.c_str());
}

TEST_F(PlaybackGraphTest, ModeThreeWritesTheWholeSourceWithoutAClock) {
    // Ten minutes of source: with a clock this would take ten minutes.
    const std::string dir = "/tmp/tempodeck-mode3-" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    const std::string out = dir + "/long.wav";
    SyntheticFormat format;
    format.rate = 8000;
    format.channels = 1;
    format.milliseconds = 10 * 60 * 1000;
    SetSyntheticFormat("long.syn", format);
    {
        // The inner scope destroys the engine before the file is measured, so the graph no longer
        // holds the file.
        CPlaybackGraph engine;
        engine.SetSourceName("long.syn");
        engine.SetDestName(out.c_str());
        engine.EnableGainFilter(false);
        engine.EnableEqFilter(false);
        engine.SetOutputMode(3);
        ASSERT_EQ(engine.BuildGraph(), S_OK) << engine.GetErrorText();
        // The length comes from the source: 10 * 60 * 1000 ms.
        EXPECT_EQ(engine.GetDurationMs(), 600000);
        ASSERT_EQ(engine.Play(), S_OK);
        // The test never calls Stop; the state has to reach stopped by itself once the stream
        // completes. A minute is ample for an unpaced run and far below the ten minutes of a paced
        // one.
        EXPECT_TRUE(WaitFor([&] { return engine.QueryGraphState() == State_Stopped; }, 60000));
    }
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    // 600 s * 8000 frames * 2 bytes is 9600000 bytes of samples, plus 46 bytes: 9600046 in total.
    // An exact match shows that the chain neither lost nor added samples.
    EXPECT_EQ(st.st_size, 46 + 600LL * 8000 * 2);
    std::remove(out.c_str());
    rmdir(dir.c_str());
}

// Leaves out SetDestName. Both modes that write a file must fail at the step that names it, not
// earlier or later.
TEST_F(PlaybackGraphTest, AnEmptyDestinationFailsAtTheFileName) {
    for (int mode : {2, 3}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        CPlaybackGraph engine;
        engine.SetSourceName("dest.syn");
        engine.SetOutputMode(mode);
        HRESULT hr = engine.BuildGraph();
        EXPECT_EQ(hr, E_INVALIDARG);
        EXPECT_EQ(engine.GetErrorText(), ErrorTextFor("Failed to set filename on File Writer filter.", hr));
    }
}

// An 8-bit source opens normally but cannot be connected to the Sound Touch filter, so the build
// stops halfway with that filter already created.
TEST_F(PlaybackGraphTest, AFailureAfterTheSoundTouchFilterKeepsItAndStartsNoThread) {
    SyntheticFormat eightBit;
    eightBit.bits = 8;
    SetSyntheticFormat("eight.syn", eightBit);
    // Taken before the engine exists, as the baseline for the check that the failed build left no
    // thread behind.
    const int threads = ThreadCount();
    CPlaybackGraph engine;
    engine.SetSourceName("eight.syn");
    HRESULT hr = engine.BuildGraph();
    ASSERT_TRUE(FAILED(hr));
    EXPECT_EQ(engine.GetErrorText(),
              ErrorTextFor("Unable to connect Source Filter to SoundTouch filter to graph.", hr));
    ASSERT_NE(engine.GetSoundTouchFilter(), nullptr);
    int value = 0;
    // Reading a setting shows that the kept filter still works and is more than a non-null
    // pointer.
    EXPECT_EQ(engine.GetSoundTouchFilter()->GetSetting(SETTING_USE_AA_FILTER, &value), S_OK);
    EXPECT_FALSE(engine.HasMonitorThread());
    EXPECT_EQ(ThreadCountSettling(threads), threads);
    // A half-built graph must not be playable.
    EXPECT_EQ(engine.Play(), E_FAIL);
}

TEST_F(PlaybackGraphTest, DurationIsCachedByTheLastCompleteBuild) {
    SyntheticFormat unknown;
    unknown.reportsDuration = false;
    SetSyntheticFormat("unknown.syn", unknown);
    SyntheticFormat known;
    known.milliseconds = 4321;
    SetSyntheticFormat("known.syn", known);

    CPlaybackGraph engine;
    // -1 stands for an unknown length, both before the first build and after building a source
    // that reports none.
    EXPECT_EQ(engine.GetDurationMs(), -1);
    engine.SetSourceName("unknown.syn");
    EXPECT_EQ(engine.BuildGraph(), S_OK) << engine.GetErrorText();
    EXPECT_EQ(engine.GetDurationMs(), -1);
    engine.SetSourceName("known.syn");
    ASSERT_EQ(engine.BuildGraph(), S_OK) << engine.GetErrorText();
    EXPECT_EQ(engine.GetDurationMs(), 4321);
    // A failed build keeps the previous length.
    engine.SetSourceName("audio::x");
    // This path is refused during the build, so the 4321 ms of the last complete build must
    // survive.
    EXPECT_EQ(engine.BuildGraph(), E_UNEXPECTED);
    EXPECT_EQ(engine.GetDurationMs(), 4321);
}

TEST_F(PlaybackGraphTest, TwoBuildsLeaveOneThreadOneEntryAndNoFilterOfTheFirstGraph) {
    const int threads = ThreadCount();
    // An entry left by an earlier test would spoil the count of one below, so the test gives up
    // here if there is one.
    ASSERT_TRUE(GraphEntriesInRot().empty());
    {
        CPlaybackGraph engine;
        engine.SetSourceName("twice.syn");
        ASSERT_EQ(engine.BuildGraph(), S_OK) << engine.GetErrorText();
        // Taken after a complete build, as the baseline for the second one: equal counts mean that
        // the rebuild released as many objects as it created.
        const LONG objectsAfterFirst = ComObjectCount();
        // One thread more than the baseline is the engine's monitor; a second build must not add
        // another.
        EXPECT_EQ(ThreadCountSettling(threads + 1), threads + 1);
        ASSERT_EQ(engine.BuildGraph(), S_OK) << engine.GetErrorText();
        EXPECT_EQ(ThreadCountSettling(threads + 1), threads + 1);
        EXPECT_EQ(GraphEntriesInRot().size(), 1u);
        // Read without waiting, so the first graph's filters have to be gone by the time
        // BuildGraph returns. A leftover source would make this 2.
        EXPECT_EQ(g_liveSyntheticSources.load(), 1);
        EXPECT_EQ(g_liveNullRenderers.load(), 1);
        EXPECT_EQ(ComObjectCount(), objectsAfterFirst);
    }
    // With the engine destroyed, its thread, table entry and filters must all have gone too.
    EXPECT_EQ(ThreadCountSettling(threads), threads);
    EXPECT_TRUE(GraphEntriesInRot().empty());
    EXPECT_EQ(g_liveSyntheticSources.load(), 0);
    EXPECT_EQ(g_liveNullRenderers.load(), 0);
}

// Separates what belongs to the graph (filters, table entry) from what belongs to the engine
// (length, gain, monitor thread), which must outlast ReleaseGraph.
TEST_F(PlaybackGraphTest, ReleaseGraphKeepsTheSettingsAndTheMonitor) {
    CPlaybackGraph engine;
    engine.SetSourceName("release.syn");
    engine.SetGain(0.5f);
    ASSERT_EQ(engine.BuildGraph(), S_OK) << engine.GetErrorText();
    EXPECT_FLOAT_EQ(engine.GetGain(), 0.5f);
    engine.ReleaseGraph();
    EXPECT_EQ(engine.GetSoundTouchFilter(), nullptr);
    EXPECT_TRUE(GraphEntriesInRot().empty());
    EXPECT_EQ(g_liveSyntheticSources.load(), 0);
    // The default synthetic format lasts 3000 ms; the cached value answers although no source is
    // left.
    EXPECT_EQ(engine.GetDurationMs(), 3000);
    // No gain filter exists now, so the value has to come from the engine's stored setting.
    EXPECT_FLOAT_EQ(engine.GetGain(), 0.5f);
    EXPECT_TRUE(engine.HasMonitorThread());
    // Without a graph the calls fail in different ways: E_FAIL, E_POINTER, E_UNEXPECTED or -1. The
    // exact values are fixed here, so changing one breaks this test.
    EXPECT_EQ(engine.Play(), E_FAIL);
    EXPECT_EQ(engine.Stop(), E_POINTER);
    EXPECT_EQ(engine.QueryGraphState(), E_UNEXPECTED);
    EXPECT_EQ(engine.GetPositionMs(), -1);
    EXPECT_EQ(engine.SeekTo(10), -1);
    // The gain comes back on the next graph's gain filter.
    ASSERT_EQ(engine.BuildGraph(), S_OK) << engine.GetErrorText();
    EXPECT_FLOAT_EQ(engine.GetGain(), 0.5f);
}

TEST_F(PlaybackGraphTest, BuildFailureTextsFormatTheCodeInUpperCaseHex) {
    struct Row {
        HRESULT code;
        const char* text;
    };
    // The texts are spelled out instead of built with ErrorTextFor, so the format is checked
    // independently. The last two codes contain the letters A and E, which show the upper case.
    const Row rows[] = {
        {E_FAIL, "Unable to add Source filter to graph.\nReturn Code: 0x80004005"},
        {VFW_E_TYPE_NOT_ACCEPTED, "Unable to add Source filter to graph.\nReturn Code: 0x8004022A"},
        {E_OUTOFMEMORY, "Unable to add Source filter to graph.\nReturn Code: 0x8007000E"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        SyntheticFormat refusing;
        refusing.openResult = row.code;
        // Replaces the previous row's entry under the same path; the source callback reads it when
        // this row's build opens the path.
        SetSyntheticFormat("refusing.syn", refusing);
        CPlaybackGraph engine;
        engine.SetSourceName("refusing.syn");
        // The source's own code must come back unchanged, not turned into a general failure.
        EXPECT_EQ(engine.BuildGraph(), row.code);
        EXPECT_EQ(engine.GetErrorText(), row.text);
    }
}

TEST_F(PlaybackGraphTest, TheGraphIsPublishedUnderItsAddressAndTheProcess) {
    CPlaybackGraph engine;
    engine.SetSourceName("rot.syn");
    ASSERT_EQ(engine.BuildGraph(), S_OK) << engine.GetErrorText();
    std::vector<std::string> names = GraphEntriesInRot();
    ASSERT_EQ(names.size(), 1u);
    std::smatch match;
    // Both numbers are eight lower-case hex digits with leading zeros, so process 4660 appears as
    // 00001234. The two groups are compared with the real values below.
    ASSERT_TRUE(
        std::regex_match(names[0], match, std::regex("!FilterGraph ([0-9a-f]{8}) pid ([0-9a-f]{8}) - Brimfield")))
        << names[0];
    CComPtr<IGraphBuilder> graph = GraphFromRot();
    ASSERT_TRUE(graph);
    // Only the low 32 bits of the address fit the name: 0x7f12345678a0 is published as 345678a0.
    // The match also shows that the table returns the same IGraphBuilder pointer that was used for
    // the name.
    EXPECT_EQ(std::stoul(match[1].str(), nullptr, 16), reinterpret_cast<std::uintptr_t>(graph.get()) & 0xFFFFFFFFu);
    EXPECT_EQ(std::stoul(match[2].str(), nullptr, 16), static_cast<unsigned long>(getpid()));
}

TEST_F(PlaybackGraphTest, TheOutsideCdFilterIsTriedFirst) {
    struct Row {
        const char* name;
        bool registered;
        HRESULT load;
        bool builds;          // the outside filter serves the track
        bool ownReaderTried;  // "WMPCD Filter failed"
        HRESULT result;       // for a failure that is not the own reader's
    };
    // Load's answer decides the path. Success uses the outside filter, while E_NOINTERFACE or a
    // missing class moves on to the engine's own reader. Another failure ends the build with
    // E_UNEXPECTED and not with Load's code.
    const Row rows[] = {
        {"loads", true, S_OK, true, false, S_OK},
        {"no interface", true, E_NOINTERFACE, false, true, S_OK},
        {"other failure", true, E_FAIL, false, false, E_UNEXPECTED},
        {"not installed", false, S_OK, false, true, S_OK},
    };
    const std::string path = "E:\\Track05.cda";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<FakeCdFilterClass> fake;
        // Held outside the engine's scope, so the class stays registered until the live count
        // after that scope has been checked.
        if (row.registered) fake = std::make_unique<FakeCdFilterClass>(CLSID_WmpCdFilter, row.load);
        {
            DebugCapture capture;
            CPlaybackGraph engine;
            engine.SetSourceName(path.c_str());
            HRESULT hr = engine.BuildGraph();
            std::vector<std::string> texts = EngineTexts(capture);
            // The own reader's failure text is the evidence that it was tried.
            bool ownReader = std::find(texts.begin(), texts.end(), "Tempodeck: WMPCD Filter failed.\n") != texts.end();
            EXPECT_EQ(ownReader, row.ownReaderTried);
            if (row.builds) {
                EXPECT_EQ(hr, S_OK) << engine.GetErrorText();
                CComPtr<IGraphBuilder> graph = GraphFromRot();
                // The engine names the source filter after the full path, so the path finds it.
                CComPtr<IBaseFilter> source = FindFilter(graph, Utf8ToUtf16(path));
                ASSERT_TRUE(source);
                // Index 1 is the filter fed directly by the source, so the outside filter is
                // really connected and not merely present.
                EXPECT_EQ(ChainFrom(source)[1], u"Sound Touch Filter");
            } else if (row.ownReaderTried) {
                EXPECT_TRUE(FAILED(hr));
                if (row.registered) {
                    // The outside filter stays in the graph, unconnected.
                    CComPtr<IGraphBuilder> graph = GraphFromRot();
                    CComPtr<IBaseFilter> outside = FindFilter(graph, Utf8ToUtf16(path));
                    ASSERT_TRUE(outside);
                    // The chain holds just the filter itself when none of its outputs is
                    // connected.
                    EXPECT_EQ(ChainFrom(outside).size(), 1u);
                    EXPECT_EQ(FakeCdFilterClass::live.load(), 1);
                }
            } else {
                EXPECT_EQ(hr, row.result);
            }
        }
        // The engine gave up every reference it took to the outside filter.
        EXPECT_EQ(FakeCdFilterClass::live.load(), 0);
    }
}

TEST_F(PlaybackGraphTest, ASelectedDeviceIsRenderedToAndBoundOnce) {
    // Declared first and so destroyed last, because the list entries and the engine may still use
    // binders that hold its address.
    FakeDevices devices;
    CAudioRendererList list;
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetName(0), "Fake Device A");
    EXPECT_EQ(list.GetName(1), "Fake Device B");
    // Indexes past either end give an empty name or a null entry instead of failing.
    EXPECT_EQ(list.GetName(2), "");
    EXPECT_EQ(list.GetName(-1), "");
    EXPECT_EQ(list.GetEntry(2), nullptr);

    CPlaybackGraph engine;
    engine.SetSourceName("device.syn");
    engine.SelectDevice(list.GetEntry(1));
    // The second build must reuse the filter bound by the first; binding again would raise the
    // count checked after the loop to 2.
    for (int build = 0; build < 2; ++build) {
        SCOPED_TRACE("build " + std::to_string(build));
        ASSERT_EQ(engine.BuildGraph(), S_OK) << engine.GetErrorText();
        CComPtr<IGraphBuilder> graph = GraphFromRot();
        std::vector<std::u16string> chain = ChainFrom(FindFilter(graph, u"device.syn"));
        EXPECT_EQ(chain.back(), u"Fake Device B");
        std::vector<std::u16string> names = FilterNames(graph);
        // The device's renderer is of the same class as the default one but carries the device's
        // name, so a count of 0 means the default renderer was not added beside it.
        EXPECT_EQ(std::count(names.begin(), names.end(), std::u16string(kNullRendererName)), 0);
    }
    EXPECT_EQ(devices.binds.load(), 1);

    // Null clears the selection, and the next build goes back to the default renderer.
    engine.SelectDevice(nullptr);
    ASSERT_EQ(engine.BuildGraph(), S_OK) << engine.GetErrorText();
    EXPECT_EQ(ChainFrom(FindFilter(GraphFromRot(), u"device.syn")).back(), kNullRendererName);
}

}  // namespace
