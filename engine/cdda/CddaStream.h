#pragma once
// One audio CD track as a WAV image: a 44-byte RIFF/WAVE header made up in memory, then the
// track's raw sectors (16-bit stereo at 44,100 Hz). Byte 44 + k of the image is byte k mod 2,352
// of sector start + k / 2,352 of the disc.
#include <memory>
#include <string>

#include "engine/cdda/AsyncSourceStream.h"
#include "platform/base/CriticalSection.h"
#include "platform/cdrom/CdRom.h"

constexpr LONG kCddaHeaderSize = 44;
// The longest track taken: 100 minutes of sectors.
constexpr LONGLONG kCddaMaxTrackSectors = 100LL * 60 * kCdFramesPerSecond;

class CCddaStream : public CAsyncSourceStream {
  public:
    CCddaStream();
    ~CCddaStream() override;

    // Opens the track a path names: a drive letter before ":\" and the track number right before
    // ".cda" (in any case), as in "D:\Track07.cda". Every value read from the disc is checked;
    // false when the path, the device, the table of contents or the track is refused, and the
    // track open before (if any) stays as it was. On the caller's thread; takes the stream lock
    // to commit.
    bool OpenTrack(LPCWSTR path);

    // The track's and the disc's CD-Text (UTF-8; empty when the disc has none). Take the
    // stream lock.
    std::string TrackTitle();
    std::string DiscTitle();
    std::string TrackPerformer();
    std::string DiscPerformer();

    // CAsyncSourceStream; Read runs on the queue's worker thread or the parser's thread and
    // takes the stream lock, so reads never interleave. A sector the device fails twice reads
    // as silence.
    HRESULT SetPointer(LONGLONG position) override;
    HRESULT Read(BYTE* buffer, DWORD bytesToRead, BOOL aligned, DWORD* bytesRead) override;
    LONGLONG Size(LONGLONG* available = nullptr) override;
    DWORD Alignment() override { return 1; }
    void Lock() override { m_csLock.Lock(); }
    void Unlock() override { m_csLock.Unlock(); }

  private:
    struct Track;
    // Everything OpenTrack reads, built aside and committed only when the whole track is accepted.
    static bool ReadTrack(const std::string& path, Track* track);
    static void ReadCdText(CdRomDevice& device, int trackNumber, int lastTrack, Track* track);
    // One sector into `sector`: retried once, then silence; never what the buffer held before.
    void ReadSector(LONG lba, BYTE* sector);

    // The stream lock: held by the queue around each positioned read and taken again by Read;
    // a leaf (the device is called under it, nothing else).
    CCritSec m_csLock;
    LONGLONG m_llPosition = 0;
    LONGLONG m_llLength = 0;
    std::unique_ptr<CdRomDevice> m_device;
    LONG m_startLba = 0;
    BYTE m_header[kCddaHeaderSize];
    std::string m_discTitle;
    std::string m_trackTitle;
    std::string m_discPerformer;
    std::string m_trackPerformer;
};
