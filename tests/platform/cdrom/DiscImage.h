#pragma once
// A disc image made at test time in a temporary folder: BIN files of generated sectors and the
// CUE sheet or TOC file that names them, removed with the object; and the reading of a
// device's CD-Text answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/base/Debug.h"
#include "platform/cdrom/CdTables.h"
#include "tests/fixtures/TestFixtures.h"

class DiscImageFolder {
  public:
    DiscImageFolder() : m_path(m_folder.Path().string()) {}

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_folder / name; }

    void Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
        out << text;
    }

  private:
    fixtures::CTempFolder m_folder;
    std::string m_path;
};

// Collects the debug output while it lives, so expected failures stay off standard error.
class QuietDebug {
  public:
    QuietDebug() : m_previous(SetDebugOutputSink([this](std::string_view t) { texts += t; })) {}
    ~QuietDebug() { SetDebugOutputSink(std::move(m_previous)); }
    std::string texts;

  private:
    DebugOutputSink m_previous;
};

// Byte `k` of sector `s` of a file tagged `tag`: the first four bytes carry tag * 100000 + s
// (little-endian), so a sector read from the wrong place shows where it came from.
inline std::uint8_t PatternByte(int tag, long s, long k) {
    std::uint32_t id = static_cast<std::uint32_t>(tag * 100000 + s);
    if (k < 4) return static_cast<std::uint8_t>(id >> (8 * k));
    return static_cast<std::uint8_t>(id * 31u + static_cast<std::uint32_t>(k) * 7u +
                                     static_cast<std::uint32_t>(k >> 8));
}

inline std::vector<std::uint8_t> PatternFile(int tag, long sectors, long extraBytes = 0) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(sectors * 2352 + extraBytes));
    for (long s = 0; s <= sectors; ++s)
        for (long k = 0; k < 2352 && (s < sectors || k < extraBytes); ++k) bytes.push_back(PatternByte(tag, s, k));
    return bytes;
}

// Reads a format-5 answer back the plain way: each type's text stream split at NULs, successive
// texts going to successive tracks from the pack's track number. Checks every pack's sequence
// number, check code, track number and character position on the way.
inline std::map<int, std::map<int, std::string>> DecodeCdText(const std::vector<BYTE>& answer) {
    std::map<int, std::map<int, std::string>> texts;
    EXPECT_GE(answer.size(), 4u);
    std::size_t length = answer[0] * 256u + answer[1];
    EXPECT_EQ(length + 2, answer.size());
    EXPECT_EQ((answer.size() - 4) % 18, 0u);
    int lastType = -1;
    int track = 0;
    std::string current;
    for (std::size_t at = 4, i = 0; at + 18 <= answer.size(); at += 18, ++i) {
        const BYTE* pack = answer.data() + at;
        EXPECT_EQ(pack[2], i) << "pack " << i;
        WORD crc = CdTextPackCrc(pack);
        EXPECT_EQ(pack[16], crc >> 8) << "pack " << i;
        EXPECT_EQ(pack[17], crc & 0xFF) << "pack " << i;
        if (pack[0] != lastType) {
            lastType = pack[0];
            track = pack[1];
            current.clear();
        }
        EXPECT_EQ(pack[1], track) << "pack " << i;
        EXPECT_EQ(pack[3], std::min<std::size_t>(current.size(), 15)) << "pack " << i;
        for (int k = 4; k < 16; ++k) {
            if (pack[k] == 0) {
                texts[pack[0]][track++] = current;
                current.clear();
            } else {
                current.push_back(static_cast<char>(pack[k]));
            }
        }
    }
    return texts;
}

inline std::vector<BYTE> ReadWholeCdText(CdRomDevice& device) {
    BYTE head[2] = {};
    DWORD returned = 0;
    EXPECT_EQ(device.ReadCdText(head, 2, &returned), S_OK);
    EXPECT_EQ(returned, 2u);
    std::vector<BYTE> answer(head[0] * 256u + head[1] + 2u + 10u, 0xEE);
    EXPECT_EQ(device.ReadCdText(answer.data(), static_cast<DWORD>(answer.size()), &returned), S_OK);
    EXPECT_EQ(returned + 10u, answer.size());
    answer.resize(returned);
    return answer;
}

// Expects the answer of a disc without CD-Text: the 4-byte header alone, counting 2 bytes.
inline void ExpectNoCdText(CdRomDevice& device) {
    BYTE answer[64];
    DWORD returned = 0;
    ASSERT_EQ(device.ReadCdText(answer, sizeof(answer), &returned), S_OK);
    ASSERT_EQ(returned, 4u);
    EXPECT_EQ(answer[0], 0);
    EXPECT_EQ(answer[1], 2);
}
