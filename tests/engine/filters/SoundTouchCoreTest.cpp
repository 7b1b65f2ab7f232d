/*
 * Feeds CSoundTouchCore and a reference processor the same settings and the same blocks, and
 * expects identical 16-bit output from both. Around that comparison it checks which formats and
 * values are refused, that a refusal changes nothing, how settings read back, and what Drain and
 * Clear do with the audio still inside. A core needs an accepted format before it takes data;
 * after that the tests put blocks, read what is ready, and drain or clear at the end. Several
 * tests also assert that there was output at all, because two empty results would compare equal.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "SoundTouchReference.h"
#include "engine/filters/SoundTouchCore.h"

namespace {

constexpr unsigned kRate = 44100;
// 1152 frames last about 26 ms at 44100 Hz.
constexpr std::size_t kBlock = 1152;

// Interleaved stereo: a tone on the left, another on the right.
std::vector<std::int16_t> Tone(std::size_t frames, double amplitude = 0.5, std::size_t offset = 0) {
    std::vector<std::int16_t> pcm(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        // The offset counts frames from the start of the stream, so a caller that passes b *
        // kBlock for block b gets a sine without a jump where two blocks meet.
        const double t = static_cast<double>(i + offset) / kRate;
        pcm[2 * i] = static_cast<std::int16_t>(amplitude * 32767 * std::sin(2 * std::numbers::pi * 440 * t));
        pcm[2 * i + 1] = static_cast<std::int16_t>(amplitude * 32767 * std::sin(2 * std::numbers::pi * 660 * t));
    }
    return pcm;
}

using Reference = filtertest::SoundTouchReference;

// Empties the core in one call. The buffer is sized for the ready frames and then cut to the count
// Receive reports, so the result is an empty vector when nothing is ready.
std::vector<std::int16_t> ReceiveAll(CSoundTouchCore& core) {
    std::vector<std::int16_t> out(core.ReadyFrames() * core.Channels());
    const std::size_t n = core.Receive(out.data(), core.ReadyFrames());
    out.resize(n * core.Channels());
    return out;
}

TEST(SoundTouchCore, FormatTableAndTheLengthsAStreamStartsWith) {
    struct Row {
        unsigned channels, rate;
        HRESULT expected;
    };
    // Both ends of the rate range, 8000 and 48000, are accepted and the values one step outside
    // are not. Channel counts 0 and 3 lie just outside the accepted 1 and 2.
    const Row rows[] = {{2, 44100, S_OK},         {1, 8000, S_OK},          {2, 48000, S_OK},
                        {0, 44100, E_INVALIDARG}, {3, 44100, E_INVALIDARG}, {2, 7999, E_INVALIDARG},
                        {2, 48001, E_INVALIDARG}};
    for (const Row& row : rows) {
        CSoundTouchCore core;
        const std::string name = std::to_string(row.channels) + " ch " + std::to_string(row.rate) + " Hz";
        EXPECT_EQ(core.SetFormat(row.channels, row.rate), row.expected) << name;
        if (row.expected != S_OK) {
            EXPECT_EQ(core.Channels(), 0u) << name;
            // After a refused format the core reports 0 channels and takes no data. Tone(16) holds
            // 32 samples, enough for 8 frames even at three channels.
            EXPECT_EQ(core.Put(Tone(16).data(), 8), E_UNEXPECTED) << name;
            continue;
        }
        int value = -1;
        EXPECT_EQ(core.GetSetting(SETTING_SEQUENCE_MS, &value), S_OK);
        // The three lengths are expected to be the same for each accepted format, at 8000 Hz mono
        // as at 48000 Hz stereo.
        EXPECT_EQ(value, 82) << name;
        core.GetSetting(SETTING_SEEKWINDOW_MS, &value);
        EXPECT_EQ(value, 28) << name;
        core.GetSetting(SETTING_OVERLAP_MS, &value);
        EXPECT_EQ(value, 12) << name;
    }
    CSoundTouchCore core;
    // This core has no format yet; the null pointer is still answered with an error code.
    EXPECT_EQ(core.GetSetting(SETTING_SEQUENCE_MS, nullptr), E_POINTER);
}

TEST(SoundTouchCore, OutputEqualsAProcessorDrivenTheSameWay) {
    CSoundTouchCore core;
    ASSERT_EQ(core.SetFormat(2, kRate), S_OK);
    Reference ref(2, kRate);
    ASSERT_EQ(core.SetTempo(1.25), S_OK);
    ref.St().setTempo(1.25);
    ASSERT_EQ(core.SetPitchSemiTones(3), S_OK);
    ref.St().setPitchSemiTones(3.0);
    std::size_t produced = 0;
    for (int b = 0; b < 60; ++b) {
        // Amplitude 0.9 leaves some room below full scale, and the running offset makes the 60
        // blocks one continuous tone.
        const std::vector<std::int16_t> in = Tone(kBlock, 0.9, b * kBlock);
        if (b == 30) {
            // A change between two buffers acts on the next one in both.
            ASSERT_EQ(core.SetRateChange(-20), S_OK);
            ref.St().setRateChange(-20);
        }
        ASSERT_EQ(core.Put(in.data(), kBlock), S_OK);
        ref.Put(in.data(), kBlock);
        const std::vector<std::int16_t> expected = ref.ReceiveAll();
        // Comparing after each block, not once at the end, also checks that both have the same
        // number of frames ready at the same moment, and it names the first block that differs.
        ASSERT_EQ(ReceiveAll(core), expected) << "buffer " << b;
        produced += expected.size();
    }
    EXPECT_GT(produced, 0u);
}

// A single Put longer than the internal conversion buffers has to give the same output as the
// reference, with nothing lost or doubled where the pieces meet.
TEST(SoundTouchCore, OverlongBuffersGoThroughInPiecesUnchanged) {
    CSoundTouchCore core;
    ASSERT_EQ(core.SetFormat(2, kRate), S_OK);
    Reference ref(2, kRate);
    core.SetTempo(0.8);
    ref.St().setTempo(0.8);
    // Three times the conversion buffers' default size, in and out.
    const std::vector<std::int16_t> in = Tone(12288, 0.5);
    ASSERT_EQ(core.Put(in.data(), 12288), S_OK);
    ref.Put(in.data(), 12288);
    const std::vector<std::int16_t> expected = ref.ReceiveAll();
    // The size counts samples, so this asks for more than 8192 stereo frames. With a default size
    // of 12288 / 3 = 4096 frames, the output alone then needs more than two pieces.
    ASSERT_GT(expected.size(), 2u * 8192);
    EXPECT_EQ(ReceiveAll(core), expected);
}

TEST(SoundTouchCore, OvershootSaturatesInsteadOfWrapping) {
    CSoundTouchCore core;
    ASSERT_EQ(core.SetFormat(2, kRate), S_OK);
    Reference ref(2, kRate);
    core.SetRate(1.3);
    ref.St().setRate(1.3);
    // A full-scale square wave rings past full scale in the anti-alias filter.
    std::vector<std::int16_t> square(8192 * 2);
    // i / 2 is the frame, so both channels get the same value. The level flips every 40 frames:
    // frames 0 to 39 are -32768, frames 40 to 79 are 32767, a period of 80 frames or about 551 Hz.
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = ((i / 2) / 40) % 2 ? 32767 : -32768;
    core.Put(square.data(), 8192);
    ref.Put(square.data(), 8192);
    std::vector<float> floats;
    // The reference's float output shows where the signal passes full scale; the core's integers
    // are then judged at the same index.
    ref.ReceiveAll(&floats);
    const std::vector<std::int16_t> out = ReceiveAll(core);
    ASSERT_EQ(out.size(), floats.size());
    int overshoots = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // The two limits differ on purpose: 1.0 would be 32768 and must clamp, while -1.0 is
        // exactly -32768 and fits, so only values below it count as overshoot.
        if (floats[i] >= 1.0f) {
            ++overshoots;
            EXPECT_EQ(out[i], 32767) << i;
        } else if (floats[i] < -1.0f) {
            ++overshoots;
            EXPECT_EQ(out[i], -32768) << i;
        }
    }
    EXPECT_GT(overshoots, 0) << "the input did not overshoot; the test shows nothing";
}

// Every refused call, then the processor still works and was not changed.
TEST(SoundTouchCore, ValuesThatCrashOrStallTheProcessorAreRefusedAndChangeNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        // Some of the calls capture nan and inf by reference, so those two variables have to
        // outlive the table.
        std::string name;
        std::function<HRESULT(CSoundTouchCore&)> call;
    };
    // Changes and pitches are judged by the factor they stand for: a tempo change of -95% is 0.05,
    // a rate change of +1000% is 11, +4 octaves is 16 and -48 semitones is 1/16. Among the filter
    // lengths, 6 and 12 are not multiples of 8, and 136 is one but lies above 128.
    const Row rows[] = {
        {"rate 0", [](CSoundTouchCore& c) { return c.SetRate(0); }},
        {"rate -1", [](CSoundTouchCore& c) { return c.SetRate(-1); }},
        {"rate NaN", [&](CSoundTouchCore& c) { return c.SetRate(nan); }},
        {"rate 11", [](CSoundTouchCore& c) { return c.SetRate(11); }},
        {"rate change -100%", [](CSoundTouchCore& c) { return c.SetRateChange(-100); }},
        {"rate change +1000%", [](CSoundTouchCore& c) { return c.SetRateChange(1000); }},
        {"tempo 0", [](CSoundTouchCore& c) { return c.SetTempo(0); }},
        {"tempo 0.05", [](CSoundTouchCore& c) { return c.SetTempo(0.05); }},
        {"tempo infinity", [&](CSoundTouchCore& c) { return c.SetTempo(inf); }},
        {"tempo change -95%", [](CSoundTouchCore& c) { return c.SetTempoChange(-95); }},
        {"tempo change NaN", [&](CSoundTouchCore& c) { return c.SetTempoChange(nan); }},
        {"pitch NaN", [&](CSoundTouchCore& c) { return c.SetPitch(nan); }},
        {"pitch 1000", [](CSoundTouchCore& c) { return c.SetPitch(1000); }},
        {"pitch 0", [](CSoundTouchCore& c) { return c.SetPitch(0); }},
        {"pitch -20 octaves", [](CSoundTouchCore& c) { return c.SetPitchOctaves(-20); }},
        {"pitch +4 octaves", [](CSoundTouchCore& c) { return c.SetPitchOctaves(4); }},
        {"pitch -48 semitones", [](CSoundTouchCore& c) { return c.SetPitchSemiTones(-48); }},
        {"pitch infinite semitones", [&](CSoundTouchCore& c) { return c.SetPitchSemiTones(inf); }},
        {"anti-alias length 0", [](CSoundTouchCore& c) { return c.SetSetting(SETTING_AA_FILTER_LENGTH, 0); }},
        {"anti-alias length 1", [](CSoundTouchCore& c) { return c.SetSetting(SETTING_AA_FILTER_LENGTH, 1); }},
        {"anti-alias length 6", [](CSoundTouchCore& c) { return c.SetSetting(SETTING_AA_FILTER_LENGTH, 6); }},
        {"anti-alias length 12", [](CSoundTouchCore& c) { return c.SetSetting(SETTING_AA_FILTER_LENGTH, 12); }},
        {"anti-alias length -8", [](CSoundTouchCore& c) { return c.SetSetting(SETTING_AA_FILTER_LENGTH, -8); }},
        {"anti-alias length 136", [](CSoundTouchCore& c) { return c.SetSetting(SETTING_AA_FILTER_LENGTH, 136); }},
        {"anti-alias length 100000", [](CSoundTouchCore& c) { return c.SetSetting(SETTING_AA_FILTER_LENGTH, 100000); }},
        {"seek window INT_MAX", [](CSoundTouchCore& c) { return c.SetSetting(SETTING_SEEKWINDOW_MS, INT_MAX); }},
        {"seek window 201 ms", [](CSoundTouchCore& c) { return c.SetSetting(SETTING_SEEKWINDOW_MS, 201); }},
        {"sequence 1000 ms", [](CSoundTouchCore& c) { return c.SetSetting(SETTING_SEQUENCE_MS, 1000); }},
        {"sequence -1", [](CSoundTouchCore& c) { return c.SetSetting(SETTING_SEQUENCE_MS, -1); }},
        {"overlap 1000000 ms", [](CSoundTouchCore& c) { return c.SetSetting(SETTING_OVERLAP_MS, 1000000); }},
    };
    // The same block is put again and again. The jump in phase at its seams does no harm, since
    // the core and the reference get the same input.
    const std::vector<std::int16_t> in = Tone(kBlock);
    for (const Row& row : rows) {
        // A new core and reference for each row keep one row's damage from showing up in the next.
        CSoundTouchCore core;
        ASSERT_EQ(core.SetFormat(2, kRate), S_OK);
        Reference ref(2, kRate);
        // Some state of its own first, which the refused call must not touch.
        core.SetTempo(1.1);
        ref.St().setTempo(1.1);
        // A length set beforehand shows whether a refused length replaced it or reset it.
        core.SetSetting(SETTING_AA_FILTER_LENGTH, 32);
        ref.St().setSetting(SETTING_AA_FILTER_LENGTH, 32);
        EXPECT_EQ(row.call(core), E_INVALIDARG) << row.name;
        int length = 0;
        core.GetSetting(SETTING_AA_FILTER_LENGTH, &length);
        EXPECT_EQ(length, 32) << row.name;
        int sequence = 0;
        core.GetSetting(SETTING_SEQUENCE_MS, &sequence);
        EXPECT_EQ(sequence, 82) << row.name;
        // Not poisoned: a later rate change still works.
        EXPECT_EQ(core.SetRate(1.05), S_OK) << row.name;
        ref.St().setRate(1.05);
        std::vector<std::int16_t> out, expected;
        // Twelve blocks are 13824 frames, about 313 ms, which is long enough for the processor to
        // start giving output.
        for (int b = 0; b < 12; ++b) {
            ASSERT_EQ(core.Put(in.data(), kBlock), S_OK) << row.name;
            ref.Put(in.data(), kBlock);
            const std::vector<std::int16_t> got = ReceiveAll(core), want = ref.ReceiveAll();
            out.insert(out.end(), got.begin(), got.end());
            expected.insert(expected.end(), want.begin(), want.end());
        }
        ASSERT_FALSE(expected.empty()) << row.name;
        EXPECT_EQ(out, expected) << row.name;
    }
}

TEST(SoundTouchCore, AcceptedValuesReachTheProcessor) {
    struct Row {
        const char* name;
        int id, value;
    };
    const Row rows[] = {
        {"anti-alias off", SETTING_USE_AA_FILTER, 0},
        {"anti-alias on", SETTING_USE_AA_FILTER, 1},
        {"anti-alias length 8", SETTING_AA_FILTER_LENGTH, 8},
        {"anti-alias length 128", SETTING_AA_FILTER_LENGTH, 128},
        {"sequence 40", SETTING_SEQUENCE_MS, 40},
        {"sequence 200", SETTING_SEQUENCE_MS, 200},
        {"sequence automatic", SETTING_SEQUENCE_MS, 0},
        {"seek window 15", SETTING_SEEKWINDOW_MS, 15},
        {"overlap 8", SETTING_OVERLAP_MS, 8},
    };
    for (const Row& row : rows) {
        CSoundTouchCore core;
        ASSERT_EQ(core.SetFormat(2, kRate), S_OK);
        EXPECT_EQ(core.SetSetting(row.id, row.value), S_OK) << row.name;
        // Starting at -1 keeps the rows that expect 0 from passing when GetSetting writes nothing.
        int value = -1;
        EXPECT_EQ(core.GetSetting(row.id, &value), S_OK) << row.name;
        EXPECT_EQ(value, row.value) << row.name;
    }
    // The factor range's ends are usable.
    CSoundTouchCore core;
    ASSERT_EQ(core.SetFormat(2, kRate), S_OK);
    // 0.1 and 10 belong to the accepted range. The pitches stand for factors of 0.5 and 8.
    EXPECT_EQ(core.SetTempo(0.1), S_OK);
    EXPECT_EQ(core.SetTempo(10), S_OK);
    EXPECT_EQ(core.SetRate(0.1), S_OK);
    EXPECT_EQ(core.SetPitchSemiTones(-12), S_OK);
    EXPECT_EQ(core.SetPitchOctaves(3), S_OK);
    // An id the processor does not know is ignored by it.
    EXPECT_EQ(core.SetSetting(99, 5), S_OK);
    int value = -1;
    EXPECT_EQ(core.GetSetting(99, &value), S_OK);
    EXPECT_EQ(value, 0);
}

TEST(SoundTouchCore, TempoReadsBackFromTheNominalSequences) {
    CSoundTouchCore core;
    ASSERT_EQ(core.SetFormat(2, kRate), S_OK);
    // The tempo is derived from how much input one sequence takes and how much output it gives.
    // Both are whole numbers, so the cast is needed to keep 1.25 from being cut to 1, and the
    // comparison allows for their rounding.
    auto ratio = [&] {
        int in = 0, out = 0;
        core.GetSetting(SETTING_NOMINAL_INPUT_SEQUENCE, &in);
        core.GetSetting(SETTING_NOMINAL_OUTPUT_SEQUENCE, &out);
        return static_cast<double>(in) / out;
    };
    ASSERT_EQ(core.SetTempo(1.25), S_OK);
    EXPECT_NEAR(ratio(), 1.25, 0.01);
    // Going back to 1.0 first makes sure that the second 1.25 comes from SetTempoChange and is not
    // left over from before.
    ASSERT_EQ(core.SetTempo(1.0), S_OK);
    ASSERT_EQ(core.SetTempoChange(25), S_OK);
    EXPECT_NEAR(ratio(), 1.25, 0.01);
}

TEST(SoundTouchCore, DrainDeliversTheWholeStreamOnce) {
    struct Row {
        double tempo;
        std::size_t blocks;
    };
    // 40 blocks are 46080 frames, so tempo 1.25 should give 36864 and tempo 0.5 should give 92160.
    // The last row is a short stream: 3456 frames that become 1728.
    const Row rows[] = {{1.0, 40}, {1.25, 40}, {0.5, 40}, {2.0, 3}};
    for (const Row& row : rows) {
        CSoundTouchCore core;
        ASSERT_EQ(core.SetFormat(2, kRate), S_OK);
        core.SetTempo(row.tempo);
        std::size_t frames = 0;
        for (std::size_t b = 0; b < row.blocks; ++b) {
            const std::vector<std::int16_t> in = Tone(kBlock, 0.5, b * kBlock);
            core.Put(in.data(), kBlock);
            frames += ReceiveAll(core).size() / 2;
        }
        const double expected = static_cast<double>(row.blocks * kBlock) / row.tempo;
        // Without draining about 110 ms stay inside the processor.
        EXPECT_LT(static_cast<double>(frames) + 1000, expected) << "tempo " << row.tempo;
        ASSERT_EQ(core.Drain(), S_OK);
        frames += ReceiveAll(core).size() / 2;
        // The total may miss the ideal length by 64 frames, about 1.5 ms.
        EXPECT_NEAR(static_cast<double>(frames), expected, 64) << "tempo " << row.tempo;
        // Nothing was queued since: a second drain adds no silence.
        ASSERT_EQ(core.Drain(), S_OK);
        EXPECT_EQ(core.ReadyFrames(), 0u) << "tempo " << row.tempo;
    }
    // A core that never got any input has nothing to push out, so draining it must not produce
    // padding.
    CSoundTouchCore fresh;
    ASSERT_EQ(fresh.SetFormat(1, 8000), S_OK);
    ASSERT_EQ(fresh.Drain(), S_OK);
    EXPECT_EQ(fresh.ReadyFrames(), 0u);
}

TEST(SoundTouchCore, ClearDropsEverythingHeld) {
    for (unsigned channels : {1u, 2u}) {
        // Both cores get the same calls from Clear on, but only one has a past. Equal output
        // afterwards means that nothing of that past survived.
        CSoundTouchCore used, fresh;
        ASSERT_EQ(used.SetFormat(channels, kRate), S_OK);
        ASSERT_EQ(fresh.SetFormat(channels, kRate), S_OK);
        used.SetTempo(1.2);
        fresh.SetTempo(1.2);
        std::vector<std::int16_t> loud(kBlock * 6 * channels, 20000);
        used.Put(loud.data(), kBlock * 6);
        std::vector<std::int16_t> sink(used.ReadyFrames() * channels);
        used.Receive(sink.data(), used.ReadyFrames());
        // Reading took the ready output away; this further block makes sure that Clear finds audio
        // inside to drop.
        used.Put(loud.data(), kBlock);
        used.Clear();
        fresh.Clear();
        EXPECT_EQ(used.ReadyFrames(), 0u);
        std::vector<std::int16_t> a, b;
        for (int i = 0; i < 10; ++i) {
            std::vector<std::int16_t> in = Tone(kBlock, 0.5, i * kBlock);
            // Mono keeps the left sample of each pair, in place: in[3] takes in[6]. The read index
            // is never behind the write index, so no sample is overwritten before it is read. The
            // resize below then cuts the unused half off.
            if (channels == 1)
                for (std::size_t f = 0; f < kBlock; ++f) in[f] = in[2 * f];
            in.resize(kBlock * channels);
            used.Put(in.data(), kBlock);
            fresh.Put(in.data(), kBlock);
            const std::vector<std::int16_t> x = ReceiveAll(used), y = ReceiveAll(fresh);
            a.insert(a.end(), x.begin(), x.end());
            b.insert(b.end(), y.begin(), y.end());
        }
        ASSERT_FALSE(b.empty()) << channels;
        EXPECT_EQ(a, b) << channels << " channel(s)";
    }
}

}  // namespace
