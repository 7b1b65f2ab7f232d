/*
 * Makes input for the sound tests: Constant fills a block of equal samples, WriteWav stores it as
 * 16-bit PCM with every number written low byte first by Put, and Run starts a shell command.
 */
#include "TestSounds.h"

#include <cstdlib>
#include <fstream>

namespace testsounds {

namespace {

void Put(std::ofstream& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

bool WriteWav(const std::string& path, int rate, int channels, const std::vector<std::int16_t>& samples) {
    std::ofstream out(path, std::ios::binary);
    const auto data = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the 44-byte header, hence 36 plus the samples.
    Put(out, 36 + data, 4);
    out.write("WAVEfmt ", 8);
    Put(out, 16, 4);
    Put(out, 1, 2);
    Put(out, static_cast<std::uint32_t>(channels), 2);
    Put(out, static_cast<std::uint32_t>(rate), 4);
    Put(out, static_cast<std::uint32_t>(rate * channels * 2), 4);
    Put(out, static_cast<std::uint32_t>(channels * 2), 2);
    Put(out, 16, 2);
    out.write("data", 4);
    Put(out, data, 4);
    for (std::int16_t sample : samples) Put(out, static_cast<std::uint16_t>(sample), 2);
    // A failed open also shows here, because the stream keeps its error state.
    return static_cast<bool>(out);
}

std::vector<std::int16_t> Constant(int frames, int channels, std::int16_t value) {
    return std::vector<std::int16_t>(static_cast<size_t>(frames) * static_cast<size_t>(channels), value);
}

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace testsounds
