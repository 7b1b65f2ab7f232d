#pragma once
// A SoundTouch processor driven straight, with the conversions the filter promises (16-bit /
// 32768 in, nearest and saturated out), for comparing the filter's output against.
#include <SoundTouch.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace filtertest {

class SoundTouchReference {
  public:
    SoundTouchReference(unsigned channels, unsigned rate) : m_channels(channels) {
        m_st.setChannels(channels);
        m_st.setSampleRate(rate);
        m_st.setSetting(SETTING_SEQUENCE_MS, 82);
        m_st.setSetting(SETTING_SEEKWINDOW_MS, 28);
        m_st.setSetting(SETTING_OVERLAP_MS, 12);
    }
    soundtouch::SoundTouch& St() { return m_st; }
    // What the filter does when streaming starts or a flush ends. (A cleared mono processor
    // does not start quite like a new one.)
    void Start() { m_st.clear(); }
    void Put(const std::int16_t* pcm, std::size_t frames) {
        std::vector<float> f(frames * m_channels);
        for (std::size_t i = 0; i < f.size(); ++i) f[i] = pcm[i] / 32768.0f;
        m_st.putSamples(f.data(), static_cast<unsigned>(frames));
    }
    void Put(const std::vector<std::int16_t>& pcm) { Put(pcm.data(), pcm.size() / m_channels); }
    // Everything ready, as 16-bit samples (and the floats they came from).
    std::vector<std::int16_t> ReceiveAll(std::vector<float>* floats = nullptr) {
        std::vector<float> f(m_st.numSamples() * m_channels);
        const std::size_t n = m_st.receiveSamples(f.data(), m_st.numSamples());
        f.resize(n * m_channels);
        std::vector<std::int16_t> out(f.size());
        for (std::size_t i = 0; i < f.size(); ++i) {
            const double v = std::nearbyint(static_cast<double>(f[i]) * 32768.0);
            out[i] = static_cast<std::int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
        }
        if (floats) *floats = f;
        return out;
    }

  private:
    unsigned m_channels;
    soundtouch::SoundTouch m_st;
};

}  // namespace filtertest
