#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "FilterTestSupport.h"
#include "engine/filters/GraphicEqFilter.h"

namespace {

// Frames the equaliser gathers before it produces output, and below it the frames it still holds
// back afterwards. The first complete block therefore yields 8,191 - 4,095 = 4,096 frames, a later
// one a full 8,191, and the held-back frames come only with the end of the stream.
constexpr int kN = 8191;
constexpr int kH = 4095;
using filtertest::kSecond;

CMediaType Pcm(DWORD rate, WORD channels) { return MakePcmMediaType(rate, channels, 16); }

// --- a test graph: the shared source we push from, the filter, the recording sink ---------

using filtertest::Received;
using filtertest::SinkFilter;
using filtertest::SourceFilter;

// Source -> equaliser -> sink, connected and paced by a clock as in a playing deck; torn down
// in the destructor.
class TestGraph {
  public:
    // Connects upstream first: the equaliser offers on its output only the type its input
    // accepted, so the input pin has to be joined before the output pin. A failed step skips the
    // connections after it and leaves `connected` false, which the tests assert on before they
    // stream. The format is copied by value for the byte and time arithmetic in the push methods.
    TestGraph(const CMediaType& type, LONG count, LONG size)
        : m_format(*reinterpret_cast<const WAVEFORMATEX*>(type.Format())) {
        HRESULT hr = S_OK;
        eq = new CGraphicEqFilter(nullptr, &hr);
        source = new SourceFilter(type, count, size);
        sink = new SinkFilter();
        m_refs[0] = static_cast<IBaseFilter*>(eq);
        m_refs[1] = static_cast<IBaseFilter*>(source);
        m_refs[2] = static_cast<IBaseFilter*>(sink);
        connected = SUCCEEDED(hr) && source->Pin().Connect(eq->GetPin(0), nullptr) == S_OK &&
                    eq->GetPin(1)->Connect(&sink->Pin(), nullptr) == S_OK;
        filtertest::PaceByClock({source, eq, sink});
    }
    ~TestGraph() {
        // Pins of the base classes refuse to disconnect while their filter is running or paused,
        // so the filters are stopped first. Disconnecting both ends of each link drops the
        // references the pins hold on each other, which would otherwise keep the filters alive.
        Stop();
        for (IPin* pin : {static_cast<IPin*>(&source->Pin()), static_cast<IPin*>(eq->GetPin(0)),
                          static_cast<IPin*>(eq->GetPin(1)), static_cast<IPin*>(&sink->Pin())})
            pin->Disconnect();
    }

    HRESULT Pause() {
        // Starts from the sink upward, so that each filter is ready to receive before the one
        // feeding it becomes active; Stop goes the other way and silences the source first. The
        // first failure ends the sequence and is returned.
        HRESULT hr = sink->Pause();
        if (SUCCEEDED(hr)) hr = eq->Pause();
        if (SUCCEEDED(hr)) hr = source->Pause();
        return hr;
    }
    HRESULT Run() {
        HRESULT hr = sink->Run(0);
        if (SUCCEEDED(hr)) hr = eq->Run(0);
        if (SUCCEEDED(hr)) hr = source->Run(0);
        return hr;
    }
    void Stop() {
        source->Stop();
        eq->Stop();
        sink->Stop();
    }

    // Pushes interleaved frames in buffers of the source's allocator, each stamped from the
    // frame count after `start` (no times when start is negative).
    HRESULT Push(const std::vector<std::int16_t>& pcm, REFERENCE_TIME start = 0) {
        const int channels = m_format.nChannels;
        const std::size_t frames = pcm.size() / channels;
        std::size_t done = 0;
        while (done < frames) {
            // Declared inside the loop so that the reference goes back to the allocator before the
            // next GetDeliveryBuffer. Several tests give the source a single buffer, and a sample
            // still held here would keep that call waiting.
            CComPtr<IMediaSample> sample;
            HRESULT hr = source->Pin().GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
            if (FAILED(hr)) return hr;
            BYTE* p = nullptr;
            sample->GetPointer(&p);
            const std::size_t n = std::min<std::size_t>(frames - done, sample->GetSize() / m_format.nBlockAlign);
            std::memcpy(p, pcm.data() + done * channels, n * m_format.nBlockAlign);
            sample->SetActualDataLength(static_cast<LONG>(n * m_format.nBlockAlign));
            if (start >= 0) {
                // Both times come from the running frame count and not from the previous stop, so
                // truncation does not add up, and one buffer's stop equals the next one's start.
                // With 256 frames at 44.1 kHz the first buffer ends at 58,049 units of 100 ns, cut
                // from 58,049.9.
                REFERENCE_TIME t0 = start + static_cast<REFERENCE_TIME>(done) * kSecond / m_format.nSamplesPerSec;
                REFERENCE_TIME t1 = start + static_cast<REFERENCE_TIME>(done + n) * kSecond / m_format.nSamplesPerSec;
                sample->SetTime(&t0, &t1);
            }
            hr = source->Pin().Deliver(sample);
            // S_FALSE from downstream means that it takes no more data, so it ends the push just
            // as a failure does.
            if (hr != S_OK) return hr;
            done += n;
        }
        return S_OK;
    }
    // Pushes one sample of `frames` frames of `pcm` from frame `from` with the given times
    // (null for none).
    HRESULT PushSample(const std::vector<std::int16_t>& pcm, std::size_t from, std::size_t frames,
                       REFERENCE_TIME* start, REFERENCE_TIME* stop, LONGLONG* mediaStart, LONGLONG* mediaStop) {
        CComPtr<IMediaSample> sample;
        HRESULT hr = source->Pin().GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;
        if (static_cast<LONG>(frames * m_format.nBlockAlign) > sample->GetSize()) return E_INVALIDARG;
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        std::memcpy(p, pcm.data() + from * m_format.nChannels, frames * m_format.nBlockAlign);
        sample->SetActualDataLength(static_cast<LONG>(frames * m_format.nBlockAlign));
        sample->SetTime(start, stop);
        sample->SetMediaTime(mediaStart, mediaStop);
        return source->Pin().Deliver(sample);
    }
    HRESULT EndOfStream() { return source->Pin().DeliverEndOfStream(); }
    HRESULT Flush() {
        HRESULT hr = source->Pin().DeliverBeginFlush();
        if (SUCCEEDED(hr)) hr = source->Pin().DeliverEndFlush();
        return hr;
    }

    // Everything the sink received, interleaved.
    std::vector<std::int16_t> Output() const {
        std::vector<std::int16_t> all;
        for (const Received& r : sink->Pin().samples) all.insert(all.end(), r.data.begin(), r.data.end());
        return all;
    }

    CGraphicEqFilter* eq = nullptr;
    SourceFilter* source = nullptr;
    SinkFilter* sink = nullptr;
    bool connected = false;

  private:
    WAVEFORMATEX m_format;
    CComPtr<IBaseFilter> m_refs[3];
};

// Repeatable for a given seed, so two calls with the same arguments give the same material. The
// amplitude has to stay within 32,767, or the cast to 16 bits would wrap.
std::vector<std::int16_t> Noise(std::size_t values, unsigned seed, int amplitude = 16000) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(-amplitude, amplitude);
    std::vector<std::int16_t> v(values);
    for (auto& s : v) s = static_cast<std::int16_t>(dist(rng));
    return v;
}

// A tone on every channel of `frames` interleaved frames.
std::vector<std::int16_t> Tone(std::size_t frames, int channels, double frequency, double rate, double amplitude) {
    std::vector<std::int16_t> v(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        const double s = amplitude * std::sin(2.0 * std::numbers::pi * frequency * i / rate);
        for (int c = 0; c < channels; ++c) v[i * channels + c] = static_cast<std::int16_t>(std::lround(s * 32767.0));
    }
    return v;
}

// --- the pure helpers -------------------------------------------------------------------

TEST(GraphicEqConversions, SampleBackToSixteenBitsTruncatesAndSaturates) {
    struct Row {
        double v;
        int want;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The value is multiplied by 32,767, limited to the 16-bit range and cut toward zero. So 0.5
    // gives 16,383.5 and ends as 16,383, a step of 1/32,768 falls just short of 1 and ends as 0,
    // and -1.0 gives -32,767; -32,768 appears only for values beyond that. NaN has no place in the
    // range and becomes 0.
    const Row rows[] = {
        {0.0, 0},
        {32767.0 / 32768.0, 32766},
        {1.0 / 32768.0, 0},
        {-1.0 / 32768.0, 0},
        {0.5, 16383},
        {-0.5, -16383},
        {-1.0, -32767},
        {1.0, 32767},
        {1.5, 32767},
        {-1.5, -32768},
        {1e300, 32767},
        {-1e300, -32768},
        {inf, 32767},
        {-inf, -32768},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const Row& row : rows) EXPECT_EQ(EqSampleFromDouble(row.v), row.want) << "value " << row.v;
}

TEST(GraphicEqConversions, LevelToGain) {
    struct Row {
        int level;
        double want;
    };
    const Row rows[] = {
        {20, 1.0},       {0, 10.0},        {40, 0.1},     {19, std::pow(10.0, 0.05)}, {21, std::pow(10.0, -0.05)},
        {INT_MIN, 1e10}, {INT_MAX, 1e-10}, {-1000, 1e10},
    };
    for (const Row& row : rows)
        EXPECT_NEAR(EqGainFromLevel(row.level), row.want, row.want * 1e-12) << "level " << row.level;
}

// --- the filter on its own ----------------------------------------------------------------

class GraphicEqFilterAlone : public ::testing::Test {
  protected:
    GraphicEqFilterAlone() : m_eq(new CGraphicEqFilter(nullptr, &m_hr)), m_ref(static_cast<IBaseFilter*>(m_eq)) {}
    CGraphicEqFilter& Eq() { return *m_eq; }

    // Declared ahead of m_eq because members are initialised in declaration order: the filter's
    // constructor gets its address and may store a failure there, which a later initialiser would
    // wipe out.
    HRESULT m_hr = S_OK;
    CGraphicEqFilter* m_eq;
    CComPtr<IBaseFilter> m_ref;
};

TEST_F(GraphicEqFilterAlone, NameAndInterfaces) {
    EXPECT_EQ(m_hr, S_OK);
    FILTER_INFO info{};
    ASSERT_EQ(m_ref->QueryFilterInfo(&info), S_OK);
    CLSID clsid{};
    ASSERT_EQ(m_ref->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_GraphicEqFilter);

    CComPtr<IEqualizerControl> control;
    ASSERT_EQ(m_ref.QueryInterface(IID_IEqualizerControl, control), S_OK);
    EXPECT_EQ(control.get(), static_cast<IEqualizerControl*>(m_eq));
    CComPtr<IBaseFilter> back;
    ASSERT_EQ(control.QueryInterface(IID_IBaseFilter, back), S_OK);
    EXPECT_EQ(back.get(), m_ref.get());

    IPin* in = nullptr;
    ASSERT_EQ(m_ref->FindPin(u"XForm In", &in), S_OK);
    in->Release();
    IPin* out = nullptr;
    ASSERT_EQ(m_ref->FindPin(u"XForm Out", &out), S_OK);
    out->Release();
}

TEST_F(GraphicEqFilterAlone, BandLevels) {
    for (int band = 0; band < kEqualizerBandCount; ++band) {
        int level = -1;
        ASSERT_EQ(Eq().GetBandLevel(band, &level), S_OK);
        EXPECT_EQ(level, 20) << "band " << band;
    }
    struct Row {
        int band;
        int level;
        HRESULT want;
    };
    const Row rows[] = {
        {0, 3, S_OK},          {17, 40, S_OK},        {5, INT_MIN, S_OK},         {6, INT_MAX, S_OK},
        {-1, 9, E_INVALIDARG}, {18, 9, E_INVALIDARG}, {INT_MIN, 9, E_INVALIDARG},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("band " + std::to_string(row.band));
        EXPECT_EQ(Eq().SetBandLevel(row.band, row.level), row.want);
        int level = 12345;
        EXPECT_EQ(Eq().GetBandLevel(row.band, &level), row.want);
        if (row.want == S_OK)
            EXPECT_EQ(level, row.level);
        else
            EXPECT_EQ(level, 12345);
    }
    EXPECT_EQ(Eq().GetBandLevel(0, nullptr), E_POINTER);
    // The refused calls changed nothing.
    int level = 0;
    Eq().GetBandLevel(0, &level);
    EXPECT_EQ(level, 3);
    Eq().GetBandLevel(17, &level);
    EXPECT_EQ(level, 40);
}

CMediaType WithFormat(const CMediaType& base, void (*edit)(WAVEFORMATEX&)) {
    CMediaType mt(base);
    WAVEFORMATEX wfx;
    std::memcpy(&wfx, mt.Format(), sizeof wfx);
    edit(wfx);
    mt.SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof wfx);
    return mt;
}

TEST_F(GraphicEqFilterAlone, InputTypes) {
    struct Row {
        const char* name;
        CMediaType type;
        HRESULT want;
    };
    CMediaType notPcm = Pcm(44100, 2);
    notPcm.SetSubtype(&MEDIASUBTYPE_WAVE);
    CMediaType notAudio = Pcm(44100, 2);
    notAudio.SetType(&MEDIATYPE_Stream);
    CMediaType noWaveFormat = Pcm(44100, 2);
    noWaveFormat.SetFormatType(&FORMAT_None);
    CMediaType shortBlock = Pcm(44100, 2);
    const std::vector<BYTE> first16(shortBlock.Format(), shortBlock.Format() + 16);
    shortBlock.SetFormat(first16.data(), 16);
    CMediaType noBlock = Pcm(44100, 2);
    noBlock.ResetFormatBuffer();
    CMediaType longBlock = Pcm(44100, 1);
    longBlock.ReallocFormatBuffer(40);

    const Row rows[] = {
        {"44.1 kHz stereo", Pcm(44100, 2), S_OK},
        {"8 kHz mono", Pcm(8000, 1), S_OK},
        {"48 kHz stereo", Pcm(48000, 2), S_OK},
        {"a longer format block", longBlock, S_OK},
        {"24-bit", MakePcmMediaType(44100, 2, 24), VFW_E_TYPE_NOT_ACCEPTED},
        {"96 kHz", Pcm(96000, 2), VFW_E_TYPE_NOT_ACCEPTED},
        {"7999 Hz", Pcm(7999, 1), VFW_E_TYPE_NOT_ACCEPTED},
        {"6 channels", Pcm(44100, 6), VFW_E_TYPE_NOT_ACCEPTED},
        {"no channels", WithFormat(Pcm(44100, 1), [](WAVEFORMATEX& f) { f.nChannels = 0; }), VFW_E_TYPE_NOT_ACCEPTED},
        {"block alignment 0", WithFormat(Pcm(44100, 2), [](WAVEFORMATEX& f) { f.nBlockAlign = 0; }),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"stereo with mono alignment", WithFormat(Pcm(44100, 2), [](WAVEFORMATEX& f) { f.nBlockAlign = 2; }),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"mono with stereo alignment", WithFormat(Pcm(44100, 1), [](WAVEFORMATEX& f) { f.nBlockAlign = 4; }),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"not PCM", notPcm, VFW_E_TYPE_NOT_ACCEPTED},
        {"not audio", notAudio, VFW_E_TYPE_NOT_ACCEPTED},
        {"not a wave format", noWaveFormat, VFW_E_TYPE_NOT_ACCEPTED},
        {"16-byte format block", shortBlock, VFW_E_TYPE_NOT_ACCEPTED},
        {"no format block", noBlock, VFW_E_TYPE_NOT_ACCEPTED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A known state: an accepted 32 kHz mono type with one band changed.
        const CMediaType previous = Pcm(32000, 1);
        ASSERT_EQ(Eq().CheckInputType(&previous), S_OK);
        ASSERT_EQ(Eq().SetBandLevel(4, 33), S_OK);

        EXPECT_EQ(Eq().CheckInputType(&row.type), row.want);
        int level = 0;
        Eq().GetBandLevel(4, &level);
        CMediaType offered;
        ASSERT_EQ(Eq().GetMediaType(0, &offered), S_OK);
        if (row.want == S_OK) {
            // An accepted type forgets the levels and becomes the only output type.
            EXPECT_EQ(level, 20);
            EXPECT_TRUE(offered == row.type);
        } else {
            EXPECT_EQ(level, 33);
            EXPECT_TRUE(offered == previous);
        }
        CMediaType none;
        EXPECT_EQ(Eq().GetMediaType(1, &none), VFW_S_NO_MORE_ITEMS);
        EXPECT_EQ(Eq().GetMediaType(-1, &none), VFW_S_NO_MORE_ITEMS);
    }
}

TEST_F(GraphicEqFilterAlone, OutputTypeMustBeTheInputType) {
    const CMediaType in = Pcm(44100, 2);
    const CMediaType other = Pcm(48000, 2);
    EXPECT_EQ(Eq().CheckTransform(&in, &in), S_OK);
    EXPECT_EQ(Eq().CheckTransform(&in, &other), VFW_E_TYPE_NOT_ACCEPTED);
}

// --- the filter in a graph ----------------------------------------------------------------

struct StreamCase {
    const char* name;
    DWORD rate;
    WORD channels;
    LONG count;  // upstream buffers
    LONG size;   // bytes each
};

const StreamCase kStreamCases[] = {
    {"stereo 44.1 kHz, one 1024-byte buffer", 44100, 2, 1, 1024},
    {"mono 48 kHz, one 1024-byte buffer", 48000, 1, 1, 1024},
    {"stereo 44.1 kHz, four 96000-byte buffers", 44100, 2, 4, 96000},
    {"mono 8 kHz, two 3000-byte buffers", 8000, 1, 2, 3000},
};

TEST(GraphicEqFilterStream, FlatLevelsGiveEveryFrameBackInTime) {
    for (const StreamCase& c : kStreamCases) {
        SCOPED_TRACE(c.name);
        TestGraph g(Pcm(c.rate, c.channels), c.count, c.size);
        ASSERT_TRUE(g.connected);
        ASSERT_EQ(g.Pause(), S_OK);

        // Channels get different material, so a swap or a mix shows.
        const std::size_t frames = 3 * kN + 1234;
        std::vector<std::int16_t> in = Noise(frames * c.channels, c.rate + c.channels);
        const REFERENCE_TIME start = 5 * kSecond;
        ASSERT_EQ(g.Push(in, start), S_OK);
        // The three whole blocks in 25,807 frames have given out 3 * 8,191 - 4,095 = 20,478 frames
        // so far; the remaining 5,329 come out only when the end of the stream drains the filter.
        ASSERT_EQ(g.EndOfStream(), S_OK);
        EXPECT_EQ(g.sink->Pin().endOfStreams, 1);

        const std::vector<std::int16_t> out = g.Output();
        ASSERT_EQ(out.size(), in.size()) << "every input frame comes out";
        for (std::size_t i = 0; i < out.size(); ++i) {
            // Flat levels still pass through the conversion that divides by 32,768 and multiplies
            // by 32,767 before cutting: 16,384 becomes 16,383.5 and then 16,383. A tiny arithmetic
            // error next to a whole number can shift the cut by one step, hence the tolerance of
            // 1.
            const int want = static_cast<int>(in[i] * 32767.0 / 32768.0);
            ASSERT_NEAR(out[i], want, 1) << "value " << i;
        }

        // One output sample per input sample: empty until a block is complete, then 4,096
        // frames, then whole blocks; never past the buffer; then the drained rest. Times are
        // contiguous from the first input's start, on the inputs' timeline (which rounds each
        // input's times to the 100 ns unit).
        const auto& samples = g.sink->Pin().samples;
        const std::size_t perBuffer = c.size / (2 * c.channels);
        const std::size_t inputs = (frames + perBuffer - 1) / perBuffer;
        ASSERT_GE(samples.size(), inputs);
        std::size_t seen = 0;
        REFERENCE_TIME previousStop = start;
        for (std::size_t s = 0; s < samples.size(); ++s) {
            SCOPED_TRACE("sample " + std::to_string(s));
            const Received& r = samples[s];
            ASSERT_LE(static_cast<LONG>(r.data.size() * 2), r.size);
            const std::size_t n = r.data.size() / c.channels;
            if (s < inputs) {
                // Expected total after this input. With 256 frames per buffer the 32nd input
                // brings the count to 8,192, one block is complete and 4,096 frames come out; the
                // 64th completes the second block and raises the total to 12,287. Inputs in
                // between give empty samples.
                const std::size_t fed = std::min(frames, (s + 1) * perBuffer);
                const std::size_t blocks = fed / kN;
                EXPECT_EQ(seen + n, blocks == 0 ? 0 : blocks * kN - kH);
            }
            if (n == 0) continue;
            ASSERT_EQ(r.timeResult, S_OK);
            EXPECT_EQ(r.start, previousStop);
            EXPECT_NEAR(r.start, start + static_cast<REFERENCE_TIME>(seen) * kSecond / c.rate, 1);
            seen += n;
            EXPECT_NEAR(r.stop, start + static_cast<REFERENCE_TIME>(seen) * kSecond / c.rate, 1);
            previousStop = r.stop;
        }
    }
}

TEST(GraphicEqFilterStream, EachOutputCarriesTheTimeOfTheInputFrameItStartsWith) {
    // Time-stretched input: each sample's frames span its own time, but the next sample starts
    // where the source went on, leaving gaps (tempo above 1) or overlaps (below 1) between
    // them; a drained rest of zero span ends it. Media times sit apart from the sample times
    // so that a mix-up shows.
    constexpr DWORD kRate = 44100;
    constexpr LONGLONG kMediaOffset = -3 * kSecond;
    struct Input {
        std::size_t frames;
        double advance;  // the source's frames per frame, up to the next input's start
        bool hasStop;
        bool zeroSpan;
    };
    std::vector<Input> inputs = {{4096, 1.25, true, false}};  // the first output ends on its end
    const std::size_t sizes[] = {1000, 4096, 37, 2500, 1, 3333, 4000, 777};
    const double advances[] = {1.25, 0.8, 1.5, 1.0, 0.5, 2.0};
    for (int i = 0; i < 40; ++i) inputs.push_back({sizes[i % 8], advances[i % 6], i != 17, false});
    inputs.push_back({1500, 0.0, true, true});

    struct Timed {
        std::size_t first;
        std::size_t frames;
        REFERENCE_TIME start, stop;
    };
    std::vector<Timed> timeline;
    std::size_t total = 0;
    REFERENCE_TIME t = 7 * kSecond + 12345;
    for (const Input& in : inputs) {
        const REFERENCE_TIME own = in.zeroSpan ? 0 : static_cast<REFERENCE_TIME>(in.frames) * kSecond / kRate;
        timeline.push_back({total, in.frames, t, t + own});
        total += in.frames;
        t += std::llround(in.frames * in.advance * kSecond / kRate);
    }
    // The time input frame `frame` had; the frame after the last is the end of the last input.
    auto timeOf = [&](std::size_t frame) -> double {
        for (const Timed& x : timeline)
            if (frame < x.first + x.frames)
                return x.start +
                       static_cast<double>(frame - x.first) * static_cast<double>(x.stop - x.start) / x.frames;
        return static_cast<double>(timeline.back().stop);
    };

    for (WORD channels : {WORD{1}, WORD{2}}) {
        SCOPED_TRACE(std::to_string(channels) + " channel(s)");
        TestGraph g(Pcm(kRate, channels), 1, 4096 * 2 * channels);
        ASSERT_TRUE(g.connected);
        ASSERT_EQ(g.Pause(), S_OK);
        const std::vector<std::int16_t> pcm = Noise(total * channels, 77 + channels);
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            REFERENCE_TIME start = timeline[i].start, stop = timeline[i].stop;
            LONGLONG mediaStart = start + kMediaOffset, mediaStop = stop + kMediaOffset;
            ASSERT_EQ(g.PushSample(pcm, timeline[i].first, inputs[i].frames, &start,
                                   inputs[i].hasStop ? &stop : nullptr, &mediaStart, &mediaStop),
                      S_OK)
                << "input " << i;
        }
        ASSERT_EQ(g.EndOfStream(), S_OK);
        ASSERT_EQ(g.Output().size(), pcm.size());

        std::size_t seen = 0;
        int stamped = 0;
        for (const Received& r : g.sink->Pin().samples) {
            const std::size_t n = r.data.size() / channels;
            if (n == 0) continue;
            SCOPED_TRACE("output of frames " + std::to_string(seen) + " to " + std::to_string(seen + n));
            ASSERT_EQ(r.timeResult, S_OK);
            ASSERT_EQ(r.mediaTimeResult, S_OK);
            EXPECT_NEAR(static_cast<double>(r.start), timeOf(seen), 1.0);
            EXPECT_NEAR(static_cast<double>(r.stop), timeOf(seen + n), 1.0);
            EXPECT_NEAR(static_cast<double>(r.mediaStart), timeOf(seen) + kMediaOffset, 1.0);
            EXPECT_NEAR(static_cast<double>(r.mediaStop), timeOf(seen + n) + kMediaOffset, 1.0);
            seen += n;
            ++stamped;
        }
        EXPECT_EQ(seen, total);
        EXPECT_GE(stamped, 4);
    }
}

TEST(GraphicEqFilterStream, OutputBuffersHoldACompletedBlock) {
    for (const StreamCase& c : kStreamCases) {
        SCOPED_TRACE(c.name);
        TestGraph g(Pcm(c.rate, c.channels), c.count, c.size);
        ASSERT_TRUE(g.connected);
        ALLOCATOR_PROPERTIES props{};
        IMemAllocator* allocator = static_cast<CTransformOutputPin*>(g.eq->GetPin(1))->Allocator();
        ASSERT_NE(allocator, nullptr);
        ASSERT_EQ(allocator->GetProperties(&props), S_OK);
        const LONG align = 2 * c.channels;
        const LONG inFrames = c.size / align;
        const LONG blocks = std::max<LONG>(1, (inFrames + kN - 1) / kN);
        EXPECT_EQ(props.cBuffers, 1);
        // Room for the blocks a single input can complete: with up to 8,190 frames waiting, 24,000
        // more make 32,190, which hold three blocks, the same as 24,000 / 8,191 rounded up. The
        // larger bound wins: 32,764 bytes for one 1,024-byte stereo buffer, where twice the
        // upstream total is just 2,048, but 768,000 for four buffers of 96,000.
        EXPECT_EQ(props.cbBuffer, std::max<LONG>(2 * c.count * c.size, blocks * kN * align));
    }
}

TEST(GraphicEqFilterStream, SamplesWithoutTimesGiveOutputWithoutTimes) {
    TestGraph g(Pcm(44100, 2), 1, 4096);
    ASSERT_TRUE(g.connected);
    ASSERT_EQ(g.Pause(), S_OK);
    // The -1 makes Push leave the times off. Two whole blocks produce output while streaming, so
    // no end of stream is needed here.
    ASSERT_EQ(g.Push(Noise(2 * kN * 2, 9), -1), S_OK);
    bool any = false;
    for (const Received& r : g.sink->Pin().samples) {
        if (r.data.empty()) continue;
        any = true;
        EXPECT_EQ(r.timeResult, VFW_E_SAMPLE_TIME_NOT_SET);
    }
    EXPECT_TRUE(any);
}

TEST(GraphicEqFilterStream, FlushDropsEverythingFromBeforeIt) {
    const CMediaType type = Pcm(44100, 2);
    const std::vector<std::int16_t> before = Noise((kN + 3000) * 2, 61, 30000);
    const std::vector<std::int16_t> after = Noise((2 * kN + 500) * 2, 62);
    const REFERENCE_TIME seekTo = 42 * kSecond;

    TestGraph fresh(type, 1, 4096);
    ASSERT_TRUE(fresh.connected);
    // Set after connecting, which resets the levels. The boost makes output values depend on
    // neighbouring input, so history that survived the flush in the second graph would alter its
    // output and break the comparison with this one.
    ASSERT_EQ(fresh.eq->SetBandLevel(9, 0), S_OK);
    ASSERT_EQ(fresh.Pause(), S_OK);
    ASSERT_EQ(fresh.Push(after, seekTo), S_OK);
    ASSERT_EQ(fresh.EndOfStream(), S_OK);

    TestGraph g(type, 1, 4096);
    ASSERT_TRUE(g.connected);
    ASSERT_EQ(g.eq->SetBandLevel(9, 0), S_OK);
    ASSERT_EQ(g.Pause(), S_OK);
    // One whole block has given output and 3,000 frames wait in the next when the flush comes, so
    // both the held-back frames and the unfinished block have to go.
    ASSERT_EQ(g.Push(before, 0), S_OK);
    ASSERT_EQ(g.Flush(), S_OK);
    g.sink->Pin().samples.clear();
    ASSERT_EQ(g.Push(after, seekTo), S_OK);
    ASSERT_EQ(g.EndOfStream(), S_OK);

    EXPECT_EQ(g.Output(), fresh.Output());
    const auto& samples = g.sink->Pin().samples;
    const auto first = std::find_if(samples.begin(), samples.end(), [](const Received& r) { return !r.data.empty(); });
    ASSERT_NE(first, samples.end());
    EXPECT_EQ(first->start, seekTo);
}

double Rms(const std::vector<std::int16_t>& v, int channels, int channel, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += static_cast<double>(v[i * channels + channel]) * v[i * channels + channel];
    return std::sqrt(sum / static_cast<double>(to - from));
}

TEST(GraphicEqFilterStream, BandLevelSetWhileConnectedActsAndSurvivesStateChanges) {
    const double rate = 44100.0;
    const int band = 10;  // 2,093 .. 2,960 Hz
    // Band n lies between edges n - 1 and n, so this formula needs a band of at least 1. The
    // geometric mean is the middle on a logarithmic scale, here about 2,489 Hz. The second tone
    // sits in the middle of band 12, which keeps band 11 as a margin for the filter's slope.
    const double centre = std::sqrt(kEqualizerBandEdges[band - 1] * kEqualizerBandEdges[band]);
    const double twoAway = std::sqrt(kEqualizerBandEdges[band + 1] * kEqualizerBandEdges[band + 2]);
    struct Row {
        double frequency;
        double wantDb;
    };
    const Row rows[] = {{centre, -20.0}, {twoAway, 0.0}};
    for (const Row& row : rows) {
        SCOPED_TRACE("tone at " + std::to_string(row.frequency) + " Hz");
        TestGraph g(Pcm(44100, 2), 2, 8192);
        ASSERT_TRUE(g.connected);
        ASSERT_EQ(g.eq->SetBandLevel(band, 40), S_OK);
        ASSERT_EQ(g.Pause(), S_OK);
        ASSERT_EQ(g.Run(), S_OK);
        int level = 0;
        ASSERT_EQ(g.eq->GetBandLevel(band, &level), S_OK);
        EXPECT_EQ(level, 40);

        const std::size_t frames = 4 * kN;
        const std::vector<std::int16_t> in = Tone(frames, 2, row.frequency, rate, 0.5);
        ASSERT_EQ(g.Push(in), S_OK);
        ASSERT_EQ(g.EndOfStream(), S_OK);
        const std::vector<std::int16_t> out = g.Output();
        ASSERT_EQ(out.size(), in.size());
        for (int ch = 0; ch < 2; ++ch) {
            // The first and last blocks are left out, since the abrupt start and end of the tone
            // spread into other frequencies there. Level 40 is a gain of 0.1, so the tone in the
            // band has to drop by 20 dB.
            const double db = 20.0 * std::log10(Rms(out, 2, ch, kN, 3 * kN) / Rms(in, 2, ch, kN, 3 * kN));
            EXPECT_NEAR(db, row.wantDb, 0.1) << "channel " << ch;
        }
    }
}

TEST(GraphicEqFilterStream, BoostSaturatesInsteadOfWrapping) {
    const double rate = 44100.0;
    const int band = 8;  // 739 .. 1,046 Hz
    const double centre = std::sqrt(kEqualizerBandEdges[band - 1] * kEqualizerBandEdges[band]);
    TestGraph g(Pcm(44100, 1), 1, 4096);
    ASSERT_TRUE(g.connected);
    ASSERT_EQ(g.eq->SetBandLevel(band, 0), S_OK);  // +20 dB
    ASSERT_EQ(g.Pause(), S_OK);
    const std::vector<std::int16_t> in = Tone(3 * kN, 1, centre, rate, 0.5);
    ASSERT_EQ(g.Push(in), S_OK);
    ASSERT_EQ(g.EndOfStream(), S_OK);
    const std::vector<std::int16_t> out = g.Output();
    ASSERT_EQ(out.size(), in.size());
    int clipped = 0;
    for (std::size_t i = kN; i < 2 * kN; ++i) {
        // Ten times a half-scale tone: wherever the tone is above a tenth of full scale the
        // output is pinned at the matching end of the range.
        if (in[i] > 3600) {
            ASSERT_EQ(out[i], 32767) << "sample " << i;
            ++clipped;
        } else if (in[i] < -3600) {
            ASSERT_EQ(out[i], -32768) << "sample " << i;
            ++clipped;
        }
    }
    EXPECT_GT(clipped, 0);
}

}  // namespace
