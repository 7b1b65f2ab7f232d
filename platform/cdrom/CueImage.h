#pragma once
// The disc-image back end: a CUE sheet and its raw BIN files (16-bit little-endian stereo
// samples, 2,352 bytes a sector). The sheet's TITLE and PERFORMER lines are served as raw
// CD-Text packs, as a drive reads them from a disc.
//
// Accepted sheet lines: FILE "name" BINARY; TRACK nn AUDIO | MODE1/2352 | MODE2/2352;
// INDEX nn mm:ss:ff; PREGAP and POSTGAP mm:ss:ff (silence not in the files); FLAGS DCP 4CH PRE
// SCMS; TITLE and PERFORMER (before the first TRACK for the disc, after it for that track);
// REM, CATALOG, ISRC, SONGWRITER, COMPOSER, ARRANGER, MESSAGE and CDTEXTFILE are ignored.
// Files follow each other on the disc in the order named. Sheets are read here, not by libcdio,
// whose reader takes one BIN file named after the sheet whatever FILE says, lays a second FILE
// over the first, leaves PREGAP silence out and refuses POSTGAP.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cdrom/CdTables.h"

struct CueTrack {
    int number = 0;
    BYTE control = 0;  // TRACK_CONTROL_* bits
    LONG lba = 0;      // the track's INDEX 01 on the disc
    std::string title;
    std::string performer;
};

// A run of disc sectors: silence (file -1) or consecutive sectors of one file.
struct CueExtent {
    LONG lba = 0;
    LONG count = 0;
    int file = -1;
    LONG fileSector = 0;
};

struct CueSheet {
    std::string title;
    std::string performer;
    std::vector<std::string> files;  // full paths
    std::vector<CueTrack> tracks;
    std::vector<CueExtent> extents;  // in disc order, covering 0 up to the lead-out
    LONG leadOut = 0;
};

// Parses `text`, a sheet from folder `folder` (file names are relative to it unless absolute);
// the files must exist, their sizes give the disc's layout (a partial last sector counts as
// a whole one, its missing bytes read as zeros). Fails with HRESULT_FROM_WIN32(ERROR_BAD_FORMAT)
// or ERROR_FILE_NOT_FOUND and a text naming the line in `error`.
HRESULT ParseCueSheet(std::string_view text, const std::string& folder, CueSheet* sheet, std::string* error);

// The table of contents of a parsed sheet.
void BuildCueToc(const CueSheet& sheet, CDROM_TOC* toc);

// The sheet's titles and performers as CD-Text entries: the disc, then each track.
std::vector<CdTextEntry> CueCdTextEntries(const CueSheet& sheet);

// Opens the image of the sheet at `cuePath`. Callable from any thread.
HRESULT OpenCueImage(const std::string& cuePath, std::unique_ptr<CdRomDevice>* device);
