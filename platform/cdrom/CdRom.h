#pragma once
// CD-ROM device control: a disc's table of contents, its raw CD-Text and its raw audio sectors,
// reached by drive letter. One interface serves Linux CD-ROM drives and disc images (CUE/BIN,
// cdrdao TOC, Nero NRG). The setting CD_DRIVES (an environment variable such as
// "D=/dev/sr0;E=/home/me/disc.cue") maps letters to devices or images (a path ending in ".cue",
// ".toc" or ".nrg" is an image); without it, D: is the first CD drive found.
#include <functional>
#include <memory>
#include <string_view>

#include "platform/base/HResult.h"
#include "platform/base/Types.h"

// Bytes in one raw audio sector: 588 frames of 16-bit stereo samples.
constexpr DWORD kCdRawSectorSize = 2352;
// Frames (sectors) per second; an absolute MSF address of 00:02:00 is logical block 0.
constexpr LONG kCdFramesPerSecond = 75;
constexpr LONG kCdMsfOffset = 150;

constexpr int MAXIMUM_NUMBER_TRACKS = 100;
constexpr BYTE CDROM_LEADOUT_TRACK = 0xAA;

// Bits of a track's control nibble.
constexpr BYTE TRACK_CONTROL_PREEMPHASIS = 0x1;
constexpr BYTE TRACK_CONTROL_COPY_PERMITTED = 0x2;
constexpr BYTE TRACK_CONTROL_DATA = 0x4;
constexpr BYTE TRACK_CONTROL_FOUR_CHANNEL = 0x8;

struct TRACK_DATA {
    BYTE Reserved;
    BYTE Control : 4;
    BYTE Adr : 4;
    BYTE TrackNumber;
    BYTE Reserved1;
    // 0, then the absolute minutes, seconds and frames of the track's first sector.
    BYTE Address[4];
};

struct CDROM_TOC {
    // Big-endian count of the bytes after this field: 2, plus 8 for each entry.
    BYTE Length[2];
    BYTE FirstTrack;
    BYTE LastTrack;
    // The entries of the first to the last track, then the lead-out (track 0xAA).
    TRACK_DATA TrackData[MAXIMUM_NUMBER_TRACKS];
};
static_assert(sizeof(TRACK_DATA) == 8 && sizeof(CDROM_TOC) == 804);

// One opened drive or disc image. One thread at a time calls it (the CD reader holds its stream
// lock around each call); it takes no lock of its own. Closing is destruction.
class CdRomDevice {
  public:
    virtual ~CdRomDevice() = default;

    // The table of contents as the disc gives it. Its values are not checked here, but its
    // entries never pass the table's end.
    virtual HRESULT ReadToc(CDROM_TOC* toc) = 0;

    // The disc's CD-Text as the READ TOC command's format 5 answers it: a 4-byte header whose first
    // two bytes are the big-endian count of the bytes after them, then 18-byte packs. At most
    // `size` bytes are copied to `answer` and their count stored in `returned`, so a call with 2
    // bytes tells the full length. A disc without CD-Text answers the header alone or fails.
    virtual HRESULT ReadCdText(BYTE* answer, DWORD size, DWORD* returned) = 0;

    // The 2,352 bytes of the audio sector at logical block `lba` into `sector`.
    virtual HRESULT ReadAudioSector(LONG lba, BYTE* sector) = 0;
};

// Opens the device named "\\.\X:", X being a drive letter in either case. Results:
// E_POINTER, E_INVALIDARG for a name of another form or a malformed CD_DRIVES,
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a letter that names nothing, the back end's
// failure otherwise. Callable from any thread.
HRESULT OpenCdRomDevice(std::string_view deviceName, std::unique_ptr<CdRomDevice>* device);

// The test seam: while an opener is installed, OpenCdRomDevice hands every call to it. An empty
// opener restores the drive map. Returns the previous opener. Callable from any thread.
using CdRomOpener = std::function<HRESULT(std::string_view deviceName, std::unique_ptr<CdRomDevice>* device)>;
CdRomOpener SetCdRomOpener(CdRomOpener opener);
