/*
 * Runs CFfmpegDecoder over prepared fixture files and files made on the spot, checking formats,
 * lengths, seeks and the refusal of what cannot be played. Most tests call Open and then ReadAll
 * or ReadFrames, which call Read until it stops returning S_OK or enough frames are in. Samples
 * are interleaved 16-bit values, so a vector's size is divided by the channel count to get frames,
 * while times are in 100-ns units. After a seek, lossless files must match sample for sample, and
 * lossy ones are matched by correlation in BestLag. Tests that write files use the
 * FfmpegDecoderFiles fixture and its temporary folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/media/FfmpegDecoder.h"
#include "tests/fixtures/TestFixtures.h"

namespace {

namespace fs = std::filesystem;

const char* const kFormats[] = {"wav", "mp3", "ogg", "wma", "aif"};

// Decides how SeeksToTheSample compares: these two must give identical samples after a seek, the
// other formats only closely similar ones.
bool IsLossless(const std::string& ext) { return ext == "wav" || ext == "aif"; }

// Reads from the current position, not from the start, until Read returns something other than
// S_OK. That result goes to `last`, so a caller can tell the normal end, S_FALSE, from an error;
// without `last` the two look alike.
std::vector<std::int16_t> ReadAll(CFfmpegDecoder& decoder, HRESULT* last = nullptr) {
    std::vector<std::int16_t> all;
    // Room for 4096 frames in the current output format, so the format has to be set before the
    // call.
    std::vector<std::int16_t> block(4096 * decoder.OutputFormat().channels);
    for (;;) {
        std::size_t frames = 0;
        HRESULT hr = decoder.Read(block.data(), 4096, &frames);
        if (hr != S_OK) {
            if (last) *last = hr;
            return all;
        }
        // Read may deliver fewer than 4096 frames, and the rest of the block is then stale. 1000
        // stereo frames append 2000 samples.
        const auto count = static_cast<std::ptrdiff_t>(frames * decoder.OutputFormat().channels);
        all.insert(all.end(), block.begin(), block.begin() + count);
    }
}

// Asks again for the remainder when Read delivers less than requested. At the end of the stream or
// on an error the result is shorter than asked, so callers check its size.
std::vector<std::int16_t> ReadFrames(CFfmpegDecoder& decoder, std::size_t frames) {
    std::vector<std::int16_t> out(frames * decoder.OutputFormat().channels);
    std::size_t done = 0;
    while (done < frames) {
        std::size_t n = 0;
        if (decoder.Read(out.data() + done * decoder.OutputFormat().channels, frames - done, &n) != S_OK) break;
        done += n;
    }
    out.resize(done * decoder.OutputFormat().channels);
    return out;
}

// The lag (in frames, within +-maxLag) at which `part` (left channel) best matches `whole` at `at`.
int BestLag(const std::vector<std::int16_t>& whole, const std::vector<std::int16_t>& part, std::size_t at, int channels,
            int maxLag, double* correlation) {
    // A positive lag means that `part` lies later in `whole` than expected: with `at` 1000 and lag
    // 5, frame 0 of `part` is compared with frame 1005 of `whole`.
    int best = 0;
    // A normalized correlation is not below -1, and silence scores 0, so this start value gives
    // way to a real score.
    double bestScore = -1;
    const std::size_t frames = part.size() / static_cast<std::size_t>(channels);
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double sum = 0, a2 = 0, b2 = 0;
        for (std::size_t i = 0; i < frames; ++i) {
            const std::ptrdiff_t j = static_cast<std::ptrdiff_t>(at + i) + lag;
            // Frames that fall outside `whole` are left out of all three sums, so near either end
            // the score rests on the overlap alone.
            if (j < 0 || static_cast<std::size_t>(j) * channels >= whole.size()) continue;
            const double a = part[i * channels];
            const double b = whole[static_cast<std::size_t>(j) * channels];
            sum += a * b;
            a2 += a * a;
            b2 += b * b;
        }
        // Dividing by both energies keeps the score within -1 to 1 whatever the loudness. Silence
        // or an empty overlap would divide by zero and scores 0 instead.
        const double score = a2 > 0 && b2 > 0 ? sum / std::sqrt(a2 * b2) : 0;
        // On equal scores the first, most negative lag stays, so all-silent input gives -maxLag
        // and not 0.
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    *correlation = bestScore;
    return best;
}

TEST(FfmpegDecoder, DecodesEachFormatToItsToneAndLength) {
    for (const char* ext : kFormats) {
        SCOPED_TRACE(ext);
        CFfmpegDecoder decoder;
        ASSERT_EQ(decoder.Open(fixtures::TestAudioPath(std::string("tone.") + ext)), S_OK) << decoder.LastError();
        EXPECT_EQ(decoder.NativeFormat(), (PcmFormat{44100, 2}));
        EXPECT_EQ(decoder.FoldedFormat(), (PcmFormat{44100, 2}));
        REFERENCE_TIME duration = 0;
        ASSERT_TRUE(decoder.GetDuration(&duration));
        // 1e7 units of 100 ns make a second, so a 3 s tone is 30,000,000 units.
        EXPECT_NEAR(duration / 1e7, 3.0, 0.05);

        HRESULT last = S_OK;
        const auto samples = ReadAll(decoder, &last);
        // S_FALSE is the normal end; an error halfway through would also stop ReadAll, but with
        // another code.
        EXPECT_EQ(last, S_FALSE);
        const double seconds = static_cast<double>(samples.size() / 2) / 44100;
        EXPECT_NEAR(seconds, 3.0, 0.06);
        // Position counts frames, not samples: 3 s of stereo are 132,300 frames but 264,600
        // samples.
        EXPECT_EQ(decoder.Position(), static_cast<LONGLONG>(samples.size() / 2));
        for (int channel = 0; channel < 2; ++channel) {
            // Each channel is measured on its own, so a silent or damaged one cannot hide behind
            // the other.
            const auto tone = fixtures::MeasureTone(samples, 2, channel, 44100);
            EXPECT_NEAR(tone.frequency, 1000, 2) << "channel " << channel;
            EXPECT_NEAR(tone.amplitude, 0.5, 0.03) << "channel " << channel;
        }
    }
}

// The folded format differs from the native one for the 96 kHz six-channel file, which becomes 48
// kHz stereo; the mono file is already small enough and stays as it is.
TEST(FfmpegDecoder, FoldsManyChannelsAndHighRates) {
    struct Row {
        const char* file;
        PcmFormat native;
        PcmFormat folded;
        double seconds;
    } rows[] = {
        {"tone-5.1-96k.wav", {96000, 6}, {48000, 2}, 2.0},
        {"tone-mono-22k.wav", {22050, 1}, {22050, 1}, 2.0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        CFfmpegDecoder decoder;
        ASSERT_EQ(decoder.Open(fixtures::TestAudioPath(row.file)), S_OK) << decoder.LastError();
        EXPECT_EQ(decoder.NativeFormat(), row.native);
        EXPECT_EQ(decoder.FoldedFormat(), row.folded);
        // Both formats use the same open decoder. The first pass reads to the end, so the second
        // can reach the full length only if SetOutputFormat takes the stream back to its start.
        for (const PcmFormat& format : {row.native, row.folded}) {
            SCOPED_TRACE(testing::Message() << format.rate << " Hz " << format.channels << " ch");
            ASSERT_EQ(decoder.SetOutputFormat(format), S_OK);
            const auto samples = ReadAll(decoder);
            // The length in seconds must not change with the format: 2 s are 1,152,000 samples at
            // 96 kHz with six channels, and 192,000 at 48 kHz stereo.
            EXPECT_NEAR(static_cast<double>(samples.size() / format.channels) / format.rate, row.seconds, 0.01);
            for (int channel = 0; channel < format.channels; ++channel) {
                const auto tone =
                    fixtures::MeasureTone(samples, format.channels, channel, static_cast<int>(format.rate));
                EXPECT_NEAR(tone.frequency, 1000, 2) << "channel " << channel;
                // Mixing six channels into two can change the level, so a range is checked here
                // and not one amplitude.
                EXPECT_GT(tone.amplitude, 0.2) << "channel " << channel;
                EXPECT_LE(tone.amplitude, 0.72) << "channel " << channel;
            }
        }
    }
}

class FfmpegDecoderFiles : public testing::Test {
  protected:
    void SetUp() override {
        m_dir = fixtures::MakeTempDir();
        // A fatal failure in SetUp keeps the test body from running; with an empty m_dir,
        // Path("a.wav") would name "/a.wav" in the root folder.
        ASSERT_FALSE(m_dir.empty());
    }
    void TearDown() override { fs::remove_all(m_dir); }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

    std::string m_dir;
};

TEST_F(FfmpegDecoderFiles, RefusesWhatIsNotAPlayableFile) {
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here.
    ASSERT_EQ(mkfifo(Path("fifo.mp3").c_str(), 0600), 0);
    fs::create_directory(Path("folder.wav"));
    // The link has an ordinary name and a .wav ending, so the refusal has to depend on what it
    // points to.
    fs::create_symlink("/dev/zero", Path("device.wav"));
    // 4 GiB of nothing but zeros, taking no disk space.
    ASSERT_TRUE(fixtures::MakeSparseFile(Path("zeros.wav"), 4LL << 30));
    // An FFmpeg concat script under an .mp3 name. It and the playlist below point to a file that
    // does play, so a decoder that followed them would open successfully.
    std::ofstream(Path("list.mp3")) << "ffconcat version 1.0\nfile '" << fixtures::TestAudioPath("tone.wav") << "'\n";
    std::ofstream(Path("list.m3u8")) << "#EXTM3U\n#EXTINF:3,\n" << fixtures::TestAudioPath("tone.wav") << "\n";
    // A missing file and a missing folder share one code, while a path that continues through a
    // regular file gives ERROR_PATH_NOT_FOUND. Whatever exists but holds no playable audio gives
    // VFW_E_UNKNOWN_FILE_TYPE.
    struct Row {
        std::string path;
        HRESULT expected;
    } rows[] = {
        {"", E_INVALIDARG},
        {Path("missing.mp3"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {Path("missing-folder/tone.mp3"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {fixtures::TestAudioPath("tone.wav") + "/inside.mp3", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
        {fixtures::TestAudioPath("garbage.mp3"), VFW_E_UNKNOWN_FILE_TYPE},
        {fixtures::TestAudioPath("text.wav"), VFW_E_UNKNOWN_FILE_TYPE},
        {fixtures::TestAudioPath("empty.wav"), VFW_E_UNKNOWN_FILE_TYPE},
        {fixtures::TestAudioPath("header-only.wav"), VFW_E_UNKNOWN_FILE_TYPE},
        {Path("fifo.mp3"), VFW_E_UNKNOWN_FILE_TYPE},
        {Path("folder.wav"), VFW_E_UNKNOWN_FILE_TYPE},
        {"/dev/zero", VFW_E_UNKNOWN_FILE_TYPE},
        {Path("device.wav"), VFW_E_UNKNOWN_FILE_TYPE},
        {Path("zeros.wav"), VFW_E_UNKNOWN_FILE_TYPE},
        {Path("list.mp3"), VFW_E_UNKNOWN_FILE_TYPE},
        {Path("list.m3u8"), VFW_E_UNKNOWN_FILE_TYPE},
    };
    for (const auto& row : rows) {
        CFfmpegDecoder decoder;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(decoder.Open(row.path), row.expected) << "path \"" << row.path << "\": " << decoder.LastError();
        // The refusal must also be quick: this catches an open that scans far into the endless
        // device or the 4 GiB of zeros before giving up.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << row.path;
        EXPECT_FALSE(decoder.IsOpen()) << row.path;
    }
}

// Opening without the memory for it (a low `ulimit -v`) fails with an error; it never ends
// the program.
TEST_F(FfmpegDecoderFiles, AnOpenWithoutTheMemoryForItFails) {
    if (!fixtures::kMemoryLimitsWork) GTEST_SKIP() << "the sanitizer's allocator cannot run out of address space";
    const std::string file = fixtures::TestAudioPath("tone.mp3");
    const int status = fixtures::RunUnderMemoryLimit(64u << 10, [&] {
        CFfmpegDecoder decoder;
        HRESULT hr = decoder.Open(file);
        // The body's result becomes the status: 0 when Open failed and left the decoder closed, 1
        // otherwise.
        return FAILED(hr) && !decoder.IsOpen() ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "-1: the open ended the process; 1: it opened";
}

TEST_F(FfmpegDecoderFiles, NamesThatLookLikeUrlsAreLocalFiles) {
    // Relative names such as these would pick FFmpeg's pipe or network protocols.
    const std::string names[] = {"pipe:0", "http:tone.wav", "file:tone.wav"};
    const fs::path previous = fs::current_path();
    // The names have to be relative, since an absolute path starts with a slash and cannot look
    // like a protocol. The working directory belongs to the whole process.
    fs::current_path(m_dir);
    for (const auto& name : names) {
        fs::copy_file(fixtures::TestAudioPath("tone.wav"), name);
        CFfmpegDecoder decoder;
        // EXPECT and not ASSERT, because a fatal failure would return before the working directory
        // is put back.
        EXPECT_EQ(decoder.Open(name), S_OK) << name << ": " << decoder.LastError();
        EXPECT_NEAR(static_cast<double>(ReadAll(decoder).size() / 2) / 44100, 3.0, 0.01) << name;
    }
    // Must come before TearDown removes the folder, or later tests would run in a deleted working
    // directory.
    fs::current_path(previous);
}

TEST(FfmpegDecoder, TruncatedFilesPlayWhatTheyHoldAndEnd) {
    for (const char* file : {"truncated.wav", "truncated.mp3"}) {
        SCOPED_TRACE(file);
        CFfmpegDecoder decoder;
        ASSERT_EQ(decoder.Open(fixtures::TestAudioPath(file)), S_OK) << decoder.LastError();
        HRESULT last = S_OK;
        const auto samples = ReadAll(decoder, &last);
        // The cut counts as the end of the stream, not as an error, and about 1.5 s of the tone
        // must come out before it.
        EXPECT_EQ(last, S_FALSE);
        EXPECT_NEAR(static_cast<double>(samples.size() / 2) / 44100, 1.5, 0.1);
        EXPECT_NEAR(fixtures::MeasureTone(samples, 2, 0, 44100).frequency, 1000, 2);
    }
}

TEST_F(FfmpegDecoderFiles, CorruptDataIsSkippedNotFatal) {
    for (const char* ext : kFormats) {
        SCOPED_TRACE(ext);
        // Noise, so that the stream is large beside the headers.
        const std::string path = Path(std::string("corrupt.") + ext);
        ASSERT_TRUE(fixtures::MakeNoise(path, 10, 44100, 2, 3));
        const auto size = fs::file_size(path);
        {
            // Three runs of bytes overwritten inside the stream, past any header.
            std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
            // A fixed seed makes the damage the same on every run.
            unsigned seed = 12345;
            for (double at : {0.3, 0.5, 0.7}) {
                // The file is overwritten in place and keeps its size; with 1,000,000 bytes the
                // runs start at 300,000, 500,000 and 700,000.
                file.seekp(static_cast<std::streamoff>(static_cast<double>(size) * at));
                for (int i = 0; i < 200; ++i) {
                    seed = seed * 1103515245u + 12345u;
                    // Takes higher bits of the generator, because the lowest ones repeat after
                    // short periods.
                    file.put(static_cast<char>(seed >> 16));
                }
            }
        }
        // The scope above has closed the stream, so the damage is written out before Open reads
        // the file.
        CFfmpegDecoder decoder;
        ASSERT_EQ(decoder.Open(path), S_OK) << decoder.LastError();
        HRESULT last = S_OK;
        const auto samples = ReadAll(decoder, &last);
        EXPECT_EQ(last, S_FALSE) << decoder.LastError();
        // An Ogg page or an ASF packet is lost as a whole; what follows the damage still plays.
        EXPECT_GT(static_cast<double>(samples.size() / 2) / 44100, 6.0);
    }
}

TEST_F(FfmpegDecoderFiles, SeeksToTheSample) {
    for (const char* ext : kFormats) {
        SCOPED_TRACE(ext);
        const std::string path = Path(std::string("noise.") + ext);
        // Noise matches itself at one place only. A 1000 Hz tone repeats about every 44 frames, so
        // a seek that missed by a period could go unnoticed.
        ASSERT_TRUE(fixtures::MakeNoise(path, 4, 44100, 2, 11));
        CFfmpegDecoder decoder;
        ASSERT_EQ(decoder.Open(path), S_OK) << decoder.LastError();
        // The reference for every seek below. Reading it leaves the decoder at the end, so the
        // first seek already goes backward.
        const auto whole = ReadAll(decoder);
        ASSERT_GT(whole.size(), 44100u * 2 * 3);

        // Forward, backward and to the start, in this order, from wherever the last one left.
        for (double seconds : {2.5, 1.2345, 3.0, 0.0, 0.75}) {
            SCOPED_TRACE(testing::Message() << "seek to " << seconds << " s");
            // 1.2345 s is 54,441.45 frames, so the seek to 12,345,000 units must land on frame
            // 54,441.
            const auto target = static_cast<std::size_t>(std::llround(seconds * 44100));
            ASSERT_EQ(decoder.Seek(static_cast<REFERENCE_TIME>(std::llround(seconds * 1e7))), S_OK);
            EXPECT_EQ(decoder.Position(), static_cast<LONGLONG>(target));
            const auto part = ReadFrames(decoder, 4096);
            ASSERT_EQ(part.size(), 4096u * 2);
            if (IsLossless(ext)) {
                const auto at = whole.begin() + static_cast<std::ptrdiff_t>(target * 2);
                EXPECT_TRUE(std::equal(part.begin(), part.end(), at));
            } else {
                double correlation = 0;
                // The best match must be at lag 0 exactly, but the samples may differ a little, as
                // a lossy decoder restarted midway need not repeat its earlier output bit for bit.
                EXPECT_EQ(BestLag(whole, part, target, 2, 300, &correlation), 0);
                EXPECT_GT(correlation, 0.8);
            }
        }
    }
}

TEST_F(FfmpegDecoderFiles, MeasuresTheTrueLengthAndReadsOnWhereItWas) {
    // Silence first, noise after, at a variable rate and without the header that states the
    // length: a length guessed from the opening bit rate is far too long.
    const std::string vbr = Path("vbr.mp3");
    // Needs an ffmpeg program with libmp3lame on the search path. 2 s of silence and 4 s of noise
    // make the 6 s expected below.
    ASSERT_EQ(std::system(("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i anullsrc=r=44100:d=2 "
                           "-f lavfi -i anoisesrc=r=44100:d=4:a=0.5:seed=5 -filter_complex "
                           "'[0][1]concat=n=2:v=0:a=1,aformat=channel_layouts=stereo' "
                           "-c:a libmp3lame -q:a 0 -write_xing 0 '" +
                           vbr + "'")
                              .c_str()),
              0);
    struct Row {
        std::string path;
        double seconds;
        bool guessed;  // GetDuration's length is only the bit rate's guess
    } rows[] = {{vbr, 6.0, true},
                {Path("noise.mp3"), 6.0, false},
                {Path("noise.wav"), 6.0, false},
                {Path("noise.ogg"), 6.0, false},
                {Path("noise.wma"), 6.0, false}};
    for (const char* ext : {"mp3", "wav", "ogg", "wma"})
        ASSERT_TRUE(fixtures::MakeNoise(Path(std::string("noise.") + ext), 6, 44100, 2, 9));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        CFfmpegDecoder decoder;
        ASSERT_EQ(decoder.Open(row.path), S_OK) << decoder.LastError();
        const auto whole = ReadAll(decoder);
        REFERENCE_TIME guess = 0;
        ASSERT_TRUE(decoder.GetDuration(&guess));
        if (row.guessed) {
            // Checks the test file itself: if the guess were right, a MeasureDuration that merely
            // returned it would pass too.
            EXPECT_GT(std::abs(guess / 1e7 - row.seconds), 1.0) << "the file does not fool the guess";
        }

        ASSERT_EQ(decoder.Seek(0), S_OK);
        // 110,250 frames, or 2.5 s. In the variable-rate file this lies past the 2 s of silence,
        // so the frames read next are noise that BestLag can place.
        const std::size_t at = 44100 * 5 / 2;
        ASSERT_EQ(ReadFrames(decoder, at).size(), at * 2);
        REFERENCE_TIME duration = 0;
        ASSERT_EQ(decoder.MeasureDuration(&duration), S_OK) << decoder.LastError();
        EXPECT_NEAR(duration / 1e7, row.seconds, 0.1);
        // Measuring must leave the read position alone. The number by itself does not prove it, so
        // the next frames are also compared with the first full read.
        EXPECT_EQ(decoder.Position(), static_cast<LONGLONG>(at));
        const auto next = ReadFrames(decoder, 4096);
        ASSERT_EQ(next.size(), 4096u * 2);
        double correlation = 0;
        EXPECT_EQ(BestLag(whole, next, at, 2, 300, &correlation), 0);
        EXPECT_GT(correlation, 0.8);
    }
    CFfmpegDecoder closed;
    // Starts at 1 so that the 0 checked below shows the failing call wrote it.
    REFERENCE_TIME duration = 1;
    EXPECT_EQ(closed.MeasureDuration(&duration), E_UNEXPECTED);
    EXPECT_EQ(duration, 0);
}

TEST(FfmpegDecoder, SeekingRefusesNegativeAndEndsPastTheEnd) {
    CFfmpegDecoder decoder;
    ASSERT_EQ(decoder.Open(fixtures::TestAudioPath("tone.ogg")), S_OK);
    EXPECT_EQ(decoder.Seek(-1), E_INVALIDARG);
    // 10 s is far past the 3 s tone, yet the seek succeeds and it is the next Read that reports
    // the end.
    ASSERT_EQ(decoder.Seek(100'000'000), S_OK);
    std::int16_t block[64];
    // Starts nonzero so that the check shows Read sets the count even when it delivers nothing.
    std::size_t frames = 1;
    EXPECT_EQ(decoder.Read(block, 32, &frames), S_FALSE);
    EXPECT_EQ(frames, 0u);
    // Reaching the end is not final: a seek back makes the whole tone readable again.
    ASSERT_EQ(decoder.Seek(0), S_OK);
    EXPECT_NEAR(static_cast<double>(ReadAll(decoder).size() / 2) / 44100, 3.0, 0.02);
}

}  // namespace
