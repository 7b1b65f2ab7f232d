#pragma once
// The tables a drive answers, made from a disc's layout and texts, for the back ends that read
// the disc some other way: the table of contents and the CD-Text packs.
#include <string>
#include <vector>

#include "platform/cdrom/CdRom.h"

// One entry of a table of contents: a track, or the lead-out (CDROM_LEADOUT_TRACK).
struct CdTocEntry {
    BYTE number = 0;
    BYTE control = 0;  // TRACK_CONTROL_* bits
    LONG lba = 0;      // the first sector
};

// Fills `toc` with `entries` (the first to the last track, then the lead-out) as absolute MSF
// addresses with ADR 1. The track numbers are copied as they are; at most 100 entries are kept.
void FillCdRomToc(BYTE firstTrack, BYTE lastTrack, const std::vector<CdTocEntry>& entries, CDROM_TOC* toc);

// The texts of a disc or of one of its tracks (track 0: the disc). Each text is UTF-8, or
// ISO-8859-1 when it is not valid UTF-8.
struct CdTextEntry {
    BYTE track = 0;
    std::string title;
    std::string performer;
};

// The full format-5 answer (header and packs) for the titles and performers: pack types 0x80
// and 0x81, single-byte ISO-8859-1 text (characters beyond it become '?'), each text cut to 160
// characters and the whole to 256 packs. The header alone when there is no text. `entries`
// are the disc, then its tracks in order.
std::vector<BYTE> BuildCdTextAnswer(const std::vector<CdTextEntry>& entries);

// A pack's check code: CRC-16 (polynomial 0x1021, initial value 0) of its first 16 bytes,
// inverted; stored big-endian in bytes 16 and 17.
WORD CdTextPackCrc(const BYTE* pack);
