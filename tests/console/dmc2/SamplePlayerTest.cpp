/*
 * Runs SamplePlayer without a sound device: the tests take the device's part by calling Render and
 * checking the interleaved stereo samples it mixes. The usual order is Load, Play, one Render
 * whose period stays silent while the mixer picks up the start, then Render for the sound itself.
 * Busy spans the time from Play to the last mixed frame. Long samples are decoded ahead on another
 * thread, so loops that play whole files pause briefly between periods.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "TestSounds.h"
#include "console/dmc2/SamplePlayer.h"
#include "tests/fixtures/TestFixtures.h"

namespace {

constexpr DWORD kRate = 44100;
// Frames in one Render call: 441 at 44100 Hz is 10 ms.
constexpr size_t kPeriod = 441;

class SamplePlayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dir = fixtures::MakeTempDir();
        ASSERT_FALSE(m_dir.empty());
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // A WAV file of `frames` frames at `rate`, every sample `value`.
    std::string Wav(const std::string& name, int frames, std::int16_t value, int channels = 2, int rate = kRate) {
        std::string path = m_dir + "/" + name;
        EXPECT_TRUE(testsounds::WriteWav(path, rate, channels, testsounds::Constant(frames, channels, value)));
        return path;
    }

    // Renders `frames` frames in periods.
    std::vector<std::int16_t> Render(SamplePlayer& player, size_t frames) {
        std::vector<std::int16_t> out(frames * 2);
        // The last period may be short: 2000 frames are rendered as four times 441 and then 236.
        // Offsets are doubled because each frame holds a left and a right sample.
        for (size_t done = 0; done < frames; done += kPeriod)
            player.Render(out.data() + done * 2, std::min(kPeriod, frames - done));
        return out;
    }

    // The 16-bit sample expected for a mix level where 1.0 is full scale: 0.375 * 32767 is
    // 12287.6, which rounds to 12288.
    static std::int16_t Level(float value) { return static_cast<std::int16_t>(std::lrint(value * 32767.0f)); }

    std::string m_dir;
};

TEST_F(SamplePlayerTest, AChannelIsBusyFromPlayUntilItsLastFrame) {
    SamplePlayer player(kRate);
    ASSERT_EQ(player.Load(1, Wav("short.wav", 1000, 8192)), S_OK);
    EXPECT_FALSE(player.Busy(1));
    ASSERT_EQ(player.Play(1), S_OK);
    EXPECT_TRUE(player.Busy(1)) << "busy before the mixer has seen the start";

    // The period that sees the start stays silent; the sample follows in the next ones.
    std::vector<std::int16_t> first = Render(player, kPeriod);
    EXPECT_EQ(first, std::vector<std::int16_t>(kPeriod * 2, 0));
    // 559 of the 1000 frames, in periods of 441 and 118, which leaves exactly one full period for
    // the check of the end.
    std::vector<std::int16_t> sound = Render(player, 1000 - kPeriod);
    EXPECT_EQ(sound, std::vector<std::int16_t>((1000 - kPeriod) * 2, 8192));
    EXPECT_TRUE(player.Busy(1)) << kPeriod << " frames are still to come";
    sound = Render(player, kPeriod);
    EXPECT_EQ(sound, std::vector<std::int16_t>(kPeriod * 2, 8192)) << "the sample's last frames";
    EXPECT_FALSE(player.Busy(1)) << "idle once its last frame is mixed";
    EXPECT_EQ(Render(player, kPeriod), std::vector<std::int16_t>(kPeriod * 2, 0));
}

TEST_F(SamplePlayerTest, ChannelsAddUpAtTheirVolumes) {
    SamplePlayer player(kRate);
    // A quarter of full scale, 8192 / 32768, so two channels at full volume add up to only a half
    // and do not clip.
    const std::int16_t quarter = 8192;
    struct Row {
        const char* name;
        LONG volumeA;
        LONG volumeB;
        float expected;
    } rows[] = {
        {"100 and 50", 100, 50, 0.25f + 0.125f},
        {"both silent", 0, 0, 0.0f},
        {"one silent", 0, 100, 0.25f},
        {"above 100 is 100, below 0 is 0", 250, -20, 0.25f},
    };
    std::string a = Wav("a.wav", 4000, quarter);
    std::string b = Wav("b.wav", 4000, quarter);
    for (const Row& row : rows) {
        ASSERT_EQ(player.Load(1, a), S_OK);
        ASSERT_EQ(player.Load(2, b), S_OK);
        ASSERT_EQ(player.Play(1), S_OK);
        ASSERT_EQ(player.Play(2), S_OK);
        // Set after Play but before the first Render, so the whole sample is heard at these
        // volumes.
        player.SetVolume(1, row.volumeA);
        player.SetVolume(2, row.volumeB);
        Render(player, kPeriod);
        std::vector<std::int16_t> mixed = Render(player, kPeriod);
        // First and last sample of the period, to show that the level holds throughout.
        EXPECT_EQ(mixed.front(), Level(row.expected)) << row.name;
        EXPECT_EQ(mixed.back(), Level(row.expected)) << row.name;
        // The samples have 4000 frames and 441 were heard, so this plays out the rest and the next
        // row starts with idle channels.
        Render(player, 4000);
    }
}

TEST_F(SamplePlayerTest, ThirtyTwoLoudChannelsClipInsteadOfWrapping) {
    SamplePlayer player(kRate);
    struct Row {
        const char* name;
        std::int16_t value;
        // The negative limit is -32767, not -32768: the sum is held at -1.0 and then scaled by
        // 32767.
        std::int16_t expected;
    } rows[] = {{"full positive", 32767, 32767}, {"full negative", -32768, -32767}};
    for (const Row& row : rows) {
        std::string path = Wav(std::string(row.name) + ".wav", 2000, row.value);
        for (int c = 1; c <= SamplePlayer::kChannels; ++c) {
            ASSERT_EQ(player.Load(c, path), S_OK);
            ASSERT_EQ(player.Play(c), S_OK);
        }
        Render(player, kPeriod);
        std::vector<std::int16_t> mixed = Render(player, kPeriod);
        // ASSERT stops at the first wrong sample instead of reporting up to 882 of them.
        for (std::int16_t sample : mixed) ASSERT_EQ(sample, row.expected) << row.name;
        Render(player, 2000);
    }
}

TEST_F(SamplePlayerTest, AFailedLoadEmptiesTheChannel) {
    SamplePlayer player(kRate);
    std::string text = m_dir + "/notes.wav";
    ASSERT_TRUE(testsounds::Run("printf 'not a sound' > '" + text + "'"));
    std::string fifo = m_dir + "/pipe.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(m_dir + "/folder.wav");
    const std::string bad[] = {text, fifo,     m_dir + "/folder.wav",     m_dir + "/missing.wav",
                               "",   "pipe:0", "http://127.0.0.1:9/x.wav"};
    std::string good = Wav("good.wav", 2000, 8192);
    for (const std::string& path : bad) {
        // A good sample goes in before each bad one, so a failed load that kept the old sample
        // would be heard below.
        ASSERT_EQ(player.Load(3, good), S_OK);
        EXPECT_TRUE(FAILED(player.Load(3, path))) << path;
        EXPECT_EQ(player.Play(3), S_FALSE) << path;
        EXPECT_FALSE(player.Busy(3)) << path;
        // Three periods, because the first is silent even after a real start and would prove
        // nothing alone.
        EXPECT_EQ(Render(player, 3 * kPeriod), std::vector<std::int16_t>(3 * kPeriod * 2, 0)) << path;
    }
}

TEST_F(SamplePlayerTest, ASampleCanBePlayedAgainAndALoadStopsIt) {
    SamplePlayer player(kRate);
    ASSERT_EQ(player.Load(5, Wav("first.wav", 600, 4096)), S_OK);
    ASSERT_EQ(player.Play(5), S_OK);
    // Enough for the silent period and all 600 frames.
    Render(player, 2000);
    ASSERT_FALSE(player.Busy(5));

    ASSERT_EQ(player.Play(5), S_OK);
    EXPECT_TRUE(player.Busy(5));
    Render(player, kPeriod);
    EXPECT_EQ(Render(player, kPeriod).front(), 4096) << "played again from its start";

    // Only 441 of the 600 frames have been heard, so the channel is still playing when the new
    // sample is loaded.
    ASSERT_EQ(player.Load(5, Wav("second.wav", 600, 1024)), S_OK);
    EXPECT_FALSE(player.Busy(5)) << "loading stops what the channel played";
    EXPECT_EQ(Render(player, kPeriod), std::vector<std::int16_t>(kPeriod * 2, 0));
    ASSERT_EQ(player.Play(5), S_OK);
    Render(player, kPeriod);
    // 1024 is the level of the second file; 4096 would mean the first one had survived the load.
    EXPECT_EQ(Render(player, kPeriod).front(), 1024);
}

TEST_F(SamplePlayerTest, EmptyAndUnknownChannelsStartNothing) {
    SamplePlayer player(kRate);
    // A valid channel with nothing loaded answers S_FALSE; a number outside the range is an error,
    // E_INVALIDARG.
    EXPECT_EQ(player.Play(7), S_FALSE);
    EXPECT_FALSE(player.Busy(7));
    for (int channel : {0, -1, 33}) {
        EXPECT_EQ(player.Load(channel, Wav("x.wav", 100, 1)), E_INVALIDARG) << channel;
        EXPECT_EQ(player.Play(channel), E_INVALIDARG) << channel;
        EXPECT_EQ(player.SetVolume(channel, 50), E_INVALIDARG) << channel;
    }
}

TEST_F(SamplePlayerTest, MonoGoesToBothSidesAtFullLevelAndRatesAreConverted) {
    SamplePlayer player(kRate);
    ASSERT_EQ(player.Load(1, Wav("mono.wav", 4410, 16384, 1)), S_OK);
    ASSERT_EQ(player.Play(1), S_OK);
    Render(player, kPeriod);
    std::vector<std::int16_t> mixed = Render(player, kPeriod);
    // Index 0 is the left side and 1 the right. Both carry the mono value undiminished, not split
    // between the sides.
    EXPECT_EQ(mixed[0], 16384);
    EXPECT_EQ(mixed[1], 16384);
    Render(player, 8000);
    EXPECT_FALSE(player.Busy(1));

    // Half a second at 22050 Hz lasts half a second at the mix rate too.
    ASSERT_EQ(player.Load(2, Wav("slow.wav", 11025, 8192, 2, 22050)), S_OK);
    ASSERT_EQ(player.Play(2), S_OK);
    Render(player, kPeriod);
    // 11025 frames at 22050 Hz become 22050 at the mix rate, or 50 periods of 441. The silent
    // start period is rendered before the count begins.
    size_t periods = 0;
    // The cap makes a channel that never turns idle fail the check below instead of looping
    // forever.
    while (player.Busy(2) && periods < 1000) {
        Render(player, kPeriod);
        ++periods;
    }
    EXPECT_NEAR(static_cast<double>(periods), 50.0, 1.0);
}

TEST_F(SamplePlayerTest, ALongSamplePlaysWholeFromBoundedMemory) {
    // Six seconds, 264600 frames, rendered in 600 periods.
    const int frames = static_cast<int>(kRate) * 6;
    SamplePlayer player(kRate);
    ASSERT_EQ(player.Load(1, Wav("long.wav", frames, 2000)), S_OK);
    // The most frames a channel may hold decoded at once, whatever the length of its file.
    const size_t bound = static_cast<size_t>(kRate * SamplePlayer::kBufferSeconds);
    EXPECT_LE(player.BufferedFrames(1), bound);
    ASSERT_EQ(player.Play(1), S_OK);
    std::vector<std::int16_t> out(kPeriod * 2);
    size_t sounding = 0;
    size_t largest = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (player.Busy(1) && std::chrono::steady_clock::now() < deadline) {
        // Sampled before each period, so the peak over the whole run is checked and not just the
        // state after Load.
        largest = std::max(largest, player.BufferedFrames(1));
        player.Render(out.data(), kPeriod);
        // Counts only frames at the file's own level, so silence such as the start period does not
        // add to the total.
        for (size_t f = 0; f < kPeriod; ++f) sounding += out[2 * f] == 2000 ? 1 : 0;
        // The feeder decodes ahead on its own thread; give it the time a device would.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_FALSE(player.Busy(1));
    EXPECT_LE(largest, bound);
    EXPECT_EQ(sounding, static_cast<size_t>(frames)) << "every frame played once, none lost or repeated";
}

TEST_F(SamplePlayerTest, EveryPlayedFormatDecodesAtItsLengthAndLevel) {
    struct Row {
        const char* file;
        bool loads;
        double seconds;
        // The 5.1 file has 0 here, so only its length is checked after the mix to two sides.
        double peak;  // of each side; 0 when not checked
    } rows[] = {
        {"tone.wav", true, 3.0, 0.5},       {"tone.mp3", true, 3.0, 0.5},      {"tone.ogg", true, 3.0, 0.5},
        {"tone.wma", true, 3.0, 0.5},       {"tone.aif", true, 3.0, 0.5},      {"tone-mono-22k.wav", true, 2.0, 0.5},
        {"tone-5.1-96k.wav", true, 2.0, 0}, {"truncated.wav", true, 1.5, 0.5}, {"header-only.wav", false, 0, 0},
        {"text.wav", false, 0, 0},          {"empty.wav", false, 0, 0},
    };
    for (const Row& row : rows) {
        std::string path = fixtures::TestAudioPath(row.file);
        ASSERT_FALSE(path.empty()) << "needs the test audio";
        // A new player for each file, so nothing from the previous row can leak into the result.
        SamplePlayer player(kRate);
        HRESULT hr = player.Load(1, path);
        EXPECT_EQ(SUCCEEDED(hr), row.loads) << row.file;
        if (!row.loads) continue;
        ASSERT_EQ(player.Play(1), S_OK) << row.file;
        std::vector<std::int16_t> out(kPeriod * 2);
        size_t frames = 0;
        int peak[2] = {0, 0};
        // Ten seconds of audio is far above the longest row, so the cap is reached only when the
        // channel does not end.
        while (player.Busy(1) && frames < kRate * 10) {
            player.Render(out.data(), kPeriod);
            frames += kPeriod;
            // Even indexes are left and odd ones right. Widening to int first lets -32768 have a
            // positive counterpart.
            for (size_t i = 0; i < out.size(); ++i) peak[i % 2] = std::max(peak[i % 2], std::abs(int{out[i]}));
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        EXPECT_FALSE(player.Busy(1)) << row.file;
        // The count includes the silent start period and a last period that may be partly filled,
        // under 20 ms together, well inside the tolerance.
        EXPECT_NEAR(static_cast<double>(frames) / kRate, row.seconds, 0.1) << row.file;
        if (row.peak > 0) {
            EXPECT_NEAR(peak[0] / 32767.0, row.peak, 0.05) << row.file << " left";
            EXPECT_NEAR(peak[1] / 32767.0, row.peak, 0.05) << row.file << " right";
        }
    }
}

TEST_F(SamplePlayerTest, DamagedFilesEndWithoutHanging) {
    for (const char* file : {"truncated.mp3", "garbage.mp3"}) {
        std::string path = fixtures::TestAudioPath(file);
        ASSERT_FALSE(path.empty()) << "needs the test audio";
        SamplePlayer player(kRate);
        // Both outcomes are accepted for a damaged file: a refused load, or a sample that plays
        // and comes to an end.
        if (FAILED(player.Load(1, path))) continue;
        ASSERT_EQ(player.Play(1), S_OK) << file;
        std::vector<std::int16_t> out(kPeriod * 2);
        size_t frames = 0;
        while (player.Busy(1) && frames < kRate * 10) {
            player.Render(out.data(), kPeriod);
            frames += kPeriod;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        EXPECT_FALSE(player.Busy(1)) << file;
        // Well below the loop's ten-second cap, so a run stopped by the cap fails here too.
        EXPECT_LT(static_cast<double>(frames) / kRate, 3.1) << file;
    }
}

}  // namespace
