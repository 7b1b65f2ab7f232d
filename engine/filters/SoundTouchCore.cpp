#include "engine/filters/SoundTouchCore.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/filters/Pcm16.h"

namespace {

// Frames per conversion piece until Prepare sizes the buffers; two channels at most.
constexpr std::size_t kDefaultScratchFrames = 4096;
constexpr std::size_t kMaxChannels = 2;

// Both ends are accepted, so 0.1 and 10.0 pass; a NaN or an infinity fails at once.
bool FactorAccepted(double factor) {
    return std::isfinite(factor) && factor >= CSoundTouchCore::kMinFactor && factor <= CSoundTouchCore::kMaxFactor;
}

// Lengths of 8, 16 and so on up to 128 pass, while 12 fails the multiple-of-8 test. Ids without a
// case here pass with any value.
bool SettingAccepted(int id, int value) {
    switch (id) {
        case SETTING_AA_FILTER_LENGTH:
            return value >= CSoundTouchCore::kMinAntiAliasLength && value <= CSoundTouchCore::kMaxAntiAliasLength &&
                   value % 8 == 0;
        case SETTING_SEQUENCE_MS:
        case SETTING_SEEKWINDOW_MS:
        case SETTING_OVERLAP_MS:
            return value >= 0 && value <= CSoundTouchCore::kMaxWindowMs;
        default:
            return true;
    }
}

// Runs one processor call; its exceptions become results.
template <class Call>
HRESULT Guarded(Call call) {
    try {
        call();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

}  // namespace

CSoundTouchCore::CSoundTouchCore()
    : m_inScratch(kDefaultScratchFrames * kMaxChannels), m_outScratch(kDefaultScratchFrames * kMaxChannels) {}

HRESULT CSoundTouchCore::SetFormat(unsigned channels, unsigned samplesPerSecond) {
    if (channels < 1 || channels > 2 || samplesPerSecond < 8000 || samplesPerSecond > 48000) return E_INVALIDARG;
    HRESULT hr = Guarded([&] {
        m_processor.setChannels(channels);
        m_processor.setSampleRate(samplesPerSecond);
        // This build of the processor keeps its lengths across a rate change; the stream
        // starts from these.
        m_processor.setSetting(SETTING_SEQUENCE_MS, kSequenceMs);
        m_processor.setSetting(SETTING_SEEKWINDOW_MS, kSeekWindowMs);
        m_processor.setSetting(SETTING_OVERLAP_MS, kOverlapMs);
    });
    // Stored only after the processor calls went through, since a nonzero count is what lets Put,
    // Receive and Drain work.
    if (SUCCEEDED(hr)) m_channels = channels;
    return hr;
}

HRESULT CSoundTouchCore::SetRate(double rate) {
    if (!FactorAccepted(rate)) return E_INVALIDARG;
    return Guarded([&] { m_processor.setRate(rate); });
}

HRESULT CSoundTouchCore::SetRateChange(double percent) {
    // The percentage is judged by the factor it yields: 900 gives 10.0 and passes, -95 gives 0.05
    // and is refused.
    if (!FactorAccepted(1.0 + percent / 100.0)) return E_INVALIDARG;
    return Guarded([&] { m_processor.setRateChange(percent); });
}

HRESULT CSoundTouchCore::SetTempo(double tempo) {
    if (!FactorAccepted(tempo)) return E_INVALIDARG;
    return Guarded([&] { m_processor.setTempo(tempo); });
}

HRESULT CSoundTouchCore::SetTempoChange(double percent) {
    if (!FactorAccepted(1.0 + percent / 100.0)) return E_INVALIDARG;
    return Guarded([&] { m_processor.setTempoChange(percent); });
}

HRESULT CSoundTouchCore::SetPitch(double pitch) {
    if (!FactorAccepted(pitch)) return E_INVALIDARG;
    return Guarded([&] { m_processor.setPitch(pitch); });
}

HRESULT CSoundTouchCore::SetPitchOctaves(double octaves) {
    // Three octaves give 8.0 and pass; four give 16.0 and are refused.
    if (!FactorAccepted(std::exp2(octaves))) return E_INVALIDARG;
    return Guarded([&] { m_processor.setPitchOctaves(octaves); });
}

HRESULT CSoundTouchCore::SetPitchSemiTones(double semitones) {
    // Twelve semitones make an octave, so 36 give 8.0 and pass while 48 give 16.0 and do not.
    if (!FactorAccepted(std::exp2(semitones / 12.0))) return E_INVALIDARG;
    return Guarded([&] { m_processor.setPitchSemiTones(semitones); });
}

HRESULT CSoundTouchCore::SetSetting(int id, int value) {
    if (!SettingAccepted(id, value)) return E_INVALIDARG;
    const int previousLength = m_processor.getSetting(SETTING_AA_FILTER_LENGTH);
    HRESULT hr = Guarded([&] { m_processor.setSetting(id, value); });
    // A length the processor throws on is already stored in it and would fail every later
    // rate change: put the old one back.
    if (FAILED(hr) && id == SETTING_AA_FILTER_LENGTH)
        Guarded([&] { m_processor.setSetting(SETTING_AA_FILTER_LENGTH, previousLength); });
    return hr;
}

HRESULT CSoundTouchCore::GetSetting(int id, int* value) const {
    if (!value) return E_POINTER;
    // Read into a local first, so that *value keeps its old content when the call fails.
    int read = 0;
    HRESULT hr = Guarded([&] { read = m_processor.getSetting(id); });
    if (SUCCEEDED(hr)) *value = read;
    return hr;
}

HRESULT CSoundTouchCore::Prepare(std::size_t inputFrames, std::size_t outputFrames) {
    try {
        // Requests below 4096 frames are raised to that number. Room is kept for two channels
        // whatever the format, so Prepare does not depend on SetFormat having run.
        m_inScratch.resize(std::max(inputFrames, kDefaultScratchFrames) * kMaxChannels);
        m_outScratch.resize(std::max(outputFrames, kDefaultScratchFrames) * kMaxChannels);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CSoundTouchCore::Put(const void* pcm, std::size_t frames) {
    if (m_channels == 0) return E_UNEXPECTED;
    // Tested before the pointer, so an empty input may come with a null pcm.
    if (frames == 0) return S_OK;
    if (!pcm) return E_POINTER;
    const auto* bytes = static_cast<const unsigned char*>(pcm);
    // The piece depends on the channel count: the starting 8192 floats hold 4096 stereo or 8192
    // mono frames. An input of 10000 stereo frames then goes in as 4096, 4096 and 1808.
    const std::size_t piece = m_inScratch.size() / m_channels;
    return Guarded([&] {
        for (std::size_t done = 0; done < frames;) {
            const std::size_t n = std::min(piece, frames - done);
            Pcm16ToFloat(bytes + done * m_channels * 2, m_inScratch.data(), n * m_channels);
            m_processor.putSamples(m_inScratch.data(), static_cast<unsigned>(n));
            // Set after each piece, so that Drain still finds work noted if a later piece throws.
            m_pendingInput = true;
            done += n;
        }
    });
}

std::size_t CSoundTouchCore::ReadyFrames() const { return m_channels == 0 ? 0 : m_processor.numSamples(); }

double CSoundTouchCore::InputFramesPerOutputFrame() {
    double ratio = 0;
    Guarded([&] { ratio = m_processor.getInputOutputSampleRatio(); });
    return ratio > 0 ? 1.0 / ratio : 1.0;
}

double CSoundTouchCore::MeanLeadFrames() {
    int sequence = 0;
    Guarded([&] { sequence = m_processor.getSetting(SETTING_NOMINAL_OUTPUT_SEQUENCE); });
    return (InputFramesPerOutputFrame() - 1.0) * std::max(sequence, 0) / 2.0;
}

std::size_t CSoundTouchCore::Receive(void* pcm, std::size_t maxFrames) {
    if (m_channels == 0 || !pcm) return 0;
    auto* bytes = static_cast<unsigned char*>(pcm);
    const std::size_t piece = m_outScratch.size() / m_channels;
    std::size_t done = 0;
    Guarded([&] {
        while (done < maxFrames) {
            const std::size_t want = std::min(piece, maxFrames - done);
            const std::size_t n = m_processor.receiveSamples(m_outScratch.data(), static_cast<unsigned>(want));
            FloatToPcm16(m_outScratch.data(), bytes + done * m_channels * 2, n * m_channels);
            done += n;
            if (n < want) break;
        }
    });
    return done;
}

HRESULT CSoundTouchCore::Drain() {
    if (m_channels == 0 || !m_pendingInput) return S_OK;
    // Cleared before the flush, so a second Drain does nothing even when this one fails.
    m_pendingInput = false;
    return Guarded([&] { m_processor.flush(); });
}

void CSoundTouchCore::Clear() {
    m_pendingInput = false;
    Guarded([&] { m_processor.clear(); });
}
