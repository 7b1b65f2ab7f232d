/*
 * Drives the mixer functions against a running sound server, with the pactl command as an
 * independent witness. One test writes through the mixer and reads the sink with pactl, another
 * sets the sink with pactl and reads through the mixer, and the last keeps one mixer handle across
 * a server restart. Mixer levels end at 65535 while the sink counts 0x10000 as full, so some
 * expected numbers differ by one.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <string>

#include "console/support/Nebular1.h"
#include "tests/fixtures/TestFixtures.h"

namespace {

// Closing the pipe with pclose waits for the command to exit, so it has ended before the caller
// goes on. The exit status is dropped, and a failed start gives an empty string.
std::string Shell(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    if (!pipe) return out;
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
    return out;
}

// A channel missing from pactl's output stays at -1, which matches none of the expected volumes.
struct SinkVolume {
    long left = -1;
    long right = -1;
};

// The default sink's channel volumes as pactl reports them (0x10000 is 100 %).
SinkVolume PactlVolume() {
    std::string text = Shell(std::string("pactl get-sink-volume ") + fixtures::kSinkA);
    SinkVolume volume;
    std::smatch match;
    if (std::regex_search(text, match, std::regex("front-left: (\\d+)"))) volume.left = std::stol(match[1]);
    if (std::regex_search(text, match, std::regex("front-right: (\\d+)"))) volume.right = std::stol(match[1]);
    return volume;
}

class Nebular1PulseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fixtures::PulseServerConfigured()) GTEST_SKIP() << "needs the private sound server";
        ASSERT_EQ(mixerOpen(&m_mixer, 0), MMSYSERR_NOERROR);
        ASSERT_TRUE(FindMixerVolumeControl(m_mixer, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS,
                                           MIXERCONTROL_CONTROLTYPE_VOLUME, m_control));
    }
    void TearDown() override {
        // TearDown also runs after a skipped or failed SetUp, when the handle may still be null.
        if (!m_mixer) return;
        Shell(std::string("pactl set-sink-volume ") + fixtures::kSinkA + " 100%");
        mixerClose(m_mixer);
    }

    HMIXER m_mixer = nullptr;
    MIXERCONTROL m_control;
};

TEST_F(Nebular1PulseTest, WritesMoveTheSinksVolumeAndBalance) {
    // The sink value is the level times 65536/65535, rounded: 32768 gives just over 32768.5 and
    // becomes 32769, while 32767 gives just under 32767.5 and stays.
    struct Row {
        const char* name;
        LONG left;
        LONG right;
        long sinkLeft;
        long sinkRight;
    } rows[] = {
        {"full volume", 65535, 65535, 0x10000, 0x10000},
        {"balance to the right", 32768, 65535, 32769, 0x10000},
        {"balance to the left", 65535, 0, 0x10000, 0},
        {"silent", 0, 0, 0, 0},
        {"half", 32767, 32767, 32767, 32767},
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(WriteMixerStereoLevels(m_mixer, m_control, row.left, row.right)) << row.name;
        SinkVolume volume = PactlVolume();
        EXPECT_EQ(volume.left, row.sinkLeft) << row.name;
        EXPECT_EQ(volume.right, row.sinkRight) << row.name;
        EXPECT_EQ(ReadMixerControlValue(m_mixer, m_control), std::max(row.left, row.right)) << row.name;
    }
}

TEST_F(Nebular1PulseTest, ReadsWhatTheServerWasSetTo) {
    // Above 100% the reading stops at 65535, and unequal channels give the louder one: 80% of
    // 65535 is 52428. The 50% row falls on 32767.5, hence the tolerance of 1.
    struct Row {
        const char* pactl;
        LONG level;
    } rows[] = {{"100%", 65535}, {"50%", 32768}, {"0", 0}, {"150%", 65535}, {"30% 80%", 52428}};
    for (const Row& row : rows) {
        Shell(std::string("pactl set-sink-volume ") + fixtures::kSinkA + " " + row.pactl);
        EXPECT_NEAR(ReadMixerControlValue(m_mixer, m_control), row.level, 1) << row.pactl;
    }
}

TEST(Nebular1PulseRestart, AfterAServerRestartTheNextWriteMovesTheSinkAgain) {
    if (!fixtures::PulseServerConfigured()) GTEST_SKIP() << "needs the private sound server";
    fixtures::CPrivatePulseServer server;
    ASSERT_TRUE(server.Start());
    // pactl, run from here, reaches the same server.
    fixtures::CEnvironmentGuard address("PULSE_SERVER", server.Address().c_str());
    HMIXER mixer = nullptr;
    ASSERT_EQ(mixerOpen(&mixer, 0), MMSYSERR_NOERROR);
    MIXERCONTROL control;
    ASSERT_TRUE(
        FindMixerVolumeControl(mixer, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_VOLUME, control));
    ASSERT_TRUE(WriteMixerStereoLevels(mixer, control, 65535, 32768));
    EXPECT_EQ(PactlVolume().right, 32769);

    server.Kill();
    EXPECT_FALSE(WriteMixerStereoLevels(mixer, control, 32767, 32767)) << "no server: the write fails";

    ASSERT_TRUE(server.Restart());
    // The handle and control record from before the restart are used again, with no second open or
    // find.
    ASSERT_TRUE(WriteMixerStereoLevels(mixer, control, 65535, 0)) << "the mixer reaches the new server";
    const SinkVolume volume = PactlVolume();
    EXPECT_EQ(volume.left, 0x10000);
    EXPECT_EQ(volume.right, 0);
    EXPECT_EQ(ReadMixerControlValue(mixer, control), 65535);
    mixerClose(mixer);
}

}  // namespace
