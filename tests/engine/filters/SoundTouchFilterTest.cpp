/*
 * Puts CSoundTouchFilter into small chains, pushes buffers in at one end and examines the samples
 * that reach the sink at the other. The audio tests give a SoundTouchReference the same settings
 * and buffers and expect equal samples; others look at the media types, the sizes and times of the
 * samples, the allocator, and what a stop, a flush or the end of the stream does. A chain has to
 * be connected and running before buffers are pushed, and a setting made between two pushes acts
 * from the next buffer on, so the filter and the reference must be changed at the same point.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "FilterTestSupport.h"
#include "SoundTouchReference.h"
#include "engine/filters/SoundTouchFilter.h"

namespace {

using filtertest::Chain;
using filtertest::EditedPcm;
using filtertest::kSecond;
using filtertest::Received;
using filtertest::SoundTouchReference;

constexpr DWORD kRate = 44100;
constexpr std::size_t kBlock = 1152;
// The upstream allocator of the chains: 4 buffers of 4608 bytes (1152 stereo frames).
constexpr LONG kUpstreamCount = 4;
constexpr LONG kUpstreamSize = 4608;

// Callers in these tests put the result into a CComPtr at once, and that pointer keeps the filter
// alive. The plain CSoundTouchFilter pointer they take from it is borrowed and must not be used
// after the CComPtr is gone.
CSoundTouchFilter* NewFilter() {
    HRESULT hr = E_FAIL;
    CSoundTouchFilter* filter = CSoundTouchFilter::CreateInstance(nullptr, &hr);
    EXPECT_EQ(hr, S_OK);
    return filter;
}

// A tone per channel (440 Hz, and 660 Hz on the second), continuing from frame `offset`.
std::vector<std::int16_t> Tone(std::size_t frames, int channels, std::size_t offset = 0, double amplitude = 0.5,
                               double frequency = 440) {
    std::vector<std::int16_t> pcm(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        // The time comes from the frame's place in the whole stream, so consecutive buffers join
        // without a jump. It is always counted at kRate, whatever rate the chain runs at.
        const double t = static_cast<double>(i + offset) / kRate;
        for (int c = 0; c < channels; ++c)
            pcm[i * channels + c] = static_cast<std::int16_t>(
                amplitude * 32767 * std::sin(2 * std::numbers::pi * frequency * (1 + 0.5 * c) * t));
    }
    return pcm;
}

// Multiplies before dividing, since the other order would lose the fraction. Frame 1152 gives
// 261224 units of 100 ns. Start and stop are both worked out from the absolute frame number, so
// the rounding does not add up over a long stream and one buffer's stop equals the next one's
// start.
REFERENCE_TIME FrameTime(std::size_t frame) { return static_cast<REFERENCE_TIME>(frame) * kSecond / kRate; }

// The most frames one output sample holds: about 10 ms.
std::size_t MaxSampleFrames(DWORD rate) { return std::max<std::size_t>(1, rate / 100); }

TEST(SoundTouchFilter, TypeTable) {
    struct Row {
        const char* name;
        CMediaType type;
        HRESULT expected;
    };
    // An edit that changes nothing: the last row shows that a type is not refused merely for
    // having gone through EditedPcm.
    const auto none = [](CMediaType&, WAVEFORMATEX&) {};
    // Each refused row departs from an accepted type in one respect, so a failure points at the
    // check concerned. For 16-bit stereo the block alignment must be 4; the rows try 0, 1 and 8.
    const Row rows[] = {
        {"44100 Hz stereo 16-bit", MakePcmMediaType(44100, 2, 16), S_OK},
        {"8000 Hz mono", MakePcmMediaType(8000, 1, 16), S_OK},
        {"48000 Hz stereo", MakePcmMediaType(48000, 2, 16), S_OK},
        {"7999 Hz", MakePcmMediaType(7999, 2, 16), VFW_E_TYPE_NOT_ACCEPTED},
        {"48001 Hz", MakePcmMediaType(48001, 2, 16), VFW_E_TYPE_NOT_ACCEPTED},
        {"8-bit", MakePcmMediaType(44100, 2, 8), VFW_E_TYPE_NOT_ACCEPTED},
        {"24-bit", MakePcmMediaType(44100, 2, 24), VFW_E_TYPE_NOT_ACCEPTED},
        {"3 channels", MakePcmMediaType(44100, 3, 16), VFW_E_TYPE_NOT_ACCEPTED},
        {"0 channels", EditedPcm(44100, 1, 16, [](CMediaType&, WAVEFORMATEX& f) { f.nChannels = 0; }),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"not PCM", EditedPcm(44100, 2, 16, [](CMediaType& mt, WAVEFORMATEX&) { mt.SetSubtype(&MEDIASUBTYPE_WAVE); }),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"not audio", EditedPcm(44100, 2, 16, [](CMediaType& mt, WAVEFORMATEX&) { mt.SetType(&MEDIATYPE_Stream); }),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"no WAVEFORMATEX",
         EditedPcm(44100, 2, 16, [](CMediaType& mt, WAVEFORMATEX&) { mt.SetFormatType(&FORMAT_None); }),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"format block of 16 bytes",
         EditedPcm(44100, 2, 16, [](CMediaType& mt, WAVEFORMATEX&) { mt.ReallocFormatBuffer(16); }),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"block alignment 0", EditedPcm(44100, 2, 16, [](CMediaType&, WAVEFORMATEX& f) { f.nBlockAlign = 0; }),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"block alignment 1 for stereo",
         EditedPcm(44100, 2, 16, [](CMediaType&, WAVEFORMATEX& f) { f.nBlockAlign = 1; }), VFW_E_TYPE_NOT_ACCEPTED},
        {"block alignment 8 for stereo",
         EditedPcm(44100, 2, 16, [](CMediaType&, WAVEFORMATEX& f) { f.nBlockAlign = 8; }), VFW_E_TYPE_NOT_ACCEPTED},
        {"unchanged", EditedPcm(22050, 1, 16, none), S_OK},
    };
    for (const Row& row : rows) {
        // A new filter for each row, so that a type accepted earlier cannot be what GetMediaType
        // offers now.
        CComPtr<IBaseFilter> hold(NewFilter());
        auto* filter = static_cast<CSoundTouchFilter*>(hold.get());
        EXPECT_EQ(filter->CheckInputType(&row.type), row.expected) << row.name;
        CMediaType offered;
        if (row.expected == S_OK) {
            ASSERT_EQ(filter->GetMediaType(0, &offered), S_OK) << row.name;
            EXPECT_TRUE(offered == row.type) << row.name;
        } else {
            // Nothing was kept from a refused type.
            filter->GetMediaType(0, &offered);
            // The return value of the call above is left open; what counts is that the refused
            // type does not come back.
            EXPECT_FALSE(offered == row.type) << row.name;
        }
    }
}

TEST(SoundTouchFilter, OffersExactlyTheInputType) {
    CComPtr<IBaseFilter> hold(NewFilter());
    auto* filter = static_cast<CSoundTouchFilter*>(hold.get());
    const CMediaType type = MakePcmMediaType(kRate, 2, 16);
    // This call comes first because the filter offers on its output the type it last accepted on
    // its input.
    ASSERT_EQ(filter->CheckInputType(&type), S_OK);
    CMediaType mt;
    EXPECT_EQ(filter->GetMediaType(1, &mt), VFW_S_NO_MORE_ITEMS);
    // A negative index is answered like one past the end, not with an error code.
    EXPECT_EQ(filter->GetMediaType(-1, &mt), VFW_S_NO_MORE_ITEMS);
    ASSERT_EQ(filter->GetMediaType(0, &mt), S_OK);
    EXPECT_TRUE(mt == type);
    // The output type is not examined.
    EXPECT_EQ(filter->CheckTransform(&type, &mt), S_OK);
    // Even a type with another rate and channel count passes as the output type.
    const CMediaType mono = MakePcmMediaType(8000, 1, 16);
    EXPECT_EQ(filter->CheckTransform(&type, &mono), S_OK);
}

// What one input buffer gave: the sink's samples from `first` on.
struct PushResult {
    // The contents of those samples joined together, while the list below keeps them apart with
    // their sizes and times.
    std::vector<std::int16_t> data;
    std::vector<Received> samples;
};

// Pushes one buffer and returns what the sink got because of it. This relies on the samples having
// arrived by the time PushBuffer returns; with a queue in between, they could be credited to a
// later buffer or missed.
PushResult PushAndCollect(Chain& chain, const std::vector<std::int16_t>& pcm, int channels, REFERENCE_TIME start,
                          REFERENCE_TIME stop) {
    // The sink keeps everything since the chain was made, so the count before the push marks where
    // the new samples begin.
    const std::size_t first = chain.Samples().size();
    EXPECT_EQ(chain.PushBuffer(pcm.data(), pcm.size() / channels, start, stop), S_OK);
    PushResult r;
    r.data = chain.Output(first);
    r.samples.assign(chain.Samples().begin() + static_cast<std::ptrdiff_t>(first), chain.Samples().end());
    return r;
}

TEST(SoundTouchFilter, OutputEqualsAReferenceProcessorDrivenTheSameWay) {
    struct Row {
        const char* name;
        int channels;
        float tempo, rate, semitones;
        float laterTempo;  // set by SetTempoChange halfway
        int buffers;
        bool startsEmpty;
    };
    // Tempo and rate multiply. With both at 10, a buffer of 1152 frames shrinks to about 11; with
    // both at 0.1 it grows to about 115200, which takes more than 260 output samples.
    const Row rows[] = {
        {"unchanged", 2, 1.0f, 1.0f, 0.0f, 1.05f, 30, true},
        {"tempo 1.25", 2, 1.25f, 1.0f, 0.0f, 1.3f, 30, true},
        {"an octave up", 2, 1.0f, 1.0f, 12.0f, 0.95f, 30, true},
        {"tempo and rate 10", 2, 10.0f, 10.0f, 0.0f, 9.5f, 30, true},
        {"mono, tempo and rate 0.5", 1, 0.5f, 0.5f, 0.0f, 0.55f, 30, true},
        // A hundred times the input: many output samples per input, and none backs up.
        {"tempo and rate 0.1", 2, 0.1f, 0.1f, 0.0f, 0.11f, 8, false},
    };
    // 44100 / 100 gives at most 441 frames in one output sample.
    const std::size_t most = MaxSampleFrames(kRate);
    for (const Row& row : rows) {
        CComPtr<IBaseFilter> hold(NewFilter());
        auto* filter = static_cast<CSoundTouchFilter*>(hold.get());
        const LONG blockAlign = 2 * row.channels;
        Chain chain(filter, MakePcmMediaType(kRate, static_cast<WORD>(row.channels), 16), kUpstreamCount,
                    static_cast<LONG>(kBlock) * blockAlign);
        ASSERT_TRUE(chain.connected) << row.name;
        ASSERT_EQ(chain.Run(), S_OK) << row.name;
        SoundTouchReference ref(row.channels, kRate);
        ref.Start();
        ASSERT_EQ(filter->SetTempo(row.tempo), S_OK);
        ASSERT_EQ(filter->SetRate(row.rate), S_OK);
        ASSERT_EQ(filter->SetPitchSemiTones(row.semitones), S_OK);
        // The reference is set from the same float values as the filter. A double literal would
        // not do: 0.1 and 0.1f differ slightly, and that could be enough to change the output.
        ref.St().setTempo(row.tempo);
        ref.St().setRate(row.rate);
        ref.St().setPitchSemiTones(static_cast<double>(row.semitones));
        bool sawEmpty = false;
        std::size_t total = 0;
        bool firstSample = true;
        REFERENCE_TIME lastStop = 0;
        for (int b = 0; b < row.buffers; ++b) {
            if (b == row.buffers / 2) {
                // A change between buffers acts from the next buffer on.
                const float percent = (row.laterTempo - 1.0f) * 100.0f;
                // The percentage is computed once in float and given to both, so any rounding in
                // it is shared. A later tempo of 1.05 becomes about 5 percent.
                ASSERT_EQ(filter->SetTempoChange(percent), S_OK) << row.name;
                ref.St().setTempoChange(percent);
            }
            const std::vector<std::int16_t> in = Tone(kBlock, row.channels, b * kBlock);
            const REFERENCE_TIME start = FrameTime(b * kBlock), stop = FrameTime((b + 1) * kBlock);
            const PushResult got = PushAndCollect(chain, in, row.channels, start, stop);
            ref.Put(in);
            const std::vector<std::int16_t> expected = ref.ReceiveAll();
            ASSERT_EQ(got.data, expected) << row.name << ", buffer " << b;
            // Even a buffer that yields no audio has to reach the sink as a sample.
            ASSERT_FALSE(got.samples.empty()) << row.name << ", buffer " << b;
            if (expected.empty()) {
                // Still collecting: one empty sample is delivered.
                sawEmpty = true;
                EXPECT_EQ(got.samples.size(), 1u) << row.name << ", buffer " << b;
            }
            // The output goes out in full samples of the most one holds, the rest in the last.
            const std::size_t frames = expected.size() / row.channels;
            if (!expected.empty()) {
                // This is the division rounded up: 1000 frames with 441 per sample give 1440 / 441
                // = 3 samples.
                EXPECT_EQ(got.samples.size(), (frames + most - 1) / most) << row.name << ", buffer " << b;
            }
            // Counts the frames in this buffer's earlier samples, from which the size of the last
            // one follows. With 1000 frames, two samples hold 441 each and the last must hold 1000
            // - 882 = 118.
            std::size_t before = 0;
            for (std::size_t i = 0; i < got.samples.size(); ++i) {
                const Received& r = got.samples[i];
                const std::size_t held = r.data.size() / row.channels;
                if (!expected.empty()) {
                    EXPECT_EQ(held, i + 1 < got.samples.size() ? most : frames - before)
                        << row.name << ", buffer " << b << ", sample " << i;
                }
                // One timeline from the first input's start (less the processor's mean lead at
                // slow tempos): each sample starts where the one before ended, but for the step
                // in that lead when the tempo changes.
                EXPECT_EQ(r.timeResult, S_OK) << row.name;
                // The first sample of the stream has no predecessor to continue from. It only has
                // to start within 40 ms of zero, which is what kRate / 25 = 1764 frames last.
                if (firstSample) {
                    EXPECT_LT(r.start, FrameTime(kRate / 25)) << row.name;
                } else if (b != row.buffers / 2 || i > 0) {
                    EXPECT_EQ(r.start, lastStop) << row.name << ", buffer " << b << ", sample " << i;
                }
                EXPECT_GE(r.stop, r.start) << row.name;
                // Only the first sample for a buffer may be empty; a later one exists because
                // there was audio left to send.
                if (i > 0) {
                    EXPECT_FALSE(r.data.empty()) << row.name;
                }
                firstSample = false;
                lastStop = r.stop;
                before += held;
            }
            total += expected.size();
        }
        // At a hundredfold stretch the first buffer already gives output, while in the other rows
        // the processor has to collect input first.
        EXPECT_EQ(sawEmpty, row.startsEmpty) << row.name;
        EXPECT_GT(total, 0u) << row.name;
    }
}

TEST(SoundTouchFilter, NoSampleHoldsMoreThanTenMillisecondsAndAllOutputGoesOut) {
    struct Row {
        DWORD sampleRate;
        int channels;
        float tempo, rate;
    };
    // The limit follows the sample rate: 80 frames at 8000 Hz, 220 at 22050 Hz and 480 at 48000
    // Hz. The slow rows produce far more output per buffer than one sample may hold.
    for (const Row& row : {Row{8000, 1, 1.0f, 1.0f}, Row{22050, 2, 0.5f, 1.0f}, Row{44100, 2, 0.25f, 0.5f},
                           Row{48000, 2, 1.5f, 1.0f}, Row{48000, 1, 0.1f, 0.1f}}) {
        const std::string name = std::to_string(row.sampleRate) + " Hz, " + std::to_string(row.channels) + " channels";
        CComPtr<IBaseFilter> hold(NewFilter());
        auto* filter = static_cast<CSoundTouchFilter*>(hold.get());
        Chain chain(filter, MakePcmMediaType(row.sampleRate, static_cast<WORD>(row.channels), 16), kUpstreamCount,
                    static_cast<LONG>(kBlock) * 2 * row.channels);
        ASSERT_TRUE(chain.connected) << name;
        ASSERT_EQ(chain.Run(), S_OK) << name;
        ASSERT_EQ(filter->SetTempo(row.tempo), S_OK);
        ASSERT_EQ(filter->SetRate(row.rate), S_OK);
        SoundTouchReference ref(row.channels, row.sampleRate);
        ref.Start();
        ref.St().setTempo(row.tempo);
        ref.St().setRate(row.rate);
        std::vector<std::int16_t> expected;
        for (std::size_t b = 0; b < 12; ++b) {
            // Tone and FrameTime count at 44100 Hz in each row, even when the chain runs at
            // another rate. That is enough here, because the test looks at sample values and sizes
            // and not at pitch or times.
            const std::vector<std::int16_t> in = Tone(kBlock, row.channels, b * kBlock);
            ASSERT_EQ(chain.PushBuffer(in.data(), kBlock, FrameTime(b * kBlock), FrameTime((b + 1) * kBlock)), S_OK);
            ref.Put(in);
            const std::vector<std::int16_t> ready = ref.ReceiveAll();
            expected.insert(expected.end(), ready.begin(), ready.end());
        }
        ASSERT_FALSE(expected.empty()) << name;
        EXPECT_EQ(chain.Output(), expected) << name;
        // The comparison above has to come before the end of the stream: ending it drains further
        // frames, which the reference was not asked for.
        const std::size_t beforeEnd = chain.Samples().size();
        ASSERT_EQ(chain.EndOfStream(), S_OK) << name;
        EXPECT_GT(chain.Samples().size(), beforeEnd) << name << ": nothing drained";
        const std::size_t most = MaxSampleFrames(row.sampleRate);
        // Goes over the whole list, so the samples sent out by the drain have to keep to the limit
        // as well.
        for (std::size_t i = 0; i < chain.Samples().size(); ++i)
            EXPECT_LE(chain.Samples()[i].data.size() / row.channels, most) << name << ", sample " << i;
    }
}

TEST(SoundTouchFilter, WithoutAClockTheSameAudioGoesOutInFullerSamplesThroughAQueue) {
    const int channels = 2;
    // Renders the same twelve buffers with the given pacing and returns the joined output. Through
    // the pointers it also reports whether the output pin queues and how many frames the largest
    // sample held.
    auto render = [&](filtertest::Pacing pacing, bool* queued, std::size_t* largest) {
        CComPtr<IBaseFilter> hold(NewFilter());
        auto* filter = static_cast<CSoundTouchFilter*>(hold.get());
        Chain chain(filter, MakePcmMediaType(kRate, channels, 16), kUpstreamCount,
                    static_cast<LONG>(kBlock) * 2 * channels, pacing);
        EXPECT_TRUE(chain.connected);
        EXPECT_EQ(chain.Run(), S_OK);
        EXPECT_EQ(filter->SetTempo(1.1f), S_OK);
        *queued = filter->OutputPin()->IsQueuing();
        for (std::size_t b = 0; b < 12; ++b) {
            const std::vector<std::int16_t> in = Tone(kBlock, channels, b * kBlock);
            EXPECT_EQ(chain.PushBuffer(in.data(), kBlock, FrameTime(b * kBlock), FrameTime((b + 1) * kBlock)), S_OK);
        }
        EXPECT_EQ(chain.EndOfStream(), S_OK);
        // With a queue the samples travel on another thread. Only after the end of the stream has
        // arrived and the chain has stopped is the list complete and no longer changing, so it is
        // read after both.
        EXPECT_TRUE(chain.WaitForEndOfStream());
        chain.Stop();
        *largest = 0;
        for (const auto& sample : chain.Samples()) *largest = std::max(*largest, sample.data.size() / channels);
        return chain.Output();
    };
    // Both flags start with the opposite of what is expected, so a render that failed to set one
    // would be noticed.
    bool clockedQueued = true, unclockedQueued = false;
    std::size_t clockedLargest = 0, unclockedLargest = 0;
    const std::vector<std::int16_t> clocked = render(filtertest::Pacing::Clocked, &clockedQueued, &clockedLargest);
    const std::vector<std::int16_t> unclocked =
        render(filtertest::Pacing::Unclocked, &unclockedQueued, &unclockedLargest);
    EXPECT_FALSE(clockedQueued) << "a playing deck delivers on the streaming thread";
    EXPECT_TRUE(unclockedQueued);
    ASSERT_FALSE(clocked.empty());
    // Pacing may change how the audio is cut into samples, but not a single value in it.
    EXPECT_EQ(unclocked, clocked);
    EXPECT_LE(clockedLargest, MaxSampleFrames(kRate));
    EXPECT_GT(unclockedLargest, MaxSampleFrames(kRate)) << "nobody listens: no need for small samples";
}

// A stereo chain through a new filter, running at `tempo`.
struct TempoChain {
    // The tempo is set only after the chain has connected and started, and a failure in any of the
    // three steps leaves running false. A constructor cannot use ASSERT, so each test checks that
    // flag before it pushes anything.
    explicit TempoChain(float tempo)
        : hold(NewFilter()),
          filter(static_cast<CSoundTouchFilter*>(hold.get())),
          chain(filter, MakePcmMediaType(kRate, 2, 16), kUpstreamCount, kUpstreamSize) {
        running = chain.connected && chain.Run() == S_OK && filter->SetTempo(tempo) == S_OK;
    }
    // The order of these members matters. Each is initialised from the one before it, and since
    // destruction runs backwards, the chain is gone before the reference that holds the filter is
    // released.
    CComPtr<IBaseFilter> hold;
    CSoundTouchFilter* filter;
    Chain chain;
    bool running = false;
};

// Bursts of a 2 kHz tone, 20 ms long, one every 250 ms from frame 0.
constexpr std::size_t kBurstPeriod = kRate / 4;
std::vector<std::int16_t> Bursts(std::size_t frames, std::size_t offset) {
    std::vector<std::int16_t> pcm(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        // A burst fills the first 882 frames of each 11025. The phase also runs on the absolute
        // frame, and 11025 frames are exactly 500 cycles of 2 kHz, so each burst starts at the
        // same point of the wave.
        const std::size_t at = i + offset;
        const double v =
            at % kBurstPeriod < kRate / 50 ? 0.5 * std::sin(2 * std::numbers::pi * 2000.0 * at / kRate) : 0;
        pcm[i * 2] = pcm[i * 2 + 1] = static_cast<std::int16_t>(v * 32767);
    }
    return pcm;
}

TEST(SoundTouchFilter, OutputCarriesTheTimeOfTheInputItSounds) {
    // What a renderer reports as heard comes from these times: stamped with the input queued
    // last, the output ran about 60 ms ahead of what it sounds (everything the processor holds).
    struct Row {
        float tempo;
        bool mediaTimes;
    };
    // With a start other than zero, output times that were counted from zero instead of from the
    // first input would show up as a large error.
    const REFERENCE_TIME origin = 7 * kSecond;  // a stream that starts after a seek
    for (const Row& row : {Row{1.0f, false}, Row{1.25f, true}, Row{1.1f, false}, Row{0.8f, false}}) {
        SCOPED_TRACE(testing::Message() << "tempo " << row.tempo);
        TempoChain stretch(row.tempo);
        ASSERT_TRUE(stretch.running);
        Chain& chain = stretch.chain;
        for (std::size_t b = 0; b < 10 * kRate / kBlock; ++b) {
            const std::vector<std::int16_t> in = Bursts(kBlock, b * kBlock);
            // Media times get the same values as the stream times but are passed only in the row
            // that asks for them. The sink must find media times equal to the sample times either
            // way.
            const LONGLONG mediaStart = origin + FrameTime(b * kBlock),
                           mediaStop = origin + FrameTime((b + 1) * kBlock);
            ASSERT_EQ(chain.PushBuffer(in.data(), kBlock, origin + FrameTime(b * kBlock),
                                       origin + FrameTime((b + 1) * kBlock), row.mediaTimes ? &mediaStart : nullptr,
                                       row.mediaTimes ? &mediaStop : nullptr),
                      S_OK);
        }
        // Each burst's first loud frame in the output, at the time its sample gives that frame.
        std::vector<double> errorsMs;
        // Starts as if a second of silence had gone before, so the burst at the very beginning is
        // counted too.
        std::size_t quiet = kRate;
        for (const Received& r : chain.Samples()) {
            ASSERT_EQ(r.timeResult, S_OK);
            ASSERT_EQ(r.mediaTimeResult, S_OK);
            EXPECT_EQ(r.mediaStart, r.start);
            EXPECT_EQ(r.mediaStop, r.stop);
            const std::size_t frames = r.data.size() / 2;
            for (std::size_t f = 0; f < frames; ++f) {
                // The bursts peak near 16383, so 3000 separates them from what little the
                // processor leaves in the pauses. Frames near a zero crossing inside a burst count
                // as quiet too, but only for a moment.
                if (std::abs(r.data[f * 2]) < 3000) {
                    ++quiet;
                    continue;
                }
                // A new burst needs more than 100 ms of quiet before it. The real pauses last 230
                // ms, or 184 ms at tempo 1.25, while the zero crossings within a burst are far too
                // short.
                if (quiet > kRate / 10) {
                    // Places the frame between its sample's start and stop in proportion to its
                    // position. Those stamps are in the time of the input, so the tempo does not
                    // enter the calculation.
                    const double at = static_cast<double>(r.start - origin) +
                                      static_cast<double>(r.stop - r.start) * static_cast<double>(f) / frames;
                    // Bursts start at multiples of 250 ms in the input, so the distance to the
                    // nearest multiple is the error. A burst found at 2512000 units lies 12000
                    // after 2500000 and counts as 1.2 ms late.
                    const double period = static_cast<double>(FrameTime(kBurstPeriod));
                    errorsMs.push_back((at - std::round(at / period) * period) / 10'000.0);
                }
                quiet = 0;
            }
        }
        // Ten seconds of input contain the starts of 40 bursts. The margin allows for those still
        // inside the processor, as the stream is not ended here.
        ASSERT_GT(errorsMs.size(), 30u);
        std::sort(errorsMs.begin(), errorsMs.end());
        const double median = errorsMs[errorsMs.size() / 2];
        // After sorting, the front holds the earliest burst and the back the latest. Turning the
        // sign of the front makes the two comparable, so the result is the largest miss in either
        // direction.
        const double worst = std::max(-errorsMs.front(), errorsMs.back());
        EXPECT_LT(std::abs(median), 5.0) << "ms";
        EXPECT_LT(worst, 15.0) << "ms";
    }
}

TEST(SoundTouchFilter, NoTimesInNoneOut) {
    TempoChain stretch(1.0f);
    ASSERT_TRUE(stretch.running);
    Chain& chain = stretch.chain;
    for (std::size_t b = 0; b < 40; ++b) {
        const std::vector<std::int16_t> in = Tone(kBlock, 2, b * kBlock);
        // Buffers without times must leave the filter without times as well; it must not make up a
        // timeline of its own.
        ASSERT_EQ(chain.PushBuffer(in.data(), kBlock), S_OK);
    }
    ASSERT_FALSE(chain.Samples().empty());
    for (const Received& r : chain.Samples()) {
        EXPECT_TRUE(FAILED(r.timeResult));
        EXPECT_TRUE(FAILED(r.mediaTimeResult));
    }
}

TEST(SoundTouchFilter, SettingsThroughTheControlInterface) {
    CComPtr<IBaseFilter> hold(NewFilter());
    auto* filter = static_cast<CSoundTouchFilter*>(hold.get());
    // The chain is connected but never started: settings can be read and changed without a running
    // stream.
    Chain chain(filter, MakePcmMediaType(kRate, 2, 16), kUpstreamCount, kUpstreamSize);
    ASSERT_TRUE(chain.connected);
    int value = 0;
    ASSERT_EQ(filter->GetSetting(SETTING_SEQUENCE_MS, &value), S_OK);
    EXPECT_EQ(value, 82);
    filter->GetSetting(SETTING_SEEKWINDOW_MS, &value);
    EXPECT_EQ(value, 28);
    filter->GetSetting(SETTING_OVERLAP_MS, &value);
    EXPECT_EQ(value, 12);
    EXPECT_EQ(filter->GetSetting(SETTING_SEQUENCE_MS, nullptr), E_POINTER);
    ASSERT_EQ(filter->SetSetting(SETTING_SEQUENCE_MS, 60), S_OK);
    filter->GetSetting(SETTING_SEQUENCE_MS, &value);
    EXPECT_EQ(value, 60);

    // Works the tempo out from the input and output lengths of one sequence, converted to double
    // so that the fraction is kept.
    auto tempo = [&] {
        int in = 0, out = 0;
        filter->GetSetting(SETTING_NOMINAL_INPUT_SEQUENCE, &in);
        filter->GetSetting(SETTING_NOMINAL_OUTPUT_SEQUENCE, &out);
        return static_cast<double>(in) / out;
    };
    ASSERT_EQ(filter->SetTempo(1.25f), S_OK);
    EXPECT_NEAR(tempo(), 1.25, 0.01);
    // Returning to 1.0 makes the later 1.25 attributable to the percentage call alone.
    ASSERT_EQ(filter->SetTempo(1.0f), S_OK);
    EXPECT_NEAR(tempo(), 1.0, 0.01);
    ASSERT_EQ(filter->SetTempoChange(25.0f), S_OK);
    EXPECT_NEAR(tempo(), 1.25, 0.01);

    // Through the interface QueryInterface gives.
    CComPtr<ISoundTouchControl> control;
    ASSERT_EQ(hold->QueryInterface(IID_PPV_ARGS(&control)), S_OK);
    // The cast picks the interface's own part within the filter object, whose address can differ
    // from that of the object, so this is the pointer to compare with.
    EXPECT_EQ(control.get(), static_cast<ISoundTouchControl*>(filter));
}

TEST(SoundTouchFilter, AbuseTableLeavesTheProcessorWorkingAndUnchanged) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        std::string name;
        std::function<HRESULT(ISoundTouchControl*)> call;
    };
    const Row rows[] = {
        {"anti-alias length 0", [](ISoundTouchControl* c) { return c->SetSetting(SETTING_AA_FILTER_LENGTH, 0); }},
        {"anti-alias length 6", [](ISoundTouchControl* c) { return c->SetSetting(SETTING_AA_FILTER_LENGTH, 6); }},
        {"anti-alias length 12", [](ISoundTouchControl* c) { return c->SetSetting(SETTING_AA_FILTER_LENGTH, 12); }},
        {"anti-alias length -8", [](ISoundTouchControl* c) { return c->SetSetting(SETTING_AA_FILTER_LENGTH, -8); }},
        {"seek window 2^31 - 1",
         [](ISoundTouchControl* c) { return c->SetSetting(SETTING_SEEKWINDOW_MS, 0x7FFFFFFF); }},
        {"tempo 0", [](ISoundTouchControl* c) { return c->SetTempo(0); }},
        {"tempo change -100%", [](ISoundTouchControl* c) { return c->SetTempoChange(-100); }},
        {"rate 0", [](ISoundTouchControl* c) { return c->SetRate(0); }},
        {"rate change NaN", [&](ISoundTouchControl* c) { return c->SetRateChange(nan); }},
        {"pitch NaN", [&](ISoundTouchControl* c) { return c->SetPitch(nan); }},
        {"pitch 1000", [](ISoundTouchControl* c) { return c->SetPitch(1000); }},
        {"pitch -20 octaves", [](ISoundTouchControl* c) { return c->SetPitchOctaves(-20); }},
        {"pitch +100 semitones", [](ISoundTouchControl* c) { return c->SetPitchSemiTones(100); }},
    };
    // One filter goes through all the rows, so traces of several refused calls would add up and
    // show in the stream compared at the end.
    CComPtr<IBaseFilter> hold(NewFilter());
    auto* filter = static_cast<CSoundTouchFilter*>(hold.get());
    Chain chain(filter, MakePcmMediaType(kRate, 2, 16), kUpstreamCount, kUpstreamSize);
    ASSERT_TRUE(chain.connected);
    ASSERT_EQ(chain.Run(), S_OK);
    SoundTouchReference ref(2, kRate);
    ref.Start();
    ASSERT_EQ(filter->SetTempo(1.1f), S_OK);
    ref.St().setTempo(1.1f);
    // The length is read from the filter instead of being written here as a number; what matters
    // is that it stays as it was.
    int length = 0;
    filter->GetSetting(SETTING_AA_FILTER_LENGTH, &length);
    for (const Row& row : rows) {
        EXPECT_EQ(row.call(filter), E_INVALIDARG) << row.name;
        int now = 0;
        filter->GetSetting(SETTING_AA_FILTER_LENGTH, &now);
        EXPECT_EQ(now, length) << row.name;
        filter->GetSetting(SETTING_SEEKWINDOW_MS, &now);
        // 28 is the length the filter starts with, and no accepted call in this test changes it.
        EXPECT_EQ(now, 28) << row.name;
    }
    // A rate change still works (a half-applied length would make it throw), and the stream
    // comes out as from a processor that never saw the refused values.
    ASSERT_EQ(filter->SetRate(1.05f), S_OK);
    ref.St().setRate(1.05f);
    std::vector<std::int16_t> got, expected;
    // The refused calls came before the first buffer, so the whole stream is compared, from its
    // first frame on.
    for (std::size_t b = 0; b < 12; ++b) {
        const std::vector<std::int16_t> in = Tone(kBlock, 2, b * kBlock);
        const PushResult r = PushAndCollect(chain, in, 2, FrameTime(b * kBlock), FrameTime((b + 1) * kBlock));
        got.insert(got.end(), r.data.begin(), r.data.end());
        ref.Put(in);
        const std::vector<std::int16_t> want = ref.ReceiveAll();
        expected.insert(expected.end(), want.begin(), want.end());
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(got, expected);
}

TEST(SoundTouchFilter, ARefusedProbeLeavesTheStreamFormatAlone) {
    CComPtr<IBaseFilter> hold(NewFilter());
    auto* filter = static_cast<CSoundTouchFilter*>(hold.get());
    Chain chain(filter, MakePcmMediaType(kRate, 2, 16), kUpstreamCount, kUpstreamSize);
    ASSERT_TRUE(chain.connected);
    ASSERT_EQ(chain.Run(), S_OK);
    // A probe of a type with a one-byte block while streaming, as a QueryAccept makes it.
    const CMediaType probe = EditedPcm(kRate, 2, 16, [](CMediaType&, WAVEFORMATEX& f) { f.nBlockAlign = 1; });
    // A stereo 16-bit frame has 4 bytes. If the block size of 1 were kept and used for counting, a
    // buffer of 4608 bytes would pass for 4608 frames instead of 1152, so the comparison below
    // covers what follows the probe.
    EXPECT_EQ(filter->CheckInputType(&probe), VFW_E_TYPE_NOT_ACCEPTED);
    SoundTouchReference ref(2, kRate);
    ref.Start();
    std::vector<std::int16_t> got, expected;
    for (std::size_t b = 0; b < 10; ++b) {
        const std::vector<std::int16_t> in = Tone(kBlock, 2, b * kBlock);
        const PushResult r = PushAndCollect(chain, in, 2, FrameTime(b * kBlock), FrameTime((b + 1) * kBlock));
        got.insert(got.end(), r.data.begin(), r.data.end());
        ref.Put(in);
        const std::vector<std::int16_t> want = ref.ReceiveAll();
        expected.insert(expected.end(), want.begin(), want.end());
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(got, expected);
}

// An allocator that grants half the buffer size asked for.
class ShrinkingAllocator : public CMemAllocator {
  public:
    ShrinkingAllocator() : CMemAllocator("shrinking", nullptr, &m_hr) {}
    // Works on a copy, so the caller's request keeps its numbers and only the granted properties
    // show the cut: a request for 36864 bytes is granted as 18432.
    HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
        ALLOCATOR_PROPERTIES less = *request;
        less.cbBuffer /= 2;
        return CMemAllocator::SetProperties(&less, actual);
    }

  private:
    HRESULT m_hr = S_OK;
};

TEST(SoundTouchFilter, DecideBufferSizeAsksForTwiceTheUpstreamBuffering) {
    {
        // The size is derived from the buffering on the input side, so without a connected input
        // there is nothing to work from and the call has to fail.
        CComPtr<IBaseFilter> hold(NewFilter());
        auto* filter = static_cast<CSoundTouchFilter*>(hold.get());
        CComPtr<IMemAllocator> allocator(new ShrinkingAllocator());
        ALLOCATOR_PROPERTIES request{};
        EXPECT_EQ(filter->DecideBufferSize(allocator, &request), E_UNEXPECTED) << "input not connected";
    }
    CComPtr<IBaseFilter> hold(NewFilter());
    auto* filter = static_cast<CSoundTouchFilter*>(hold.get());
    Chain chain(filter, MakePcmMediaType(kRate, 2, 16), kUpstreamCount, kUpstreamSize);
    ASSERT_TRUE(chain.connected);
    CComPtr<IMemAllocator> used;
    // Takes the allocator the sink's pin really uses, so the numbers below are what the connection
    // agreed on.
    ASSERT_EQ(chain.sink->Pin().GetAllocator(&used), S_OK);
    ALLOCATOR_PROPERTIES props{};
    ASSERT_EQ(used->GetProperties(&props), S_OK);
    // All the space is in one buffer: 2 * 4 * 4608 = 36864 bytes, or 9216 stereo frames. The test
    // gives the product and the plain number, so a change to the constants above is noticed as
    // well.
    EXPECT_EQ(props.cBuffers, 1);
    EXPECT_EQ(props.cbBuffer, 2 * kUpstreamCount * kUpstreamSize);
    EXPECT_EQ(props.cbBuffer, 36'864);
    EXPECT_EQ(props.cbAlign, 1);

    CComPtr<IMemAllocator> shrinking(new ShrinkingAllocator());
    ALLOCATOR_PROPERTIES request{};
    // The allocator reports success but grants half. The filter has to compare the grant with its
    // need and refuse, instead of going on with a buffer that is too small.
    EXPECT_EQ(filter->DecideBufferSize(shrinking, &request), E_FAIL);
    EXPECT_EQ(filter->DecideBufferSize(nullptr, &request), E_POINTER);
    EXPECT_EQ(filter->DecideBufferSize(shrinking, nullptr), E_POINTER);
}

// The chain's output for `buffers` buffers of a tone from a fresh reference.
std::vector<std::int16_t> FreshReferenceOutput(std::size_t buffers, std::size_t offset, double frequency) {
    // The reference keeps its initial settings, because the test that uses this function changes
    // none on its filter.
    SoundTouchReference ref(2, kRate);
    ref.Start();
    std::vector<std::int16_t> all;
    for (std::size_t b = 0; b < buffers; ++b) {
        ref.Put(Tone(kBlock, 2, offset + b * kBlock, 0.5, frequency));
        const std::vector<std::int16_t> part = ref.ReceiveAll();
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

TEST(SoundTouchFilter, EachStartAndEachFlushBeginWithAnEmptyProcessor) {
    struct Row {
        const char* name;
        bool restart;  // stop and run again; else a flush (a seek)
    };
    for (const Row& row : {Row{"stop and run", true}, Row{"flush", false}}) {
        CComPtr<IBaseFilter> hold(NewFilter());
        auto* filter = static_cast<CSoundTouchFilter*>(hold.get());
        Chain chain(filter, MakePcmMediaType(kRate, 2, 16), kUpstreamCount, kUpstreamSize);
        ASSERT_TRUE(chain.connected) << row.name;
        ASSERT_EQ(chain.Run(), S_OK) << row.name;
        // These buffers are never drained, so the processor still holds part of the first tone
        // when the break comes.
        for (std::size_t b = 0; b < 8; ++b) {
            const std::vector<std::int16_t> in = Tone(kBlock, 2, b * kBlock, 0.5, 440);
            ASSERT_EQ(chain.PushBuffer(in.data(), kBlock, FrameTime(b * kBlock), FrameTime((b + 1) * kBlock)), S_OK);
        }
        if (row.restart) {
            chain.Stop();
            ASSERT_EQ(chain.Run(), S_OK) << row.name;
        } else {
            ASSERT_EQ(chain.Flush(), S_OK) << row.name;
        }
        // The samples from before the break stay in the sink's list, so the comparison starts
        // after them.
        const std::size_t first = chain.Samples().size();
        // A different tone after the break: none of the first one may come out.
        for (std::size_t b = 0; b < 8; ++b) {
            const std::vector<std::int16_t> in = Tone(kBlock, 2, 1000 + b * kBlock, 0.5, 1000);
            ASSERT_EQ(chain.PushBuffer(in.data(), kBlock, FrameTime(b * kBlock), FrameTime((b + 1) * kBlock)), S_OK);
        }
        // The arguments repeat the loop above: eight buffers from frame 1000 on at 1000 Hz. Both
        // have to be changed together. Any remainder of the first tone would alter or shift the
        // output and break the equality.
        const std::vector<std::int16_t> expected = FreshReferenceOutput(8, 1000, 1000);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(chain.Output(first), expected) << row.name;
    }
}

TEST(SoundTouchFilter, EndOfStreamDeliversTheLastFramesThenTheEnd) {
    struct Row {
        float tempo;
        std::size_t buffers;
    };
    // The rows expect 36864, 46080, 23040 and 2304 frames. The last is a stream of only 52 ms,
    // which the processor holds for the most part until the end.
    for (const Row& row : {Row{1.25f, 40}, Row{1.0f, 40}, Row{0.5f, 10}, Row{1.0f, 2}}) {
        TempoChain stretch(row.tempo);
        ASSERT_TRUE(stretch.running);
        Chain& chain = stretch.chain;
        for (std::size_t b = 0; b < row.buffers; ++b) {
            const std::vector<std::int16_t> in = Tone(kBlock, 2, b * kBlock);
            ASSERT_EQ(chain.PushBuffer(in.data(), kBlock, FrameTime(b * kBlock), FrameTime((b + 1) * kBlock)), S_OK);
        }
        const std::size_t beforeEnd = chain.Samples().size();
        const double expected = static_cast<double>(row.buffers * kBlock) / row.tempo;
        // At least 1000 frames, about 23 ms, must still be missing at this point; otherwise the
        // drain below would have nothing to show.
        EXPECT_LT(static_cast<double>(chain.Output().size() / 2) + 1000, expected) << "tempo " << row.tempo;
        ASSERT_EQ(chain.EndOfStream(), S_OK);
        // The end has to be passed on exactly once, after the drained samples.
        EXPECT_EQ(chain.sink->Pin().endOfStreams, 1);
        // Allows 64 frames, about 1.5 ms, between the delivered total and the ideal length.
        EXPECT_NEAR(static_cast<double>(chain.Output().size() / 2), expected, 64) << "tempo " << row.tempo;
        ASSERT_GT(chain.Samples().size(), beforeEnd) << "tempo " << row.tempo;
        const REFERENCE_TIME end = FrameTime(row.buffers * kBlock);
        // Looks at the drained samples alone. The one before the first of them exists, since even
        // a buffer without output delivers an empty sample, and so the index i - 1 is valid.
        for (std::size_t i = beforeEnd; i < chain.Samples().size(); ++i) {
            const Received& r = chain.Samples()[i];
            // The count is the number of ends the sink had seen when this sample came; anything
            // but 0 means audio arrived too late to be played.
            EXPECT_EQ(r.endOfStreamsBefore, 0) << "data after the end, tempo " << row.tempo;
            EXPECT_EQ(r.timeResult, S_OK);
            // Slowed down, the timeline leads by the processor's mean lead (some 20 ms at 0.5).
            EXPECT_LE(r.start, end + FrameTime(kRate / 25)) << "tempo " << row.tempo;
            EXPECT_EQ(r.start, chain.Samples()[i - 1].stop)
                << "drained frames continue the timeline, tempo " << row.tempo;
        }
    }
}

}  // namespace
