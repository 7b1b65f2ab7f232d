#pragma once
// Sounds the player tests write themselves: 16-bit PCM WAV files of exact sample values.
#include <cstdint>
#include <string>
#include <vector>

namespace testsounds {

// Writes interleaved 16-bit samples as a WAV file; false when it cannot be written.
bool WriteWav(const std::string& path, int rate, int channels, const std::vector<std::int16_t>& samples);
// `frames` frames of `channels` channels, every sample `value`.
std::vector<std::int16_t> Constant(int frames, int channels, std::int16_t value);
// Runs a shell command line; true when it exited with 0.
bool Run(const std::string& command);

}  // namespace testsounds
