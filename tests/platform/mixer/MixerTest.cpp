/*
 * Checks the mixer layer at three depths. The scaling tests call the pure conversions between
 * mixer levels (0 to 65535) and sink volumes. The fixture swaps in a fake driver through the
 * driver factory, so calls made through a mixer handle end up in a shared state the test can
 * inspect. The last test leaves the default factory in place and points it at a server socket that
 * does not exist.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/mixer/Mixer.h"
#include "platform/mixer/MixerDriver.h"
#include "platform/mixer/PulseMixerDriver.h"

namespace {

// 65536, one more than the top mixer level, so the two scales differ slightly and conversion needs
// rounding.
constexpr std::uint32_t kNormal = 0x10000;

TEST(MixerScaling, MapsLevelsLinearlyOntoTheNormalRange) {
    struct Row {
        DWORD level;
        std::uint32_t volume;
    } rows[] = {{0, 0}, {1, 1}, {32767, 32767}, {32768, 32769}, {65534, 65535}, {65535, kNormal}, {70000, kNormal}};
    // Scaling is level * 65536 / 65535, rounded to nearest: 32767 gives 32767.49998 and stays,
    // 32768 gives 32768.50001 and becomes 32769. Levels above 65535 are clamped.
    for (const Row& row : rows) EXPECT_EQ(MixerLevelToSinkVolume(row.level), row.volume) << "level " << row.level;

    struct Back {
        std::uint32_t volume;
        DWORD level;
    } back[] = {{0, 0}, {kNormal / 2, 32768}, {kNormal, 65535}, {kNormal * 3 / 2, 65535}, {0xFFFFFFFF, 65535}};
    // Going back, half the normal volume is 32768 * 65535 / 65536 = 32767.5, rounded up to 32768.
    // Amplified volumes above normal read as the top level.
    for (const Back& row : back) EXPECT_EQ(SinkVolumeToMixerLevel(row.volume), row.level) << "volume " << row.volume;
}

// Checked over the whole range, since a level that came back one off would drift each time a
// caller read it and wrote it again.
TEST(MixerScaling, EveryLevelSurvivesTheRoundTrip) {
    for (DWORD level = 0; level <= kMixerLevelMax; ++level) {
        ASSERT_EQ(SinkVolumeToMixerLevel(MixerLevelToSinkVolume(level)), level) << "level " << level;
    }
}

// Shared between test and driver, because the mixer layer owns the driver while the test still
// needs to see its writes.
struct FakeState {
    SpeakerLevels levels{1000, 2000};
    std::vector<SpeakerLevels> writes;
};

class FakeDriver final : public IMixerDriver {
  public:
    explicit FakeDriver(std::shared_ptr<FakeState> state) : m_state(std::move(state)) {}
    bool HasSpeakers() override { return true; }
    std::optional<SpeakerLevels> ReadSpeakers() override { return m_state->levels; }
    bool WriteSpeakers(const SpeakerLevels& levels) override {
        m_state->writes.push_back(levels);
        m_state->levels = levels;
        return true;
    }

  private:
    std::shared_ptr<FakeState> m_state;
};

class MixerLayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The factory has to be replaced before mixerOpen, which obtains its driver through it.
        // The previous one is kept for TearDown.
        m_previous = SetMixerDriverFactory(
            [state = m_state](UINT) { return std::unique_ptr<IMixerDriver>(std::make_unique<FakeDriver>(state)); });
        ASSERT_EQ(mixerOpen(&m_mixer, 0), MMSYSERR_NOERROR);
    }
    void TearDown() override {
        // Null when the open failed or when a test has closed the handle itself.
        if (m_mixer) mixerClose(m_mixer);
        SetMixerDriverFactory(std::move(m_previous));
    }

    std::shared_ptr<FakeState> m_state = std::make_shared<FakeState>();
    MixerDriverFactory m_previous;
    HMIXER m_mixer = nullptr;
};

TEST_F(MixerLayerTest, OnlyMixerZeroExists) {
    // Preset to a non-null value, so the check below proves that a failed open clears the handle.
    HMIXER other = reinterpret_cast<HMIXER>(1);
    EXPECT_EQ(mixerOpen(&other, 1), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(mixerOpen(nullptr, 0), MMSYSERR_INVALPARAM);
}

TEST_F(MixerLayerTest, ChannelsAreLeftThenRightAndOneIsTheLouder) {
    DWORD both[2] = {};
    ASSERT_EQ(mixerGetControlDetails(m_mixer, kSpeakersVolumeControlId, both, 2), MMSYSERR_NOERROR);
    EXPECT_EQ(both[0], 1000u);
    EXPECT_EQ(both[1], 2000u);
    DWORD one = 0;
    // One channel reads as the louder of the two, max(1000, 2000); a one-channel write goes to
    // both sides.
    ASSERT_EQ(mixerGetControlDetails(m_mixer, kSpeakersVolumeControlId, &one, 1), MMSYSERR_NOERROR);
    EXPECT_EQ(one, 2000u);

    const DWORD uniform = 300;
    ASSERT_EQ(mixerSetControlDetails(m_mixer, kSpeakersVolumeControlId, &uniform, 1), MMSYSERR_NOERROR);
    ASSERT_EQ(m_state->writes.size(), 1u);
    EXPECT_EQ(m_state->writes.back(), (SpeakerLevels{300, 300}));
}

TEST_F(MixerLayerTest, BadCallsChangeNothing) {
    const DWORD levels[2] = {10, 20};
    const DWORD tooLoud[2] = {10, 65536};
    DWORD read[2] = {};
    struct Row {
        const char* name;
        MMRESULT result;
        MMRESULT expected;
    } rows[] = {
        {"write through a null handle", mixerSetControlDetails(nullptr, kSpeakersVolumeControlId, levels, 2),
         MMSYSERR_INVALHANDLE},
        {"write through an unknown handle",
         mixerSetControlDetails(reinterpret_cast<HMIXER>(0x5EED), kSpeakersVolumeControlId, levels, 2),
         MMSYSERR_INVALHANDLE},
        {"write to control 0", mixerSetControlDetails(m_mixer, 0, levels, 2), MIXERR_INVALCONTROL},
        {"write above the range", mixerSetControlDetails(m_mixer, kSpeakersVolumeControlId, tooLoud, 2),
         MMSYSERR_INVALPARAM},
        {"write of three channels", mixerSetControlDetails(m_mixer, kSpeakersVolumeControlId, levels, 3),
         MMSYSERR_INVALPARAM},
        {"read of control 0", mixerGetControlDetails(m_mixer, 0, read, 1), MIXERR_INVALCONTROL},
        {"read into nothing", mixerGetControlDetails(m_mixer, kSpeakersVolumeControlId, nullptr, 1),
         MMSYSERR_INVALPARAM},
    };
    // The calls were already made while the array was being initialised; this loop just compares
    // their results.
    for (const Row& row : rows) EXPECT_EQ(row.result, row.expected) << row.name;
    EXPECT_TRUE(m_state->writes.empty());
    EXPECT_EQ(mixerClose(m_mixer), MMSYSERR_NOERROR);
    EXPECT_EQ(mixerClose(m_mixer), MMSYSERR_INVALHANDLE);
    // Keeps TearDown from closing the handle a third time.
    m_mixer = nullptr;
}

TEST(MixerWithoutServer, OpeningFailsAndStartsNoServer) {
    const char* previous = std::getenv("PULSE_SERVER");
    // Copied because setenv may invalidate the pointer that getenv returned.
    std::string kept = previous ? previous : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/spinvale/native", 1);
    HMIXER mixer = reinterpret_cast<HMIXER>(1);
    EXPECT_EQ(mixerOpen(&mixer, 0), MMSYSERR_NODRIVER);
    EXPECT_EQ(mixer, nullptr);
    if (previous) {
        setenv("PULSE_SERVER", kept.c_str(), 1);
    } else {
        unsetenv("PULSE_SERVER");
    }
}

}  // namespace
