/*
 * Runs a table of small graph scenarios and checks that the count from ComObjectCount is the same
 * after each as before it. Each scenario is a lambda whose local smart pointers let go when it
 * returns, so whatever is still counted afterwards is held by something else. The rows vary the
 * state in which the graph is dropped: connected, running, paused, stopped or after a refused
 * connection.
 */
#include <gtest/gtest.h>

#include <functional>

#include "GraphTestSupport.h"
#include "platform/com/Unknown.h"

namespace {

RendererOptions ClockRenderer() {
    RendererOptions options;
    options.offersClock = true;
    return options;
}

// An ASSERT that fails here returns from this helper only, and the calling row carries on.
// Reaching the end of the stream doesn't stop the graph, hence the explicit Stop.
void RunToCompletion(Chain& chain) {
    ASSERT_EQ(chain.control->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(chain.events->WaitForCompletion(10000, &code), S_OK);
    ASSERT_EQ(chain.control->Stop(), S_OK);
}

}  // namespace

// Every object a graph's life creates (the graph, its filters and their pins, allocators,
// samples, enumerators) is gone once the last reference to each is released: a leak here
// would repeat on every graph the engine builds.
TEST(GraphLifetime, NothingOutlivesTheLastRelease) {
    struct Row {
        const char* name;
        // The lambdas return void because ASSERT needs that. A failed ASSERT leaves just its own
        // row, and the loop goes on to the next.
        std::function<void()> life;
    } rows[] = {
        {"connected, never streamed", [] { Chain chain({}, {}); }},
        {"played out on the renderer's clock",
         [] {
             Chain chain({}, ClockRenderer());
             RunToCompletion(chain);
         }},
        {"released while running on the renderer's clock",
         [] {
             RampOptions endless;
             endless.totalFrames = -1;
             Chain chain(endless, ClockRenderer());
             // There is no Stop in this row: the Chain is destroyed with the source still
             // producing, so teardown has to end the streaming by itself.
             ASSERT_EQ(chain.control->Run(), S_OK);
             ASSERT_TRUE(chain.renderer->WaitForSamples(1));
         }},
        {"clock renderer removed after a run",
         [] {
             Chain chain({}, ClockRenderer());
             RunToCompletion(chain);
             // The chain keeps its own reference, so the renderer outlives its removal from the
             // graph until the row ends. The count balances only if the graph lets go of the
             // renderer as its clock too.
             ASSERT_EQ(chain.graph->RemoveFilter(chain.renderer), S_OK);
         }},
        {"clock handed to the graph, then released paused",
         [] {
             Chain chain({}, ClockRenderer());
             // The graph now refers to one of its own filters as the clock, a possible reference
             // cycle. The cast picks the IReferenceClock base explicitly.
             ASSERT_EQ(chain.filter->SetSyncSource(static_cast<IReferenceClock*>(chain.renderer.get())), S_OK);
             ASSERT_EQ(chain.control->Pause(), S_OK);
         }},
        {"through a transform, seeking while running",
         [] {
             CComPtr<IBaseFilter> middle(new CHalfSpanFilter);
             RampOptions endless;
             endless.totalFrames = -1;
             endless.knowsDuration = false;
             Chain chain(endless, ClockRenderer(), middle);
             ASSERT_EQ(chain.control->Run(), S_OK);
             ASSERT_TRUE(chain.renderer->WaitForSamples(1));
             // 4000 frames at 8000 per second is half a second, or 5,000,000 units of 100 ns.
             EXPECT_EQ(chain.Seek(FramesToTime(4000, 8000)), S_OK);
             ASSERT_EQ(chain.control->Stop(), S_OK);
         }},
        {"rendered through the default renderer",
         [] {
             RegisterDefaultAudioRenderer(u"Default Renderer", [](IBaseFilter** f) {
                 *f = CTestRenderer::Create(ClockRenderer());
                 return S_OK;
             });
             CComPtr<CRampSource> source;
             source.Attach(CRampSource::Create({}));
             CComPtr<IGraphBuilder> graph = NewGraph();
             ASSERT_EQ(graph->AddFilter(source, u"source"), S_OK);
             ASSERT_EQ(graph->Render(source->Output()), S_OK);
             CComPtr<IMediaControl> control;
             graph->QueryInterface(IID_PPV_ARGS(&control));
             ASSERT_EQ(control->Run(), S_OK);
             // The registration isn't tied to an object of this row, so it is replaced here and
             // later graphs don't pick up this factory.
             RegisterDefaultAudioRenderer(u"Default Renderer", nullptr);
         }},
        {"default renderer refusing the stream",
         [] {
             RegisterDefaultAudioRenderer(u"Default Renderer", [](IBaseFilter** f) {
                 RendererOptions refusing = ClockRenderer();
                 // Refuses each type offered, so Render fails after a renderer has already been
                 // created; that renderer must be released as well.
                 refusing.accepts = [](const CMediaType&) { return false; };
                 *f = CTestRenderer::Create(refusing);
                 return S_OK;
             });
             CComPtr<CRampSource> source;
             source.Attach(CRampSource::Create({}));
             CComPtr<IGraphBuilder> graph = NewGraph();
             ASSERT_EQ(graph->AddFilter(source, u"source"), S_OK);
             EXPECT_TRUE(FAILED(graph->Render(source->Output())));
             RegisterDefaultAudioRenderer(u"Default Renderer", nullptr);
         }},
        {"connected through the wave parser and played",
         [] {
             // 4000 mono samples at 8000 per second make half a second of sound.
             CComPtr<IBaseFilter> pull(new CMemoryPullSource(MakeWave(8000, 1, std::vector<int16_t>(4000, 3))));
             CComPtr<CTestRenderer> renderer;
             renderer.Attach(CTestRenderer::Create(ClockRenderer()));
             CComPtr<IGraphBuilder> graph = NewGraph();
             graph->AddFilter(pull, u"pull");
             graph->AddFilter(renderer, u"renderer");
             // The source pin offers a wave byte stream while the renderer takes 16-bit PCM, so
             // the two can't connect directly and Connect has to put a parser between them.
             ASSERT_EQ(graph->Connect(static_cast<CMemoryPullSource*>(pull.get())->Output(), renderer->Input()), S_OK);
             CComPtr<IMediaControl> control;
             CComPtr<IMediaEventEx> events;
             graph->QueryInterface(IID_PPV_ARGS(&control));
             graph->QueryInterface(IID_PPV_ARGS(&events));
             ASSERT_EQ(control->Run(), S_OK);
             LONG code = 0;
             EXPECT_EQ(events->WaitForCompletion(10000, &code), S_OK);
         }},
        {"a broken stream refused through the wave parser",
         [] {
             // 200 equal bytes hold no RIFF header, yet the pin still announces them as a wave
             // stream, so the refusal comes only when the content is read.
             CComPtr<IBaseFilter> pull(new CMemoryPullSource(std::vector<BYTE>(200, 0x5A)));
             CComPtr<CTestRenderer> renderer;
             renderer.Attach(CTestRenderer::Create());
             CComPtr<IGraphBuilder> graph = NewGraph();
             graph->AddFilter(pull, u"pull");
             graph->AddFilter(renderer, u"renderer");
             EXPECT_TRUE(
                 FAILED(graph->Connect(static_cast<CMemoryPullSource*>(pull.get())->Output(), renderer->Input())));
         }},
        {"enumerators and their clones",
         [] {
             Chain chain({}, {});
             CComPtr<IEnumFilters> filters;
             ASSERT_EQ(chain.graph->EnumFilters(&filters), S_OK);
             CComPtr<IEnumFilters> copy;
             ASSERT_EQ(filters->Clone(&copy), S_OK);
             // Next hands over a reference in this raw pointer, which the Release below gives back
             // once the pin enumerator exists.
             IBaseFilter* f = nullptr;
             ASSERT_EQ(copy->Next(1, &f, nullptr), S_OK);
             CComPtr<IEnumPins> pins;
             ASSERT_EQ(f->EnumPins(&pins), S_OK);
             f->Release();
             CComPtr<IEnumPins> pinsCopy;
             ASSERT_EQ(pins->Clone(&pinsCopy), S_OK);
         }},
    };
    for (const Row& row : rows) {
        // Taken afresh for each row, so a leak in one isn't charged to the next, and objects alive
        // before the row don't matter.
        const LONG before = ComObjectCount();
        row.life();
        EXPECT_EQ(ComObjectCount(), before) << row.name;
    }
}
