/*
 * Measures files with a DMC2 that is initialised but never plays. Length opens, reads and closes
 * one file, so a single probe can serve many paths in a row. The inputs range from plain audio to
 * things that must be refused with a length of zero and without a long wait.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include "TestSounds.h"
#include "console/dmc2/DMC2.h"
#include "tests/fixtures/TestFixtures.h"

namespace {

// GoogleTest builds a new fixture object for each test, so m_probe gets its one Init and is not
// reused after Shutdown.
class ProbeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dir = fixtures::MakeTempDir();
        ASSERT_FALSE(m_dir.empty());
        ASSERT_EQ(m_probe.Init(nullptr, 44100, false, false), S_OK);
    }
    void TearDown() override {
        m_probe.Shutdown();
        std::filesystem::remove_all(m_dir);
    }

    // The probe's length of `path` as the main window reads it; `opened` takes OpenFile's result.
    double Length(const std::string& path, HRESULT* opened = nullptr) {
        HRESULT hr = m_probe.OpenFile(path);
        if (opened) *opened = hr;
        // Read even when OpenFile failed, so a refused file must give 0 and not the length of an
        // earlier one. It has to come before CloseFile, which resets the length.
        double seconds = m_probe.FileLength();
        m_probe.CloseFile();
        return seconds;
    }

    std::string m_dir;
    DMC2 m_probe;
};

TEST_F(ProbeTest, AConstantRateMp3HasItsLength) {
    std::string tone = fixtures::TestAudioPath("tone.mp3");
    ASSERT_FALSE(tone.empty());
    double seconds = Length(tone);
    // An MP3 holds whole frames of 1152 samples, about 26 ms at 44100 Hz, so its length need not
    // match the source exactly.
    EXPECT_NEAR(seconds, 3.0, 0.1);
    EXPECT_EQ(std::nearbyint(seconds), 3.0);
}

TEST_F(ProbeTest, AVariableRateMp3WithoutHeaderIsMeasured) {
    // Quiet first, loud after: a length guessed from the opening bit rate is far too long.
    std::string vbr = m_dir + "/vbr.mp3";
    // Two seconds of silence and four of noise make six. -write_xing 0 leaves out the header that
    // would state the frame count, and aformat gives the noise the stereo layout that concat needs
    // to join the two. Requires ffmpeg with libmp3lame.
    ASSERT_TRUE(
        testsounds::Run("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i 'anullsrc=r=44100:cl=stereo:d=2' "
                        "-f lavfi -i 'anoisesrc=r=44100:d=4:a=0.5:seed=3' "
                        "-filter_complex '[1]aformat=channel_layouts=stereo[n];[0][n]concat=n=2:v=0:a=1' "
                        "-c:a libmp3lame -q:a 0 -write_xing 0 '" +
                        vbr + "'"));
    EXPECT_NEAR(Length(vbr), 6.0, 0.1);
}

TEST_F(ProbeTest, AWavLengthMayBeFractional) {
    std::string wav = m_dir + "/short.wav";
    // 44100 * 5 / 2 is 110250 frames, exactly 2.5 seconds, so rounding to whole seconds would
    // show.
    ASSERT_TRUE(testsounds::WriteWav(wav, 44100, 2, testsounds::Constant(44100 * 5 / 2, 2, 100)));
    EXPECT_NEAR(Length(wav), 2.5, 0.001);
}

TEST_F(ProbeTest, AnythingButASoundFileMeasuresZeroAtOnce) {
    std::string text = m_dir + "/readme.mp3";
    ASSERT_TRUE(testsounds::Run("printf 'This is not a sound file.\\r\\n' > '" + text + "'"));
    std::string fifo = m_dir + "/pipe.mp3";
    // Nobody writes to this pipe, so a plain open for reading would block.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(m_dir + "/album.mp3");
    std::string list = m_dir + "/list.mp3";
    // A playlist in FFmpeg's concat format that names a real tone: following it would give a
    // length above zero.
    ASSERT_TRUE(testsounds::Run("printf 'ffconcat version 1.0\\nfile %s\\n' '" + fixtures::TestAudioPath("tone.mp3") +
                                "' > '" + list + "'"));
    const std::string rows[] = {
        m_dir + "/missing.mp3",
        text,
        fifo,
        m_dir + "/album.mp3",
        "",
        "pipe:0",
        "http://127.0.0.1:9/x.mp3",
        fixtures::TestAudioPath("empty.wav"),
        fixtures::TestAudioPath("text.wav"),
        list,
    };
    for (const std::string& path : rows) {
        auto start = std::chrono::steady_clock::now();
        HRESULT opened = S_OK;
        EXPECT_EQ(Length(path, &opened), 0.0) << '"' << path << '"';
        EXPECT_TRUE(FAILED(opened)) << '"' << path << '"';
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << '"' << path << '"';
    }
}

}  // namespace
