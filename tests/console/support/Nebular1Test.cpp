/*
 * Checks the mixer functions without sound hardware by installing a factory that hands out a fake
 * driver. The fixture and the driver share one device record: tests set its switches and levels to
 * steer the driver, then read back the writes and the call count. Many tests concern refusals,
 * where an unchanged call count shows that the request was turned down before it reached the
 * driver.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "console/support/Nebular1.h"
#include "platform/mixer/MixerDriver.h"

namespace {

// What the fake mixer device holds and what was done to it.
struct FakeDevice {
    // The defaults describe a working device, so a test changes just the switch it is about.
    bool opens = true;
    bool hasSpeakers = true;
    bool failRead = false;
    bool failWrite = false;
    SpeakerLevels levels{40000, 40000};
    // Holds successful writes in order; a refused or failed write adds nothing.
    std::vector<SpeakerLevels> writes;
    // Counts drivers handed out, so a failed open leaves it at 0.
    int opened = 0;
    int calls = 0;
};

// Each method counts its call before it looks at the failure switches, so a call that fails still
// shows in the count.
class FakeDriver final : public IMixerDriver {
  public:
    explicit FakeDriver(std::shared_ptr<FakeDevice> device) : m_device(std::move(device)) {}
    bool HasSpeakers() override {
        ++m_device->calls;
        return m_device->hasSpeakers;
    }
    std::optional<SpeakerLevels> ReadSpeakers() override {
        ++m_device->calls;
        if (m_device->failRead) return std::nullopt;
        return m_device->levels;
    }
    bool WriteSpeakers(const SpeakerLevels& levels) override {
        ++m_device->calls;
        if (m_device->failWrite) return false;
        m_device->writes.push_back(levels);
        // Storing the levels lets a later read return what was last written.
        m_device->levels = levels;
        return true;
    }

  private:
    std::shared_ptr<FakeDevice> m_device;
};

class Nebular1Test : public ::testing::Test {
  protected:
    void SetUp() override {
        // The lambda holds its own reference to the device and looks at its switches when a mixer
        // is opened, so a test can still change them after SetUp.
        m_previous = SetMixerDriverFactory([device = m_device](UINT) -> std::unique_ptr<IMixerDriver> {
            if (!device->opens) return nullptr;
            ++device->opened;
            return std::make_unique<FakeDriver>(device);
        });
    }
    void TearDown() override {
        // The mixer is closed while the fake factory is still installed, then the previous factory
        // goes back so that later tests don't get this one.
        if (m_mixer) mixerClose(m_mixer);
        SetMixerDriverFactory(std::move(m_previous));
    }

    // Opens mixer 0 as the console does and finds the speakers' volume control.
    bool OpenAndFind() {
        if (mixerOpen(&m_mixer, 0) != MMSYSERR_NOERROR) return false;
        return FindMixerVolumeControl(m_mixer, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_VOLUME,
                                      m_control);
    }

    std::shared_ptr<FakeDevice> m_device = std::make_shared<FakeDevice>();
    MixerDriverFactory m_previous;
    HMIXER m_mixer = nullptr;
    MIXERCONTROL m_control;
};

// Fills a record with recognisable values, so that a function that should leave it alone can be
// caught changing it.
MIXERCONTROL Marked() {
    MIXERCONTROL control;
    control.cbStruct = 7;
    control.dwControlID = 77;
    control.dwControlType = 0x1234;
    control.cMultipleItems = 3;
    control.dwMinimum = 5;
    control.dwMaximum = 9;
    return control;
}

bool SameBytes(const MIXERCONTROL& a, const MIXERCONTROL& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(Nebular1Test, FindFillsTheRecordWithTheSpeakersVolume) {
    ASSERT_TRUE(OpenAndFind());
    EXPECT_EQ(m_control.cbStruct, sizeof(MIXERCONTROL));
    EXPECT_NE(m_control.dwControlID, 0u);
    EXPECT_EQ(m_control.dwControlType, MIXERCONTROL_CONTROLTYPE_VOLUME);
    EXPECT_EQ(m_control.dwMinimum, 0u);
    EXPECT_EQ(m_control.dwMaximum, 65535u);
}

// A failure to find the line leaves the record untouched, but once the line is found, a missing
// control still leaves cbStruct set: Marked()'s 7 becomes sizeof(MIXERCONTROL).
TEST_F(Nebular1Test, FindWithoutTheLineOrControlLeavesTheRecord) {
    ASSERT_EQ(mixerOpen(&m_mixer, 0), MMSYSERR_NOERROR);
    struct Row {
        const char* name;
        bool hasSpeakers;
        DWORD componentType;
        DWORD controlType;
        bool onlySizeSet;
    } rows[] = {
        {"no speakers line", false, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_VOLUME, false},
        {"another line type", true, 5, MIXERCONTROL_CONTROLTYPE_VOLUME, false},
        {"no such control", true, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, 0x20010002, true},
    };
    for (const Row& row : rows) {
        // Changed after the mixer was opened, so the find has to ask the driver again rather than
        // rely on what held at open.
        m_device->hasSpeakers = row.hasSpeakers;
        MIXERCONTROL control = Marked();
        EXPECT_FALSE(FindMixerVolumeControl(m_mixer, row.componentType, row.controlType, control)) << row.name;
        MIXERCONTROL expected = Marked();
        if (row.onlySizeSet) expected.cbStruct = sizeof(MIXERCONTROL);
        EXPECT_TRUE(SameBytes(control, expected)) << row.name;
    }
}

TEST_F(Nebular1Test, WriteSendsLeftThenRight) {
    ASSERT_TRUE(OpenAndFind());
    EXPECT_TRUE(WriteMixerStereoLevels(m_mixer, m_control, 65535, 0));
    ASSERT_EQ(m_device->writes.size(), 1u);
    EXPECT_EQ(m_device->writes[0], (SpeakerLevels{65535, 0}));

    m_device->failWrite = true;
    EXPECT_FALSE(WriteMixerStereoLevels(m_mixer, m_control, 100, 200));
    // Still 1: the failed write reports false and leaves no record.
    EXPECT_EQ(m_device->writes.size(), 1u);
}

// A level of 0 is a valid reading, so failure needs a value outside the range, -1. The failing row
// keeps levels of 1000 to show that they are not returned.
TEST_F(Nebular1Test, ReadGivesTheLouderChannelOrMinusOne) {
    ASSERT_TRUE(OpenAndFind());
    struct Row {
        const char* name;
        SpeakerLevels levels;
        bool failRead;
        LONG expected;
    } rows[] = {
        {"at the minimum", {0, 0}, false, 0},         {"at the maximum", {65535, 65535}, false, 65535},
        {"left louder", {50000, 1000}, false, 50000}, {"right louder", {1000, 30000}, false, 30000},
        {"read failure", {1000, 1000}, true, -1},
    };
    for (const Row& row : rows) {
        m_device->levels = row.levels;
        m_device->failRead = row.failRead;
        EXPECT_EQ(ReadMixerControlValue(m_mixer, m_control), row.expected) << row.name;
    }
}

TEST_F(Nebular1Test, LevelsOutsideTheRangeAreRefused) {
    ASSERT_TRUE(OpenAndFind());
    // Cut to 16 bits, several of these would look valid: 65536 becomes 0, -1 becomes 65535 and
    // -65535 becomes 1. One bad channel is enough to refuse the pair, whichever side it is on.
    const LONG rows[][2] = {{-1, 0}, {0, -1}, {65536, 0}, {0, 65536}, {-65535, 65535}, {0x7FFFFFFF, 0}};
    for (const auto& row : rows) {
        EXPECT_FALSE(WriteMixerStereoLevels(m_mixer, m_control, row[0], row[1])) << row[0] << ", " << row[1];
    }
    EXPECT_TRUE(m_device->writes.empty());
}

TEST_F(Nebular1Test, AnUnfilledRecordReachesNoMixer) {
    ASSERT_EQ(mixerOpen(&m_mixer, 0), MMSYSERR_NOERROR);
    m_device->hasSpeakers = false;
    MIXERCONTROL control;
    ASSERT_FALSE(FindMixerVolumeControl(m_mixer, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_VOLUME,
                                        control));
    // Taken after the find, which may itself call the driver, so the comparison below covers just
    // the writes and the read.
    int callsAfterFind = m_device->calls;
    // The console keeps writing after a failed find: the sliders' 0 would become 0/0.
    EXPECT_FALSE(WriteMixerStereoLevels(m_mixer, control, 0, 0));
    // A zeroed record is refused as well, even though 0/0 are valid levels.
    EXPECT_FALSE(WriteMixerStereoLevels(m_mixer, MIXERCONTROL{}, 0, 0));
    EXPECT_EQ(ReadMixerControlValue(m_mixer, control), -1);
    EXPECT_EQ(m_device->calls, callsAfterFind);
    EXPECT_TRUE(m_device->writes.empty());
}

TEST_F(Nebular1Test, AFailedOpenRefusesEveryCall) {
    m_device->opens = false;
    EXPECT_NE(mixerOpen(&m_mixer, 0), MMSYSERR_NOERROR);
    // The handle stays null, so TearDown has nothing to close and the calls below run with a null
    // mixer.
    EXPECT_EQ(m_mixer, nullptr);
    MIXERCONTROL control = Marked();
    EXPECT_FALSE(FindMixerVolumeControl(m_mixer, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_VOLUME,
                                        control));
    EXPECT_TRUE(SameBytes(control, Marked()));
    EXPECT_FALSE(WriteMixerStereoLevels(m_mixer, control, 65535, 65535));
    EXPECT_EQ(ReadMixerControlValue(m_mixer, control), -1);
    EXPECT_EQ(m_device->opened, 0);
    EXPECT_EQ(m_device->calls, 0);
}

TEST_F(Nebular1Test, AFilledRecordOnAClosedHandleIsRefused) {
    ASSERT_TRUE(OpenAndFind());
    ASSERT_EQ(mixerClose(m_mixer), MMSYSERR_NOERROR);
    // The stale value is kept in a local and the member cleared, otherwise TearDown would close
    // the same handle twice.
    HMIXER closed = m_mixer;
    m_mixer = nullptr;
    int calls = m_device->calls;
    // The record came from a successful find and the levels are in range, so the closed handle is
    // the reason for the refusal.
    EXPECT_FALSE(WriteMixerStereoLevels(closed, m_control, 1000, 1000));
    EXPECT_EQ(ReadMixerControlValue(closed, m_control), -1);
    EXPECT_EQ(m_device->calls, calls);
}

}  // namespace
