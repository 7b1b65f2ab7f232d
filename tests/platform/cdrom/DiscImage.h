#pragma once
// A disc image made at test time in a temporary folder: BIN files of generated sectors and the
// CUE sheet that names them. Removed with the object.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class DiscImageFolder {
public:
    DiscImageFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "spv-disc-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        char* made = ::mkdtemp(buffer.data());
        if (made) m_path = made;
    }
    ~DiscImageFolder() {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    DiscImageFolder(const DiscImageFolder&) = delete;
    DiscImageFolder& operator=(const DiscImageFolder&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

    void Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
        out << text;
    }

private:
    std::string m_path;
};

// Byte `k` of sector `s` of a file tagged `tag`: the first four bytes carry tag * 100000 + s
// (little-endian), so a sector read from the wrong place shows where it came from.
inline std::uint8_t PatternByte(int tag, long s, long k) {
    std::uint32_t id = static_cast<std::uint32_t>(tag * 100000 + s);
    if (k < 4) return static_cast<std::uint8_t>(id >> (8 * k));
    return static_cast<std::uint8_t>(id * 31u + static_cast<std::uint32_t>(k) * 7u + static_cast<std::uint32_t>(k >> 8));
}

inline std::vector<std::uint8_t> PatternFile(int tag, long sectors, long extraBytes = 0) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(sectors * 2352 + extraBytes));
    for (long s = 0; s <= sectors; ++s)
        for (long k = 0; k < 2352 && (s < sectors || k < extraBytes); ++k) bytes.push_back(PatternByte(tag, s, k));
    return bytes;
}
