#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "FilterTestSupport.h"
#include "engine/filters/GainFilter.h"

namespace {

using filtertest::Chain;
using filtertest::EditedPcm;

// Callers put the returned pointer straight into a CComPtr<IBaseFilter>, whose reference holds the
// filter until the test or loop pass ends. EXPECT is used because the ASSERT macros need a
// function returning void.
CGainFilter* NewFilter() {
    HRESULT hr = S_OK;
    auto* filter = new CGainFilter(nullptr, &hr);
    EXPECT_EQ(hr, S_OK);
    return filter;
}

TEST(GainFilter, TypeTable) {
    struct Row {
        const char* name;
        CMediaType type;
        HRESULT expected;
    };
    const Row rows[] = {
        {"44100 Hz stereo 16-bit", MakePcmMediaType(44100, 2, 16), S_OK},
        {"6 channels at 96000 Hz", MakePcmMediaType(96000, 6, 16), S_OK},
        {"8-bit", MakePcmMediaType(44100, 2, 8), VFW_E_TYPE_NOT_ACCEPTED},
        {"24-bit", MakePcmMediaType(44100, 2, 24), VFW_E_TYPE_NOT_ACCEPTED},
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
    };
    CComPtr<IBaseFilter> hold(NewFilter());
    auto* filter = static_cast<CGainFilter*>(hold.get());
    for (const Row& row : rows) EXPECT_EQ(filter->CheckInputType(&row.type), row.expected) << row.name;
}

TEST(GainFilter, ControlInterface) {
    CComPtr<IBaseFilter> hold(NewFilter());
    auto* filter = static_cast<CGainFilter*>(hold.get());
    float gain = -1;
    double level = -1;
    ASSERT_EQ(filter->GetGain(&gain), S_OK);
    EXPECT_EQ(gain, 0.0f) << "silence until the first SetGain";
    ASSERT_EQ(filter->GetStreamLevel(&level), S_OK);
    EXPECT_EQ(level, 0.0);
    EXPECT_EQ(filter->GetGain(nullptr), E_POINTER);
    EXPECT_EQ(filter->GetStreamLevel(nullptr), E_POINTER);
    ASSERT_EQ(filter->SetGain(0.5f), S_OK);
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()}) {
        EXPECT_EQ(filter->SetGain(bad), E_INVALIDARG) << bad;
        filter->GetGain(&gain);
        EXPECT_EQ(gain, 0.5f) << bad;
    }
    // Any finite value is taken, also beyond 1 and below 0.
    ASSERT_EQ(filter->SetGain(1.01f), S_OK);
    filter->GetGain(&gain);
    EXPECT_EQ(gain, 1.01f);
    ASSERT_EQ(filter->SetGain(-2.0f), S_OK);
    CComPtr<IGainControl> control;
    ASSERT_EQ(hold->QueryInterface(IID_PPV_ARGS(&control)), S_OK);
    EXPECT_EQ(control.get(), static_cast<IGainControl*>(filter));
}

// Transform on one sample's bytes: what it leaves there and the level it reports.
TEST(GainFilter, TransformTableSaturatesAndMeasures) {
    struct Row {
        const char* name;
        float gain;
        std::vector<BYTE> in;
        std::vector<BYTE> out;
        double level;
    };
    auto bytes = [](std::initializer_list<std::int16_t> samples) {
        std::vector<BYTE> b(samples.size() * 2);
        std::memcpy(b.data(), samples.begin(), b.size());
        return b;
    };
    const double k = 32768.0;
    // The level is the mean of the output samples read as unsigned 16-bit values, divided by
    // 32768. At unity 16384 gives 0.5 and -16384, read as 49152, gives 1.5, so the mean is 1.0. It
    // is taken after clamping: 20000 doubled counts as 32767.
    const Row rows[] = {
        {"unity", 1.0f, bytes({16384, -16384}), bytes({16384, -16384}), 1.0},
        {"half of full scale", 0.5f, bytes({32767}), bytes({16383}), 16383 / k},
        {"double saturates", 2.0f, bytes({20000}), bytes({32767}), 32767 / k},
        {"one and a half saturates", 1.5f, bytes({30000, -30000}), bytes({32767, -32768}), (32767 + 32768) / k / 2},
        {"all -1", 1.0f, bytes({-1, -1, -1, -1}), bytes({-1, -1, -1, -1}), 65535 / k},
        {"zeros", 1.0f, bytes({0, 0}), bytes({0, 0}), 0.0},
        {"gain 0", 0.0f, bytes({32767, -32768}), bytes({0, 0}), 0.0},
        // Three bytes: one sample, the last byte untouched.
        {"three bytes", 0.5f, {0x00, 0x40, 0x7F}, {0x00, 0x20, 0x7F}, 8192 / k},
    };
    // The pool has one buffer and Get does not wait, so each pass must release its sample before
    // the next one asks.
    filtertest::Samples samples(1, 64);
    for (const Row& row : rows) {
        CComPtr<IBaseFilter> hold(NewFilter());
        auto* filter = static_cast<CGainFilter*>(hold.get());
        ASSERT_EQ(filter->SetGain(row.gain), S_OK);
        CComPtr<IMediaSample> sample = samples.Get();
        ASSERT_TRUE(sample);
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        // Raw bytes are copied here because Get takes whole samples and one row is three bytes
        // long: 0x4000 in little-endian order, halved to 0x2000, plus a spare byte.
        std::memcpy(p, row.in.data(), row.in.size());
        sample->SetActualDataLength(static_cast<LONG>(row.in.size()));
        ASSERT_EQ(filter->Transform(sample), S_OK) << row.name;
        EXPECT_EQ(std::vector<BYTE>(p, p + row.out.size()), row.out) << row.name;
        double level = -1;
        filter->GetStreamLevel(&level);
        EXPECT_DOUBLE_EQ(level, row.level) << row.name;
    }
}

TEST(GainFilter, ABufferWithoutAWholeSampleKeepsTheLevel) {
    CComPtr<IBaseFilter> hold(NewFilter());
    auto* filter = static_cast<CGainFilter*>(hold.get());
    ASSERT_EQ(filter->SetGain(1.0f), S_OK);
    filtertest::Samples samples(1, 64);
    {
        // Sets the level to 16384 / 32768 = 0.5. The inner block then releases the pool's one
        // buffer for the loop.
        CComPtr<IMediaSample> sample = samples.Get({16384, 16384});
        ASSERT_EQ(filter->Transform(sample), S_OK);
    }
    for (LONG length : {0, 1}) {
        // The buffer holds -1, which would measure almost 2.0 if it were counted, so reading past
        // the set length would show.
        CComPtr<IMediaSample> sample = samples.Get({-1});
        sample->SetActualDataLength(length);
        ASSERT_EQ(filter->Transform(sample), S_OK);
        double level = -1;
        filter->GetStreamLevel(&level);
        EXPECT_EQ(level, 0.5) << length << " bytes";
    }
}

TEST(GainFilter, AGainChangeWhilePlayingActsFromTheNextBuffer) {
    CComPtr<IBaseFilter> hold(NewFilter());
    auto* filter = static_cast<CGainFilter*>(hold.get());
    // A buffer of 4608 bytes is 1152 frames of 2 channels at 2 bytes. With the default clocked
    // pacing delivery happens on this thread, so the level and the sink's samples can be read as
    // soon as PushBuffer returns.
    Chain chain(filter, MakePcmMediaType(44100, 2, 16), 4, 4608);
    ASSERT_TRUE(chain.connected);
    ASSERT_EQ(chain.Run(), S_OK);
    ASSERT_EQ(filter->SetGain(1.0f), S_OK);
    // A constant source: the level tracks the gain.
    const std::vector<std::int16_t> constant(2304, 16384);
    ASSERT_EQ(chain.PushBuffer(constant.data(), 1152), S_OK);
    double level = 0;
    filter->GetStreamLevel(&level);
    EXPECT_DOUBLE_EQ(level, 0.5);
    ASSERT_EQ(filter->SetGain(0.25f), S_OK);
    float gain = 0;
    filter->GetGain(&gain);
    EXPECT_EQ(gain, 0.25f);
    filter->GetStreamLevel(&level);
    EXPECT_DOUBLE_EQ(level, 0.5) << "the level is the last buffer's until the next";
    ASSERT_EQ(chain.PushBuffer(constant.data(), 1152), S_OK);
    filter->GetStreamLevel(&level);
    EXPECT_DOUBLE_EQ(level, 4096 / 32768.0);
    ASSERT_EQ(chain.Samples().size(), 2u);
    EXPECT_EQ(chain.Samples()[0].data, constant);
    EXPECT_EQ(chain.Samples()[1].data, std::vector<std::int16_t>(2304, 4096));
    // The level stays while stopped.
    chain.Stop();
    filter->GetStreamLevel(&level);
    EXPECT_DOUBLE_EQ(level, 4096 / 32768.0);
}

}  // namespace
