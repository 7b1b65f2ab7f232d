/*
 * Creates a uniquely named folder on construction and deletes it on destruction, with helpers that
 * build paths inside it, write and read raw bytes and count entries.
 */
#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "spinvale-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so pattern then holds the real name. On failure
        // m_path stays empty and the destructor removes nothing.
        if (::mkdtemp(pattern.data())) m_path = pattern;
    }
    ~TempFolder() {
        // With an error_code, remove_all reports file system errors there instead of throwing,
        // which in a destructor would end the program.
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    // A copy would delete the folder while the first object still uses it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string operator/(const std::string& name) const { return (m_path / name).string(); }
    const std::filesystem::path& path() const { return m_path; }

    static void Write(const std::string& file, const std::string& bytes) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    static std::string Read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Names in the folder, to catch temporary files left behind.
    std::size_t EntryCount() const {
        // Only direct children are counted, so a subfolder is one entry whatever it holds.
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(m_path),
                                                      std::filesystem::directory_iterator()));
    }

private:
    std::filesystem::path m_path;
};
