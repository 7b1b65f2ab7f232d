/*
 * Builds small filter graphs from test sources, transforms and renderers and checks how the graph
 * connects, renders, runs and tears them down. Most tests follow one path: create filters, add
 * them to a new graph, connect pins, run, wait for completion, stop, then inspect what the
 * renderer collected. Others cover refusals, where the graph has to look as it did before the
 * call. The registrations for default renderers, source filters and devices are reached through
 * global functions and not through a graph, so tests that use them reset their counters or
 * registrations.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "TestFilters.h"
#include "platform/base/Text.h"
#include "platform/com/Com.h"

namespace {

// For objects that arrive with a reference already counted, as from the Create functions: Attach
// takes that reference over without adding one.
template <class T>
CComPtr<T> Own(T* object) {
    CComPtr<T> p;
    p.Attach(object);
    return p;
}

// For objects straight from `new`: the smart pointer's constructor adds the reference. Using this
// on a Create result would count one reference too many and leak the object.
template <class T>
CComPtr<T> Make(T* object) {
    return CComPtr<T>(object);
}

// A 16-bit PCM WAVE image whose header states `channels`, `rate` and `blockAlign` as given
// (bytes per second = rate x block alignment, truncated to the field's 32 bits).
std::vector<BYTE> PatchedWave(DWORD rate, WORD channels, WORD blockAlign) {
    std::vector<BYTE> w = MakeWave(8000, 1, std::vector<int16_t>(600, 1));
    // Writes the low `bytes` bytes of `v`, least significant first, as WAVE requires. A rate of
    // 8000 (0x1F40) becomes 40 1F 00 00.
    auto put = [&](size_t at, uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) w[at + i] = static_cast<BYTE>(v >> (8 * i));
    };
    put(22, channels, 2);
    put(24, rate, 4);
    // Multiplied in 64 bits and cut to 4 bytes by `put`. A rate of 1,000,000 with 65534-byte
    // frames makes 65,534,000,000, of which the field keeps 1,109,490,560.
    put(28, static_cast<uint64_t>(rate) * blockAlign, 4);
    put(32, blockAlign, 2);
    return w;
}

}  // namespace

TEST(FilterGraph, CreatedThroughComAnswersEveryControlInterface) {
    CComPtr<IGraphBuilder> graph = NewGraph();
    ASSERT_TRUE(graph);
    struct Row {
        const char* name;
        IID iid;
    } rows[] = {{"IFilterGraph", IID_IFilterGraph},      {"IMediaControl", IID_IMediaControl},
                {"IMediaEventEx", IID_IMediaEventEx},    {"IMediaEvent", IID_IMediaEvent},
                {"IMediaSeeking", IID_IMediaSeeking},    {"IMediaFilter", IID_IMediaFilter},
                {"IMediaEventSink", IID_IMediaEventSink}};
    for (const Row& row : rows) {
        // The pointer is typed IUnknown whatever the row asks for; only the answer to the query
        // matters, and the pointer is released at the end of each pass.
        CComPtr<IUnknown> p;
        EXPECT_EQ(graph->QueryInterface(row.iid, PpvArg(&p)), S_OK) << row.name;
    }
    for (CLSID clsid : {CLSID_InfTee, CLSID_FileWriter, CLSID_WavParser}) {
        CComPtr<IBaseFilter> f;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&f)), S_OK);
    }
}

TEST(FilterGraph, NullPinsAreRefusedNotFollowed) {
    CComPtr<IGraphBuilder> graph = NewGraph();
    auto renderer = Own(CTestRenderer::Create());
    graph->AddFilter(renderer, u"renderer");
    // Borrowed from the renderer, which owns its pin, so there is nothing to release. Using one
    // valid pin shows that either argument alone is enough for a refusal.
    IPin* in = renderer->Input();
    EXPECT_EQ(graph->Connect(nullptr, in), E_POINTER);
    EXPECT_EQ(graph->Connect(in, nullptr), E_POINTER);
    EXPECT_EQ(graph->Connect(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(graph->Render(nullptr), E_POINTER);
    EXPECT_EQ(graph->ConnectDirect(nullptr, in, nullptr), E_POINTER);
    EXPECT_EQ(graph->Disconnect(nullptr), E_POINTER);
    EXPECT_EQ(graph->AddFilter(nullptr, u"x"), E_POINTER);
}

TEST(FilterGraph, TransformPinsCarryTheFrameworkNames) {
    auto transform = Make<IBaseFilter>(new CHalfSpanFilter);
    auto inPlace = Make<IBaseFilter>(new CNegateInPlace);
    struct Row {
        IBaseFilter* filter;
        PIN_DIRECTION dir;
        std::u16string name;
    } rows[] = {{transform, PINDIR_INPUT, u"XForm In"},
                {transform, PINDIR_OUTPUT, u"XForm Out"},
                {inPlace, PINDIR_INPUT, u"Input"},
                {inPlace, PINDIR_OUTPUT, u"Output"}};
    for (const Row& row : rows) {
        CComPtr<IPin> pin = PinOf(row.filter, row.dir);
        ASSERT_TRUE(pin);
        PIN_INFO info{};
        pin->QueryPinInfo(&info);
        // QueryPinInfo hands out a counted reference to the filter, which would leak without this.
        info.pFilter->Release();
        EXPECT_EQ(std::u16string(info.achName), row.name);
        CComPtr<IPin> found;
        // The name has to work in both directions: the pin reports it, and looking it up returns
        // the same pin object.
        EXPECT_EQ(row.filter->FindPin(row.name.c_str(), &found), S_OK);
        EXPECT_EQ(found.get(), pin.get());
    }
}

TEST(FilterGraph, ConnectInsertsTheWaveParserBehindAPullSource) {
    std::vector<int16_t> pcm(4000);
    // A ramp makes lost, repeated or shifted samples visible. The last value, 3999 x 7 = 27993,
    // still fits 16 bits.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(i * 7);
    auto pull = Make<IBaseFilter>(new CMemoryPullSource(MakeWave(8000, 1, pcm)));
    auto renderer = Own(CTestRenderer::Create());
    CComPtr<IGraphBuilder> graph = NewGraph();
    graph->AddFilter(pull, u"pull");
    graph->AddFilter(renderer, u"renderer");

    IPin* pullOut = static_cast<CMemoryPullSource*>(pull.get())->Output();
    // The stream type does not connect to a PCM input directly.
    {
        // This renderer is never added to the graph. It shows that the two pins cannot agree by
        // themselves, so the success below is due to an inserted filter.
        auto direct = Own(CTestRenderer::Create());
        EXPECT_TRUE(FAILED(pullOut->Connect(direct->Input(), nullptr)));
    }
    ASSERT_EQ(graph->Connect(pullOut, renderer->Input()), S_OK);
    std::vector<std::u16string> names = FilterNames(graph);
    ASSERT_EQ(names.size(), 3u);
    // The filters added by hand come first, so the inserted one is third.
    EXPECT_EQ(names[2], u"Wave Parser");

    CComPtr<IMediaSeeking> seeking;
    graph->QueryInterface(IID_PPV_ARGS(&seeking));
    LONGLONG duration = 0;
    ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
    // 4000 frames at 8000 per second last half a second, which is 5,000,000 units of 100 ns.
    EXPECT_EQ(duration, 5'000'000);

    CComPtr<IMediaControl> control;
    CComPtr<IMediaEventEx> events;
    graph->QueryInterface(IID_PPV_ARGS(&control));
    graph->QueryInterface(IID_PPV_ARGS(&events));
    ASSERT_EQ(control->Run(), S_OK);
    LONG code = 0;
    // The timeout is in milliseconds, so a stalled graph fails the test after ten seconds instead
    // of hanging it.
    ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    control->Stop();
    std::vector<BYTE> data = renderer->Data();
    // Two bytes a sample, so 8000. The RIFF header must not be part of what arrives.
    ASSERT_EQ(data.size(), pcm.size() * 2);
    EXPECT_EQ(std::memcmp(data.data(), pcm.data(), data.size()), 0);
}

TEST(FilterGraph, AFailedInsertionLeavesNoFilterBehind) {
    auto pull = Make<IBaseFilter>(new CMemoryPullSource(MakeWave(8000, 1, std::vector<int16_t>(100))));
    RendererOptions eightBitOnly;
    // The wave image holds 16-bit samples, so the parser can connect to the source but its output
    // cannot connect to this renderer. The attempt thus fails halfway, after an insertion.
    eightBitOnly.accepts = [](const CMediaType& mt) {
        WAVEFORMATEX wfx{};
        return mt.GetWaveFormat(&wfx) && wfx.wBitsPerSample == 8;
    };
    auto renderer = Own(CTestRenderer::Create(eightBitOnly));
    CComPtr<IGraphBuilder> graph = NewGraph();
    graph->AddFilter(pull, u"pull");
    graph->AddFilter(renderer, u"renderer");
    EXPECT_TRUE(FAILED(graph->Connect(static_cast<CMemoryPullSource*>(pull.get())->Output(), renderer->Input())));
    EXPECT_EQ(FilterNames(graph).size(), 2u);
    CComPtr<IPin> peer;
    // Removing the parser is not enough: the source pin must also be free again, or a later
    // connection would be refused.
    EXPECT_EQ(static_cast<CMemoryPullSource*>(pull.get())->Output()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
}

TEST(FilterGraph, ABrokenWaveStreamIsRefusedByTheParser) {
    struct Row {
        const char* name;
        std::vector<BYTE> bytes;
    } rows[] = {
        {"garbage", std::vector<BYTE>(200, 0x5A)},
        {"truncated header", std::vector<BYTE>{'R', 'I', 'F', 'F', 0, 0}},
        {"no data chunk",
         [] {
             // 36 bytes are the 12-byte RIFF header plus the 24-byte format chunk, so the cut
             // falls just before the data chunk. The alignment rows further down differ from valid
             // files in one respect each: two 16-bit channels need 4 bytes and state 1, one
             // channel needs 2 and states 6. In the last row 32767 channels x 2 bytes do make
             // 65534, so it is the byte rate that cannot be stored.
             auto w = MakeWave(8000, 1, {});
             w.resize(36);
             return w;
         }()},
        // A frame smaller than its channels' samples would have every later filter read past
        // the end of each buffer.
        {"block alignment below the channels' samples", PatchedWave(8000, 2, 1)},
        {"block alignment above the channels' samples", PatchedWave(8000, 1, 6)},
        // Bytes per second must fit the header's 32-bit field (and a buffer's size its LONG).
        {"rate times frame size beyond 32 bits", PatchedWave(1'000'000, 32767, 65534)},
    };
    for (auto& row : rows) {
        auto pull = Make<IBaseFilter>(new CMemoryPullSource(row.bytes));
        auto renderer = Own(CTestRenderer::Create());
        CComPtr<IGraphBuilder> graph = NewGraph();
        graph->AddFilter(pull, u"pull");
        graph->AddFilter(renderer, u"renderer");
        EXPECT_TRUE(FAILED(graph->Connect(static_cast<CMemoryPullSource*>(pull.get())->Output(), renderer->Input())))
            << row.name;
        // The source and the renderer remain, and no parser, even though the parser had to read
        // the stream to refuse it.
        EXPECT_EQ(FilterNames(graph).size(), 2u) << row.name;
    }
}

TEST(FilterGraph, RenderPrefersARendererAlreadyInTheGraph) {
    int defaultsMade = 0;
    // The callback counts how often it is asked, which tells a reused renderer from a newly made
    // one. It refers to a local counter, so it must not outlive this test.
    RegisterDefaultAudioRenderer(u"Default Renderer", [&](IBaseFilter** f) {
        ++defaultsMade;
        *f = CTestRenderer::Create();
        return S_OK;
    });
    {
        auto source = Own(CRampSource::Create({}));
        auto selected = Own(CTestRenderer::Create());
        CComPtr<IGraphBuilder> graph = NewGraph();
        graph->AddFilter(source, u"source");
        graph->AddFilter(selected, u"Selected Device");
        ASSERT_EQ(graph->Render(source->Output()), S_OK);
        // The renderer in the graph was free and accepted the type, so the default was not even
        // created.
        EXPECT_EQ(defaultsMade, 0);
        CComPtr<IPin> peer;
        ASSERT_EQ(source->Output()->ConnectedTo(&peer), S_OK);
        EXPECT_EQ(peer.get(), selected->Input());
        EXPECT_EQ(graph->Render(source->Output()), VFW_E_ALREADY_CONNECTED);
    }
    {
        auto source = Own(CRampSource::Create({}));
        CComPtr<IGraphBuilder> graph = NewGraph();
        graph->AddFilter(source, u"source");
        ASSERT_EQ(graph->Render(source->Output()), S_OK);
        EXPECT_EQ(defaultsMade, 1);
        std::vector<std::u16string> names = FilterNames(graph);
        ASSERT_EQ(names.size(), 2u);
        // The filter made by the callback is added under the name given at registration.
        EXPECT_EQ(names[1], u"Default Renderer");
    }
    {
        // Replaces the earlier registration. With a factory that fails and no renderer in the
        // graph, rendering fails and the source stays alone.
        RegisterDefaultAudioRenderer(u"Default Renderer", [](IBaseFilter**) { return E_FAIL; });
        auto source = Own(CRampSource::Create({}));
        CComPtr<IGraphBuilder> graph = NewGraph();
        graph->AddFilter(source, u"source");
        EXPECT_TRUE(FAILED(graph->Render(source->Output())));
        EXPECT_EQ(FilterNames(graph).size(), 1u);
    }
    // Takes the registration away, so that tests run later do not find a default renderer.
    RegisterDefaultAudioRenderer(u"Default Renderer", nullptr);
}

TEST(FilterGraph, FinalReleaseLeavesFiltersCleanForTheNextGraph) {
    // Both filters are created outside the loop and outlive each graph. The second round succeeds
    // only if the first graph left them unconnected and unowned.
    auto source = Own(CRampSource::Create({}));
    auto renderer = Own(CTestRenderer::Create());
    for (int round = 0; round < 2; ++round) {
        CComPtr<IGraphBuilder> graph = NewGraph();
        ASSERT_EQ(graph->AddFilter(source, u"source"), S_OK) << round;
        ASSERT_EQ(graph->AddFilter(renderer, u"renderer"), S_OK) << round;
        ASSERT_EQ(graph->Connect(source->Output(), renderer->Input()), S_OK) << round;
        CComPtr<IMediaControl> control;
        graph->QueryInterface(IID_PPV_ARGS(&control));
        ASSERT_EQ(control->Run(), S_OK);
        // Waits until data has really arrived, so the graph is torn down in mid-stream and not
        // before the source got going.
        ASSERT_TRUE(renderer->WaitForSamples(1));
        // This interface holds a reference to the graph too, so it has to go first for the next
        // release to be the final one.
        control.Release();
        graph.Release();  // running: the final release stops it

        FILTER_INFO info{};
        renderer->QueryFilterInfo(&info);
        // The filter must forget its graph, since the pointer would otherwise refer to a destroyed
        // object.
        EXPECT_EQ(info.pGraph, nullptr) << round;
        CComPtr<IPin> peer;
        EXPECT_EQ(renderer->Input()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED) << round;
        FILTER_STATE state;
        renderer->GetState(0, &state);
        EXPECT_EQ(state, State_Stopped) << round;
    }
}

TEST(FilterGraph, FilterNamesAreUniqueAndFound) {
    CComPtr<IGraphBuilder> graph = NewGraph();
    auto a = Own(CTestRenderer::Create());
    auto b = Own(CTestRenderer::Create());
    ASSERT_EQ(graph->AddFilter(a, u"Device"), S_OK);
    ASSERT_EQ(graph->AddFilter(b, u"Device"), S_OK);
    // It is the filter that is refused for being in the graph already; the name is new. The
    // duplicate name above was accepted and altered instead.
    EXPECT_EQ(graph->AddFilter(a, u"again"), E_INVALIDARG);
    std::vector<std::u16string> names = FilterNames(graph);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(names[0], names[1]);
    CComPtr<IBaseFilter> found;
    ASSERT_EQ(graph->FindFilterByName(u"Device", &found), S_OK);
    // The first filter keeps the plain name, so the second is the one renamed. The cast compares
    // pointers to the same interface.
    EXPECT_EQ(found.get(), static_cast<IBaseFilter*>(a.get()));
    // Empties the pointer before its address is passed out again.
    found.Release();
    EXPECT_EQ(graph->FindFilterByName(u"Nothing", &found), VFW_E_NOT_FOUND);
    ASSERT_EQ(graph->RemoveFilter(a), S_OK);
    EXPECT_EQ(FilterNames(graph).size(), 1u);
}

TEST(TransformFilter, AnEmptyOutputSampleIsStillDelivered) {
    int calls = 0;
    // Calls 0, 2, 4 and so on copy the whole buffer, the odd ones set a length of 0. Both return
    // S_OK, so an empty buffer is a normal result and not a request to drop the sample.
    auto transform = Make<IBaseFilter>(new CFunctionTransform([&](IMediaSample* in, IMediaSample* out) {
        // Every other buffer yields nothing, as a time-stretcher still collecting input does.
        LONG bytes = (calls++ % 2) ? 0 : in->GetActualDataLength();
        BYTE *from = nullptr, *to = nullptr;
        in->GetPointer(&from);
        out->GetPointer(&to);
        std::memcpy(to, from, static_cast<size_t>(bytes));
        out->SetActualDataLength(bytes);
        return S_OK;
    }));
    RampOptions ramp;
    ramp.totalFrames = 8000;  // ten buffers
    auto source = Own(CRampSource::Create(ramp));
    auto renderer = Own(CTestRenderer::Create());
    CComPtr<IGraphBuilder> graph = NewGraph();
    graph->AddFilter(source, u"source");
    graph->AddFilter(transform, u"transform");
    graph->AddFilter(renderer, u"renderer");
    ASSERT_EQ(graph->Connect(source->Output(), PinOf(transform, PINDIR_INPUT)), S_OK);
    ASSERT_EQ(graph->Connect(PinOf(transform, PINDIR_OUTPUT), renderer->Input()), S_OK);
    CComPtr<IMediaControl> control;
    CComPtr<IMediaEventEx> events;
    graph->QueryInterface(IID_PPV_ARGS(&control));
    graph->QueryInterface(IID_PPV_ARGS(&events));
    control->Run();
    LONG code = 0;
    ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
    control->Stop();
    auto samples = renderer->Samples();
    // All ten arrive, the five empty ones included. If those were skipped, the count would be 5.
    ASSERT_EQ(samples.size(), 10u);
    for (size_t i = 0; i < samples.size(); ++i) {
        // A full buffer is 800 frames of 2 bytes, 1600 in all.
        EXPECT_EQ(samples[i].bytes, i % 2 ? 0 : 1600) << "sample " << i;
        // The output carries the input's times (copied before Transform).
        EXPECT_TRUE(samples[i].hasTime) << "sample " << i;
        // Sample 3 starts at frame 2400, which is 0.3 s at 8000 frames per second. An empty sample
        // keeps its place in time, so the full ones after it are not moved forward.
        EXPECT_EQ(samples[i].start, FramesToTime(static_cast<LONGLONG>(i) * 800, 8000)) << "sample " << i;
    }
}

TEST(InfTee, EveryConnectedOutputGetsEverySampleAndInPlaceWorkCopiesSharedBuffers) {
    auto source = Own(CRampSource::Create({}));
    CComPtr<IBaseFilter> tee;
    ASSERT_EQ(CoCreateInstance(CLSID_InfTee, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&tee)), S_OK);
    // The branch that changes its data hangs on the same tee as one that must not see the change.
    auto negate = new CNegateInPlace;
    auto negateFilter = Make<IBaseFilter>(negate);
    auto plain = Own(CTestRenderer::Create());
    auto negated = Own(CTestRenderer::Create());
    CComPtr<IGraphBuilder> graph = NewGraph();
    graph->AddFilter(source, u"source");
    graph->AddFilter(tee, u"Infinite Pin Tee Filter");
    graph->AddFilter(negateFilter, u"negate");
    graph->AddFilter(plain, u"plain");
    graph->AddFilter(negated, u"negated");

    // An output offers nothing and refuses to connect before the input is connected.
    CComPtr<IPin> first = PinOf(tee, PINDIR_OUTPUT, 0);
    ASSERT_TRUE(first);
    // Before any connection the tee shows a single output, so an index of 1 finds nothing.
    EXPECT_FALSE(PinOf(tee, PINDIR_OUTPUT, 1));
    EXPECT_TRUE(FAILED(graph->ConnectDirect(first, plain->Input(), nullptr)));

    // The input has to come first, since the outputs take their type from it.
    ASSERT_EQ(graph->Connect(source->Output(), PinOf(tee, PINDIR_INPUT)), S_OK);
    ASSERT_EQ(graph->Connect(first, PinOf(negateFilter, PINDIR_INPUT)), S_OK);
    ASSERT_EQ(graph->Connect(PinOf(negateFilter, PINDIR_OUTPUT), negated->Input()), S_OK);
    CComPtr<IPin> second = PinOf(tee, PINDIR_OUTPUT, 1);
    ASSERT_TRUE(second) << "the tee grows an output once one connects";
    ASSERT_EQ(graph->Connect(second, plain->Input()), S_OK);
    // With two outputs in use there is a third to connect to: one spare is kept available.
    EXPECT_TRUE(PinOf(tee, PINDIR_OUTPUT, 2));

    CComPtr<IMediaControl> control;
    CComPtr<IMediaEventEx> events;
    graph->QueryInterface(IID_PPV_ARGS(&control));
    graph->QueryInterface(IID_PPV_ARGS(&events));
    control->Run();
    LONG code = 0;
    // Completion is reported once both renderers have reached the end of the stream, so the data
    // of both branches can be compared after this.
    ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK) << "both renderers complete";
    control->Stop();

    std::vector<BYTE> a = plain->Data();
    std::vector<BYTE> b = negated->Data();
    ASSERT_EQ(a.size(), 16000u);
    ASSERT_EQ(b.size(), a.size());
    auto* pa = reinterpret_cast<const int16_t*>(a.data());
    auto* pb = reinterpret_cast<const int16_t*>(b.data());
    for (size_t i = 0; i < a.size() / 2; ++i) {
        // The ramp counts frames, so frame 5 must read 5 here and -5 in the other branch. Had the
        // in-place filter written into the shared buffer, this branch could read -5 as well.
        ASSERT_EQ(pa[i], static_cast<int16_t>(i & 0x7FFF)) << "plain branch, frame " << i;
        ASSERT_EQ(pb[i], static_cast<int16_t>(-static_cast<int16_t>(i & 0x7FFF))) << "negated branch, frame " << i;
    }
}

// The counterpart to the tee test: a single consumer owns the data it gets, so the filter may
// modify it without copying.
TEST(TransInPlaceFilter, WorksInTheUpstreamBufferWhenItMay) {
    auto source = Own(CRampSource::Create({}));
    auto negate = new CNegateInPlace;
    auto negateFilter = Make<IBaseFilter>(negate);
    auto renderer = Own(CTestRenderer::Create());
    CComPtr<IGraphBuilder> graph = NewGraph();
    graph->AddFilter(source, u"source");
    graph->AddFilter(negateFilter, u"negate");
    graph->AddFilter(renderer, u"renderer");
    ASSERT_EQ(graph->Connect(source->Output(), PinOf(negateFilter, PINDIR_INPUT)), S_OK);
    ASSERT_EQ(graph->Connect(PinOf(negateFilter, PINDIR_OUTPUT), renderer->Input()), S_OK);
    // The renderer receives the source's own allocator: no copy on the way.
    CComPtr<IMemAllocator> sourceSide, rendererSide;
    CComPtr<IMemInputPin> negIn, rendIn;
    // The allocators can be asked for only now, as they are agreed on while the pins connect.
    PinOf(negateFilter, PINDIR_INPUT)->QueryInterface(IID_PPV_ARGS(&negIn));
    renderer->Input()->QueryInterface(IID_PPV_ARGS(&rendIn));
    negIn->GetAllocator(&sourceSide);
    rendIn->GetAllocator(&rendererSide);
    // Compares identity, not properties: two allocators with equal settings would mean that
    // samples are copied between them.
    EXPECT_EQ(sourceSide.get(), rendererSide.get());

    CComPtr<IMediaControl> control;
    CComPtr<IMediaEventEx> events;
    graph->QueryInterface(IID_PPV_ARGS(&control));
    graph->QueryInterface(IID_PPV_ARGS(&events));
    control->Run();
    LONG code = 0;
    ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
    control->Stop();
    auto data = renderer->Data();
    ASSERT_EQ(data.size(), 16000u);
    // The ramp holds 100 at frame 100, so -100 shows that the filter did process the buffer it
    // passed on.
    EXPECT_EQ(reinterpret_cast<const int16_t*>(data.data())[100], -100);
}

TEST(AddSourceFilter, PicksTheSourceByExtensionAndReportsWhyNoneFits) {
    // Static, because the registration is not withdrawn and its callback may be called after this
    // test. Reset on the next line for repeated runs in one process.
    static int created;
    created = 0;
    RegisterSourceFilter(u"ramp", {u"ramp"}, [](LPCOLESTR path, IBaseFilter** f) {
        // A code that the graph would hardly produce for a path, so seeing it come back proves
        // that the callback's own error is passed on. It returns before counting.
        if (std::u16string_view(path).find(u"broken") != std::u16string_view::npos) return E_OUTOFMEMORY;
        ++created;
        *f = CRampSource::Create({});
        return S_OK;
    });
    // Registered without an extension and always declining, so a file that nobody claims still has
    // one source to ask.
    RegisterSourceFilter(u"nothing", {}, [](LPCOLESTR, IBaseFilter**) { return VFW_E_UNKNOWN_FILE_TYPE; });

    char existing[] = "/tmp/fg-sourceXXXXXX";
    // Creates the file and rewrites the X characters in place, which is why the path is a writable
    // array. The file has to exist to tell "unknown type" from "not found".
    int fd = mkstemp(existing);
    ASSERT_GE(fd, 0);
    ::write(fd, "not audio", 9);
    ::close(fd);
    const std::u16string existingPath = Utf8ToUtf16(existing);

    CComPtr<IGraphBuilder> graph = NewGraph();
    struct Row {
        const char* name;
        std::u16string path;
        HRESULT expected;
    } rows[] = {
        {"registered extension, any case", u"/nowhere/track.RAMP", S_OK},
        {"its own failure", u"/nowhere/broken.ramp", E_OUTOFMEMORY},
        {"missing file", u"/nowhere/track.mp3", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {"a file nobody plays", existingPath, VFW_E_UNKNOWN_FILE_TYPE},
        {"empty path", u"", E_INVALIDARG},
    };
    for (const Row& row : rows) {
        CComPtr<IBaseFilter> source;
        // The path doubles as the filter name, which is what the name check after the loop relies
        // on.
        EXPECT_EQ(graph->AddSourceFilter(row.path.c_str(), row.path.c_str(), &source), row.expected) << row.name;
        // A source must come back exactly when the call succeeds, so failures leave the pointer
        // null.
        EXPECT_EQ(static_cast<bool>(source), SUCCEEDED(row.expected)) << row.name;
    }
    EXPECT_EQ(created, 1);
    // Of the five rows just the first adds a filter; the failed ones leave nothing in the graph.
    EXPECT_EQ(FilterNames(graph), std::vector<std::u16string>{u"/nowhere/track.RAMP"});
    EXPECT_EQ(graph->AddSourceFilter(nullptr, nullptr, nullptr), E_POINTER);
    std::remove(existing);
}

TEST(SystemDeviceEnum, ListsTheRegisteredDevicesAndBindsTheirRenderers) {
    CComPtr<ICreateDevEnum> devices;
    ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&devices)), S_OK);

    RegisterAudioRendererDevices([] { return std::vector<AudioRendererDevice>{}; });
    CComPtr<IEnumMoniker> monikers;
    // An empty category answers S_FALSE, which SUCCEEDED accepts, together with a null enumerator.
    // Callers therefore have to compare with S_OK before using it.
    EXPECT_EQ(devices->CreateClassEnumerator(CLSID_AudioRendererCategory, &monikers, 0), S_FALSE);
    EXPECT_FALSE(monikers);

    static int bound;
    bound = 0;
    RegisterAudioRendererDevices([] {
        return std::vector<AudioRendererDevice>{{u"Speakers",
                                                 [](IBaseFilter** f) {
                                                     ++bound;
                                                     *f = CTestRenderer::Create();
                                                     return S_OK;
                                                 }},
                                                {u"Headphones", [](IBaseFilter**) { return E_FAIL; }}};
    });
    // The devices are registered at this point, so S_FALSE is due to the category asked for.
    EXPECT_EQ(devices->CreateClassEnumerator(MEDIATYPE_Audio, &monikers, 0), S_FALSE);
    ASSERT_EQ(devices->CreateClassEnumerator(CLSID_AudioRendererCategory, &monikers, 0), S_OK);
    std::vector<std::u16string> names;
    std::vector<CComPtr<IMoniker>> found;
    for (;;) {
        IMoniker* m = nullptr;
        if (monikers->Next(1, &m, nullptr) != S_OK) break;
        CComPtr<IMoniker> moniker;
        // Next returns a counted reference, so Attach takes it over without adding another.
        moniker.Attach(m);
        CComPtr<IPropertyBag> bag;
        ASSERT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag)), S_OK);
        VARIANT name;
        VariantInit(&name);
        // The type set on entry tells the property bag which type the caller wants back.
        name.vt = VT_BSTR;
        ASSERT_EQ(bag->Read(u"FriendlyName", &name, nullptr), S_OK);
        names.emplace_back(name.bstrVal);
        // The name has been copied into the vector, so the string can be freed here, once per
        // device.
        VariantClear(&name);
        found.push_back(moniker);
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Speakers", u"Headphones"}));
    CComPtr<IBaseFilter> speakers;
    EXPECT_EQ(found[0]->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&speakers)), S_OK);
    EXPECT_TRUE(speakers);
    // A count of 1 after listing both devices and binding one shows that enumerating and reading
    // names creates no filter.
    EXPECT_EQ(bound, 1);
    CComPtr<IBaseFilter> headphones;
    // The device's own error code reaches the caller unchanged. A device that cannot be opened is
    // still listed.
    EXPECT_EQ(found[1]->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&headphones)), E_FAIL);
    RegisterAudioRendererDevices(nullptr);
}
