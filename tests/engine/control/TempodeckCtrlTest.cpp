/*
 * Drives the control through IDispatch as a script host would, then checks the result from the
 * inside and the outside. The fixture makes a control, `m_d` carries the late-bound calls, and
 * `m_control` reaches what automation does not show, such as the engine and the modified flag.
 * Many tests set properties, call SetupGraph and then look up the built graph in the running
 * object table. Tests that need a fresh control for each row call Make and TearDown themselves
 * inside the loop.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "DispatchHelpers.h"
#include "EngineTestSupport.h"
#include "engine/control/TempodeckCtrl.h"
#include "engine/control/TempodeckIds.h"
#include "engine/filters/SoundTouchFilter.h"
#include "engine/graph/PlaybackGraph.h"
#include "platform/base/Debug.h"
#include "platform/olectl/Dialog.h"

namespace D = TempodeckDispid;

namespace {

class TempodeckCtrlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoInitialize(nullptr);
        RegisterTestFilters();
    }

    // A control made as the factory makes it; `m_control` is the object behind `m_d`.
    void Make() {
        m_control = new CTempodeckCtrl;
        // A temporary reference keeps the object alive during the query. Once it is dropped, the
        // reference in `m_d` holds the control, and `m_control` is a borrowed pointer that is
        // valid only as long as that one.
        m_control->NonDelegatingAddRef();
        m_control->NonDelegatingQueryInterface(IID_PPV_ARGS(&m_d));
        m_control->NonDelegatingRelease();
    }
    // Loops call this by hand and the framework calls it once more at the end; releasing an empty
    // pointer does nothing. `m_control` is not cleared, so it must not be used again before the
    // next Make.
    void TearDown() override { m_d.Release(); }

    // The build's own result travels as the return value, not as the HRESULT of the Invoke: 0 is
    // success, and a failure is an HRESULT read as a LONG.
    LONG SetupGraph() { return Call(m_d, D::SetupGraph).value.v.lVal; }

    CTempodeckCtrl* m_control = nullptr;
    CComPtr<IDispatch> m_d;
};

// The ratio of the processor's nominal input to output sequence: its tempo.
double TempoOf(ISoundTouchControl* filter) {
    int in = 0, out = 0;
    filter->GetSetting(SETTING_NOMINAL_INPUT_SEQUENCE, &in);
    filter->GetSetting(SETTING_NOMINAL_OUTPUT_SEQUENCE, &out);
    // An input of 100 against an output of 80 gives 1.25. If the settings could not be read, the
    // answer is 0.0, which fails the callers' comparisons instead of dividing by zero.
    return out ? static_cast<double>(in) / out : 0.0;
}

// Finds the filter the way another program could, through the published graph and the filter's
// name, so it proves what was really built. The result is empty if a step fails, so callers that
// go on to use it check it first.
CComPtr<ISoundTouchControl> SoundTouchInRot() {
    CComPtr<IGraphBuilder> graph = GraphFromRot();
    CComPtr<IBaseFilter> filter;
    CComPtr<ISoundTouchControl> control;
    if (graph && SUCCEEDED(graph->FindFilterByName(u"Sound Touch Filter", &filter)))
        filter->QueryInterface(IID_PPV_ARGS(&control));
    return control;
}

TEST_F(TempodeckCtrlTest, SettingsShowWhatTheProcessorUsesAfterEveryBuild) {
    struct Row {
        DISPID id;
        Var put;
        LONG expect;  // -1: a valid filter length other than the one put
    };
    // Lengths 12, 0, 6 and -8 are not positive multiples of 8, so after the build the property
    // must show the length the processor chose instead. The test does not fix which one: for 12,
    // both 8 and 16 would pass.
    const Row rows[] = {
        {D::SequenceMSLength, Var::Long(50), 50},      {D::SeekwindowMSLength, Var::Long(20), 20},
        {D::OverlapMSLength, Var::Long(10), 10},       {D::AntiAliasFilter, Var::Bool(VARIANT_FALSE), 0},
        {D::AntiAliasFilterLength, Var::Long(64), 64}, {D::AntiAliasFilterLength, Var::Long(12), -1},
        {D::AntiAliasFilterLength, Var::Long(0), -1},  {D::AntiAliasFilterLength, Var::Long(6), -1},
        {D::AntiAliasFilterLength, Var::Long(-8), -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("DISPID " + std::to_string(row.id) + " value " + std::to_string(row.put.v.lVal));
        // A new control for each row keeps a setting put by one row from reaching the next.
        Make();
        m_control->SetSourceFilename("settings.syn");
        ASSERT_EQ(Put(m_d, row.id, row.put).hr, S_OK);
        EXPECT_EQ(SetupGraph(), 0);
        Var value = Get(m_d, row.id).value;
        // VARIANT_TRUE is -1, so a boolean is turned into 1 or 0 before it is compared; otherwise
        // a true value would look like the -1 marker.
        LONG got = value.v.vt == VT_BOOL ? (value.v.boolVal ? 1 : 0) : value.v.lVal;
        if (row.expect >= 0) {
            EXPECT_EQ(got, row.expect);
        } else {
            EXPECT_NE(got, row.put.v.lVal);
            EXPECT_TRUE(got >= 8 && got <= 128 && got % 8 == 0) << got;
        }
        TearDown();
    }
}

TEST_F(TempodeckCtrlTest, AFailedBuildStillPushesAndReadsTheSettings) {
    SyntheticFormat eightBit;
    eightBit.bits = 8;
    SetSyntheticFormat("eight-bit.syn", eightBit);
    Make();
    Put(m_d, D::SourceFilename, Var::Text("eight-bit.syn"));
    Put(m_d, D::SequenceMSLength, Var::Long(50));
    // 12 is a length the processor replaces, so reading back something else shows that the
    // settings were read from the processor even though the build failed.
    Put(m_d, D::AntiAliasFilterLength, Var::Long(12));
    LONG result = SetupGraph();
    EXPECT_TRUE(FAILED(result));
    EXPECT_EQ(Get(m_d, D::SequenceMSLength).value.v.lVal, 50);
    EXPECT_NE(Get(m_d, D::AntiAliasFilterLength).value.v.lVal, 12);
    int sequence = 0;
    // The filter has to outlive the failed build. This must be an ASSERT, since the next call goes
    // through the pointer.
    ASSERT_NE(m_control->Engine().GetSoundTouchFilter(), nullptr);
    m_control->Engine().GetSoundTouchFilter()->GetSetting(SETTING_SEQUENCE_MS, &sequence);
    EXPECT_EQ(sequence, 50);
}

TEST_F(TempodeckCtrlTest, SettingPutsReachTheLiveFilterAtOnce) {
    Make();
    Put(m_d, D::SourceFilename, Var::Text("live.syn"));
    ASSERT_EQ(SetupGraph(), 0);
    CSoundTouchFilter* filter = m_control->Engine().GetSoundTouchFilter();
    ASSERT_NE(filter, nullptr);
    struct Row {
        DISPID id;
        int setting;
        LONG value;
    };
    // These puts come after the build and no further build follows. The value is read from the
    // filter itself, so a control that merely stored the number would fail.
    for (const Row& row :
         {Row{D::SequenceMSLength, SETTING_SEQUENCE_MS, 40}, Row{D::SeekwindowMSLength, SETTING_SEEKWINDOW_MS, 15},
          Row{D::OverlapMSLength, SETTING_OVERLAP_MS, 8},
          Row{D::AntiAliasFilterLength, SETTING_AA_FILTER_LENGTH, 96}}) {
        SCOPED_TRACE(row.id);
        Put(m_d, row.id, Var::Long(row.value));
        int value = 0;
        filter->GetSetting(row.setting, &value);
        EXPECT_EQ(value, row.value);
    }
}

TEST_F(TempodeckCtrlTest, TempoActsOnTheCurrentGraphOnly) {
    Make();
    Put(m_d, D::SourceFilename, Var::Text("tempo.syn"));
    // There is no graph yet, so this tempo has nothing to act on and is not kept: the build below
    // still starts at 1.0.
    Call(m_d, D::SetTempoAbsolute, {Var::Float(1.25f)});
    ASSERT_EQ(SetupGraph(), 0);
    CComPtr<ISoundTouchControl> filter = SoundTouchInRot();
    ASSERT_TRUE(filter);
    // The two sequence lengths are whole numbers, so their ratio only comes close to the tempo
    // asked for; hence the tolerance.
    EXPECT_NEAR(TempoOf(filter), 1.0, 0.02);
    Call(m_d, D::SetTempoAbsolute, {Var::Float(1.25f)});
    EXPECT_NEAR(TempoOf(filter), 1.25, 0.02);
    // Back to 1.0 first, so that the 1.25 read next can come only from the relative call. That one
    // takes a change in percent: 25 gives 1 + 25/100 = 1.25.
    Call(m_d, D::SetTempoAbsolute, {Var::Float(1.0f)});
    Call(m_d, D::SetTempoRelative, {Var::Float(25.0f)});
    EXPECT_NEAR(TempoOf(filter), 1.25, 0.02);
    // A value the processor cannot take changes nothing.
    Call(m_d, D::SetTempoAbsolute, {Var::Float(0.0f)});
    EXPECT_NEAR(TempoOf(filter), 1.25, 0.02);
    // A new build starts at 1.0 again.
    ASSERT_EQ(SetupGraph(), 0);
    // Looked up again because `filter` was fetched from the earlier build.
    EXPECT_NEAR(TempoOf(SoundTouchInRot()), 1.0, 0.02);
}

TEST_F(TempodeckCtrlTest, OutputModeTakesOneToThreeOnly) {
    Make();
    Put(m_d, D::SourceFilename, Var::Text("mode.syn"));
    // The refusal comes back as the method's return value, so the HRESULT of the Invoke is not
    // what to look at. The values tried are the two just outside the range and, after the build,
    // the upper end.
    EXPECT_EQ(Call(m_d, D::SetOutputMode, {Var::Long(0)}).value.v.lVal, E_INVALIDARG);
    EXPECT_EQ(Call(m_d, D::SetOutputMode, {Var::Long(4)}).value.v.lVal, E_INVALIDARG);
    ASSERT_EQ(SetupGraph(), 0);
    std::vector<std::u16string> names = FilterNames(GraphFromRot());
    // The refused modes leave the control able to build, and the graph still ends up with the null
    // renderer.
    EXPECT_NE(std::find(names.begin(), names.end(), std::u16string(kNullRendererName)), names.end());
    EXPECT_EQ(Call(m_d, D::SetOutputMode, {Var::Long(3)}).value.v.lVal, 0);
}

TEST_F(TempodeckCtrlTest, TheSelectedDeviceIsTheNextBuildsRenderer) {
    FakeDevices devices;
    Make();
    EXPECT_EQ(Get(m_d, D::PlaybackSoundDeviceCount).value.v.lVal, 2);
    struct NameRow {
        LONG index;
        const char* name;
    };
    for (const NameRow& row :
         {NameRow{0, "Fake Device A"}, NameRow{1, "Fake Device B"}, NameRow{2, ""}, NameRow{-1, ""}}) {
        SCOPED_TRACE(row.index);
        CallResult r = Call(m_d, D::GetPlaybackSoundDeviceName, {Var::Long(row.index)});
        // An index outside 0 to 1 must still answer with a string, an empty one, and not with an
        // empty variant. AsText alone could not tell these apart.
        ASSERT_EQ(r.value.v.vt, VT_BSTR);
        EXPECT_EQ(r.value.AsText(), row.name);
    }
    Put(m_d, D::SourceFilename, Var::Text("device.syn"));
    struct Row {
        const char* name;
        bool put;
        LONG id;
        std::u16string renderer;
    };
    // The rows share one control, so their order matters: the first relies on no device having
    // been selected yet. The out-of-range row follows a valid choice, which shows that a bad id
    // falls back to the null renderer and does not keep the previous device.
    const Row rows[] = {{"default", false, 0, kNullRendererName},
                        {"first", true, 0, u"Fake Device A"},
                        {"second", true, 1, u"Fake Device B"},
                        {"out of range", true, 5, kNullRendererName},
                        {"negative", true, -1, kNullRendererName}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.put) Put(m_d, D::SelectedPlaybackSoundDeviceId, Var::Long(row.id));
        ASSERT_EQ(SetupGraph(), 0);
        CComPtr<IGraphBuilder> graph = GraphFromRot();
        EXPECT_EQ(ChainFrom(FindFilter(graph, u"device.syn")).back(), row.renderer);
        std::vector<std::u16string> names = FilterNames(graph);
        // The end of the chain shows only the connected renderer. Counting over the whole graph
        // also catches a device left over from the build before or added without being connected.
        EXPECT_EQ(std::count_if(names.begin(), names.end(),
                                [](const std::u16string& n) { return n.rfind(u"Fake Device", 0) == 0; }),
                  row.renderer == kNullRendererName ? 0 : 1);
    }
}

TEST_F(TempodeckCtrlTest, GainSurvivesABuild) {
    Make();
    Put(m_d, D::SourceFilename, Var::Text("gain.syn"));
    Put(m_d, D::Gain, Var::Float(0.5f));
    ASSERT_EQ(SetupGraph(), 0);
    EXPECT_FLOAT_EQ(Get(m_d, D::Gain).value.v.fltVal, 0.5f);
    // Nothing has been played here, so the level is 0 whatever the gain.
    EXPECT_DOUBLE_EQ(Get(m_d, D::StreamLevel).value.v.dblVal, 0.0);
    // The first build takes over a gain put before any graph existed; the second has to carry it
    // from one graph to the next. Tempo, by contrast, starts afresh.
    ASSERT_EQ(SetupGraph(), 0);
    EXPECT_FLOAT_EQ(Get(m_d, D::Gain).value.v.fltVal, 0.5f);
}

TEST_F(TempodeckCtrlTest, BothRoadsToTheSourcePathEndInTheSameState) {
    struct Row {
        const char* name;
        DISPID id;
        bool put;
        const char* path;
        LONG build;
    };
    // A null path is accepted by both roads and reads back as empty text; the error appears only
    // when the graph is built.
    const Row rows[] = {
        {"put", D::SourceFilename, true, "roads.syn", 0},
        {"method", D::SetSourceFilename, false, "roads.syn", 0},
        {"put null", D::SourceFilename, true, nullptr, E_INVALIDARG},
        {"method null", D::SetSourceFilename, false, nullptr, E_INVALIDARG},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Make();
        if (row.put) {
            ASSERT_EQ(Put(m_d, row.id, Var::Text(row.path)).hr, S_OK);
        } else {
            EXPECT_EQ(Call(m_d, row.id, {Var::Text(row.path)}).value.v.lVal, 0);
        }
        EXPECT_EQ(Get(m_d, D::SourceFilename).value.AsText(), row.path ? row.path : "");
        // This is where the roads differ: the property put marks the control modified, the method
        // does not.
        EXPECT_EQ(m_control->IsModified(), row.put);
        EXPECT_EQ(SetupGraph(), row.build);
        TearDown();
    }
}

TEST_F(TempodeckCtrlTest, EveryPutMarksTheControlModified) {
    struct Row {
        DISPID id;
        Var value;
    };
    const Row rows[] = {{D::SourceFilename, Var::Text("a")},
                        {D::DestFilename, Var::Text("b")},
                        {D::SequenceMSLength, Var::Long(60)},
                        {D::SeekwindowMSLength, Var::Long(20)},
                        {D::OverlapMSLength, Var::Long(10)},
                        {D::AntiAliasFilter, Var::Bool(VARIANT_FALSE)},
                        {D::AntiAliasFilterLength, Var::Long(16)},
                        {D::SelectedPlaybackSoundDeviceId, Var::Long(1)},
                        {D::Position, Var::Long(10)},
                        {D::Gain, Var::Float(0.3f)},
                        {D::EnableEQ, Var::Bool(VARIANT_FALSE)},
                        {D::EnableGain, Var::Bool(VARIANT_FALSE)}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        // The modified flag would stay set from the row before, so each row starts with a new
        // control and first checks that it is unmodified. No graph is built, so puts such as
        // Position must succeed without one.
        Make();
        EXPECT_FALSE(m_control->IsModified());
        ASSERT_EQ(Put(m_d, row.id, row.value).hr, S_OK);
        EXPECT_TRUE(m_control->IsModified());
        TearDown();
    }
}

TEST_F(TempodeckCtrlTest, ASwitchedOffFilterIsLeftOutOfTheNextBuild) {
    Make();
    Put(m_d, D::SourceFilename, Var::Text("switch.syn"));
    Put(m_d, D::EnableGain, Var::Bool(VARIANT_FALSE));
    // 5 is neither VARIANT_TRUE nor VARIANT_FALSE. Any nonzero value has to count as true and read
    // back as the proper VARIANT_TRUE.
    Put(m_d, D::EnableEQ, Var::Bool(5));
    EXPECT_EQ(Get(m_d, D::EnableEQ).value.v.boolVal, VARIANT_TRUE);
    ASSERT_EQ(SetupGraph(), 0);
    EXPECT_EQ(
        ChainFrom(FindFilter(GraphFromRot(), u"switch.syn")),
        (std::vector<std::u16string>{u"switch.syn", u"Sound Touch Filter", u"Graphic EQ Filter", kNullRendererName}));
    // No gain filter: the level is 0 and the kept gain answers.
    Put(m_d, D::Gain, Var::Float(0.7f));
    EXPECT_FLOAT_EQ(Get(m_d, D::Gain).value.v.fltVal, 0.7f);
    // The equalizer is still in this graph, so band 3 takes 30 and returns it. Asking for band 99
    // gives 20 and no error.
    EXPECT_EQ(Call(m_d, D::SetEQBandLevel, {Var::Long(3), Var::Long(30)}).hr, S_OK);
    EXPECT_EQ(Call(m_d, D::GetEQBandLevel, {Var::Long(3)}).value.v.lVal, 30);
    EXPECT_EQ(Call(m_d, D::GetEQBandLevel, {Var::Long(99)}).value.v.lVal, 20);
}

TEST_F(TempodeckCtrlTest, AnyTrueLoopTurnsLoopingOn) {
    Make();
    struct Row {
        Var loop;
        bool on;
    };
    // The argument may arrive as a boolean or as a number, and whatever is not zero means on. The
    // expected states alternate, so from the second row on each call has to change the state left
    // by the one before.
    for (const Row& row : {Row{Var::Bool(VARIANT_TRUE), true}, Row{Var::Bool(VARIANT_FALSE), false},
                           Row{Var::Bool(5), true}, Row{Var::Long(0), false}, Row{Var::Long(2), true}}) {
        CallResult r = Call(m_d, D::PlayLoop, {row.loop, Var::Long(1000), Var::Long(-1)});
        EXPECT_EQ(r.value.v.lVal, 0);
        EXPECT_EQ(m_control->Engine().IsLooping(), row.on);
    }
}

TEST_F(TempodeckCtrlTest, TheAboutBoxGoesToTheHostsDialogService) {
    Make();
    std::vector<std::string> texts;
    DebugOutputSink previous = SetDebugOutputSink([&](std::string_view t) { texts.emplace_back(t); });
    EXPECT_EQ(Call(m_d, D::AboutBox).hr, S_OK);
    // Put back before the assertion, because a failing ASSERT leaves the function at once and the
    // sink would go on referring to the local `texts`.
    SetDebugOutputSink(std::move(previous));
    // With no dialog service installed, the box comes out as exactly one debug text.
    ASSERT_EQ(texts.size(), 1u);

    DialogTemplate shown{};
    SetDialogService([&](const DialogTemplate& t) -> INT_PTR {
        shown = t;
        return 1;
    });
    EXPECT_EQ(Call(m_d, D::AboutBox).hr, S_OK);
    // The service writes to the local `shown`, so it is removed as soon as the call is over and
    // before any check can end the test.
    SetDialogService(nullptr);
    EXPECT_EQ(shown.caption, "About Tempodeck Control");
    EXPECT_EQ(shown.cx, 260);
    EXPECT_EQ(shown.cy, 55);
    EXPECT_EQ(shown.fontName, "MS Sans Serif");
    EXPECT_EQ(shown.fontPointSize, 8);
    // The items are indexed below, so a wrong count has to stop the test here.
    ASSERT_EQ(shown.items.size(), 3u);
    EXPECT_EQ(shown.items[0].kind, DialogItem::Kind::Icon);
    EXPECT_EQ(shown.items[1].text, "Tempodeck Control, Version 1.0");
    EXPECT_EQ(shown.items[2].kind, DialogItem::Kind::DefaultButton);
    EXPECT_EQ(shown.items[2].text, "OK");
}

// Keeps the drawing calls as text in the order they arrive, so a whole drawing can be compared as
// one list. Of the rectangles only an ellipse's width is kept; where a fill or a clip lies is not
// recorded.
class CRecordingDC : public CDC {
  public:
    void FillRect(const RECT&, COLORREF c) override { calls.push_back("fill " + std::to_string(c)); }
    void Ellipse(const RECT& r) override { calls.push_back("ellipse " + std::to_string(r.right - r.left)); }
    void IntersectClipRect(const RECT&) override { calls.push_back("clip"); }
    std::vector<std::string> calls;
};

TEST_F(TempodeckCtrlTest, DesignTimeFacts) {
    Make();
    CComPtr<IViewObject> view;
    ASSERT_EQ(m_d->QueryInterface(IID_PPV_ARGS(&view)), S_OK);
    CRecordingDC dc;
    RECTL bounds{0, 0, 40, 20};
    view->Draw(DVASPECT_CONTENT, &dc, &bounds);
    // The clip has to come first to hold the later drawing within the bounds. 16777215 is
    // 0xFFFFFF, white, and the ellipse is 40 wide, the full width of `bounds`.
    EXPECT_EQ(dc.calls, (std::vector<std::string>{"clip", "fill 16777215", "ellipse 40"}));
    EXPECT_EQ(m_control->GetMiscStatus(), 0x491u);
    EXPECT_EQ(m_control->GetControlFlags(), COleControl::clipPaintDC | COleControl::windowlessActivate);
    CLSID clsid{};
    EXPECT_EQ(m_control->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_Tempodeck);
}

}  // namespace
