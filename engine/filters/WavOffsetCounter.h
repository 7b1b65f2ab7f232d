#pragma once
// Where a WAV writer's audio bytes go in the file, and the header that describes them. The
// audio follows the header's room in stream order; a RIFF header's sizes are 32-bit, so the
// file may not end beyond 4 GiB - 1 bytes. Plain values: the owner provides any locking.
#include <cstring>
#include <vector>

#include "platform/base/Types.h"

class WavOffsetCounter {
  public:
    // The largest file a RIFF header can describe.
    static constexpr ULONGLONG kFileLimit = 0xFFFFFFFFull;

    // A new run: no audio yet, `headerSize` bytes of room first.
    void Start(DWORD headerSize) {
        m_headerSize = headerSize;
        m_dataCount = 0;
    }

    // Places the next `length` bytes: *start receives their file offset and the count grows.
    // False (nothing counted) when they would end beyond kFileLimit.
    bool Place(ULONG length, ULONGLONG* start) {
        const ULONGLONG offset = static_cast<ULONGLONG>(m_headerSize) + m_dataCount;
        if (offset + length > kFileLimit) return false;
        *start = offset;
        m_dataCount += length;
        return true;
    }

    // Back to an earlier count, for bytes that were placed but never reached the file.
    void SetDataCount(DWORD dataCount) { m_dataCount = dataCount; }

    DWORD DataCount() const { return m_dataCount; }
    DWORD HeaderSize() const { return m_headerSize; }

  private:
    DWORD m_headerSize = 0;  // the header's room: format block length + 28
    DWORD m_dataCount = 0;   // audio bytes placed since Start
};

// The RIFF/WAVE header for `dataCount` bytes of audio in the format block `format`:
// "RIFF", file size - 8, "WAVE", "fmt ", the block's length, the block, "data", dataCount.
inline std::vector<BYTE> MakeWavHeader(const std::vector<BYTE>& format, DWORD dataCount) {
    auto putLong = [](BYTE* at, DWORD value) {
        for (int i = 0; i < 4; ++i) at[i] = static_cast<BYTE>(value >> (8 * i));
    };
    // Sizes and offsets in size_t: a 32-bit f + 28 could wrap to a header smaller than 28 bytes.
    const size_t f = format.size();
    std::vector<BYTE> header(f + 28);
    std::memcpy(&header[0], "RIFF", 4);
    putLong(&header[4], static_cast<DWORD>(dataCount + f + 28 - 8));
    std::memcpy(&header[8], "WAVEfmt ", 8);
    putLong(&header[16], static_cast<DWORD>(f));
    if (f) std::memcpy(&header[20], format.data(), f);
    std::memcpy(&header[20 + f], "data", 4);
    putLong(&header[24 + f], dataCount);
    return header;
}
