/*
 * Builds the byte tables a drive would answer from track positions and texts held in plain
 * structures. FillCdRomToc writes a table of contents into the caller's fixed-size struct.
 * BuildCdTextAnswer lays out the titles and then the performers as one character stream each,
 * slices each stream into 18-byte packs and ends each pack with the code from CdTextPackCrc.
 * Nothing is kept between calls.
 */
#include "platform/cdrom/CdTables.h"

#include <algorithm>
#include <cstring>

#include "platform/base/Debug.h"
#include "platform/base/Text.h"

namespace {

constexpr std::size_t kCdTextPackSize = 18;
constexpr std::size_t kCdTextChars = 12;
constexpr std::size_t kMaxCdTextPacks = 256;
constexpr std::size_t kMaxCdTextItem = 160;

// Text as ISO-8859-1 bytes: UTF-8 is converted (characters beyond Latin-1 become '?'); text
// that is not UTF-8 is taken as Latin-1 already.
std::string ToLatin1(const std::string& text) {
    if (!IsUtf8(text)) return text;
    std::u16string wide = Utf8ToUtf16(text);
    std::string out;
    for (char16_t c : wide) {
        if (c >= 0xDC00 && c <= 0xDFFF) continue;  // second half of a pair, already counted
        // The first half of a pair is above 0xFF, so a character beyond U+FFFF yields one '?', not
        // two.
        out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
    }
    return out;
}

}  // namespace

void FillCdRomToc(BYTE firstTrack, BYTE lastTrack, const std::vector<CdTocEntry>& entries, CDROM_TOC* toc) {
    std::memset(toc, 0, sizeof(*toc));
    // Entries are dropped from the end, where the lead-out stands, so a caller must leave room for
    // it.
    std::size_t count = std::min<std::size_t>(entries.size(), MAXIMUM_NUMBER_TRACKS);
    std::size_t length = 2 + 8 * count;
    toc->Length[0] = static_cast<BYTE>(length >> 8);
    toc->Length[1] = static_cast<BYTE>(length);
    toc->FirstTrack = firstTrack;
    toc->LastTrack = lastTrack;
    for (std::size_t i = 0; i < count; ++i) {
        const CdTocEntry& e = entries[i];
        TRACK_DATA& t = toc->TrackData[i];
        // An lba of 16000 becomes 16150 frames: 3 minutes of 4,500 frames, 35 seconds and 25
        // frames.
        LONG absolute = e.lba + kCdMsfOffset;
        t.Control = e.control & 0x0F;
        t.Adr = 1;
        t.TrackNumber = e.number;
        t.Address[1] = static_cast<BYTE>(absolute / (60 * kCdFramesPerSecond));
        t.Address[2] = static_cast<BYTE>(absolute / kCdFramesPerSecond % 60);
        t.Address[3] = static_cast<BYTE>(absolute % kCdFramesPerSecond);
    }
}

WORD CdTextPackCrc(const BYTE* pack) {
    WORD crc = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        crc ^= static_cast<WORD>(pack[i] << 8);
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<WORD>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return static_cast<WORD>(~crc);
}

std::vector<BYTE> BuildCdTextAnswer(const std::vector<CdTextEntry>& entries) {
    std::vector<BYTE> packs;
    // Runs on across both types, since it is also the sequence number in byte 2; the limit of 256
    // packs keeps that within 0..255.
    std::size_t count = 0;
    bool cut = false;
    for (BYTE type : {BYTE{0x80}, BYTE{0x81}}) {
        auto textOf = [&](const CdTextEntry& e) -> const std::string& { return type == 0x80 ? e.title : e.performer; };
        if (std::none_of(entries.begin(), entries.end(), [&](const CdTextEntry& e) { return !textOf(e).empty(); }))
            continue;

        // The type's text stream: each entry's text and its NUL, with the track and the
        // character position of every byte.
        std::string stream;
        std::vector<BYTE> trackOf;
        std::vector<std::size_t> positionOf;
        for (const CdTextEntry& e : entries) {
            std::string text = ToLatin1(textOf(e));
            if (text.size() > kMaxCdTextItem) text.resize(kMaxCdTextItem);
            // k runs one past the text to add the NUL. An empty text adds its NUL too, which holds
            // the track's place in the stream.
            for (std::size_t k = 0; k <= text.size(); ++k) {
                stream.push_back(k < text.size() ? text[k] : '\0');
                trackOf.push_back(e.track);
                positionOf.push_back(k);
            }
        }
        // A pack may span texts, and its header describes its first character. Disc title "Best
        // Hits" and track 1 "Intro" make 16 bytes: pack 0 holds "Best Hits", a NUL and "In" (track
        // 0, position 0); pack 1 holds "tro" and zeros (track 1, position 2).
        for (std::size_t at = 0; at < stream.size(); at += kCdTextChars) {
            if (count == kMaxCdTextPacks) {
                cut = true;
                break;
            }
            BYTE pack[kCdTextPackSize] = {};
            pack[0] = type;
            pack[1] = trackOf[at];
            pack[2] = static_cast<BYTE>(count);
            pack[3] = static_cast<BYTE>(std::min<std::size_t>(positionOf[at], 15));
            std::size_t n = std::min(kCdTextChars, stream.size() - at);
            std::memcpy(pack + 4, stream.data() + at, n);
            // The code covers bytes 0 to 15, so it is computed once the header and text are in
            // place.
            WORD crc = CdTextPackCrc(pack);
            pack[16] = static_cast<BYTE>(crc >> 8);
            pack[17] = static_cast<BYTE>(crc);
            packs.insert(packs.end(), pack, pack + kCdTextPackSize);
            ++count;
        }
    }
    if (cut) OutputDebugString("cdrom: the disc's CD-Text is cut to 256 packs\n");
    // Counts the header's other two bytes and the packs. No packs give 00 02 00 00; 256 packs give
    // 4,610, which fits the 16 bits.
    std::size_t length = 2 + packs.size();
    std::vector<BYTE> answer(4 + packs.size(), 0);
    answer[0] = static_cast<BYTE>(length >> 8);
    answer[1] = static_cast<BYTE>(length);
    std::copy(packs.begin(), packs.end(), answer.begin() + 4);
    return answer;
}
