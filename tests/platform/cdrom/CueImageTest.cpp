/*
 * Writes small cue sheets and patterned data files into a scratch folder, opens them as a disc,
 * and compares the table of contents, the raw sectors and the CD-Text with values worked out by
 * hand. Data files carry a pattern that depends on a tag, the sector and the byte, so a sector
 * served from the wrong file or offset shows up. Malformed sheets mostly go straight to
 * ParseCueSheet, which returns its message as a string; the opening path is checked for sending
 * that message to the debug output. The files a sheet names have to be in the folder before it is
 * parsed, because their sizes decide the layout.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/cdrom/CueImage.h"
#include "tests/platform/cdrom/DiscImage.h"

namespace {

// TOC addresses are absolute and start at 00:02:00, so 150 frames come off: 00:03:50 is 3 * 75 +
// 50 - 150 = sector 125.
LONG MsfToLba(const TRACK_DATA& entry) {
    return (entry.Address[1] * 60 + entry.Address[2]) * 75 + entry.Address[3] - 150;
}

// A run of disc sectors as a test expects it: silence (tag 0) or sectors of the file tagged
// `tag` from `firstSector` on.
struct SectorRun {
    // First disc sector of the run, while firstSector counts within the data file.
    LONG lba;
    LONG count;
    int tag;
    LONG firstSector;
};

// One sheet with the disc it has to produce. The runs cover every sector from 0 up to the lead-out
// without holes, so each readable sector gets compared.
struct LayoutCase {
    const char* name;
    std::vector<std::pair<std::string, long>> files;  // name, sectors (tags 1, 2, ... in order)
    std::string sheet;
    // Where INDEX 01 of each track falls on the disc; a pregap before it belongs to no entry here.
    std::vector<LONG> trackLbas;
    LONG leadOut;
    std::vector<SectorRun> runs;
};

// Files are laid end to end, and PREGAP and POSTGAP insert silence that is in no file. In the
// second case track 2 starts at 100 + 150 = 250, its 50 sectors end at 300, ten silent ones
// follow, and c.bin begins at 310, which puts its INDEX 01 at 315 and the lead-out at 330. An
// INDEX 00, by contrast, marks sectors already in a file and moves nothing.
TEST(CueImage, LaysFilesTracksAndGapsOutOnTheDisc) {
    const LayoutCase cases[] = {
        {"one file, three tracks",
         {{"a.bin", 300}},
         "REM made by a test\nTITLE \"x\"\nFILE \"a.bin\" BINARY\n"
         "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
         "  TRACK 02 AUDIO\n    INDEX 00 00:01:00\n    INDEX 01 00:01:50\n"
         "  TRACK 03 AUDIO\n    INDEX 01 00:03:00\n    INDEX 02 00:03:10\n",
         {0, 125, 225},
         300,
         {{0, 300, 1, 0}}},
        {"a file per track, pregap and postgap",
         {{"a.bin", 100}, {"b.bin", 50}, {"c.bin", 20}},
         "FILE a.bin BINARY\r\n TRACK 01 AUDIO\r\n  INDEX 01 00:00:00\r\n"
         "FILE b.bin BINARY\r\n TRACK 02 AUDIO\r\n  PREGAP 00:02:00\r\n  INDEX 01 00:00:00\r\n  POSTGAP 00:00:10\r\n"
         "FILE c.bin BINARY\r\n TRACK 03 AUDIO\r\n  INDEX 00 00:00:00\r\n  INDEX 01 00:00:05\r\n",
         {0, 250, 315},
         330,
         {{0, 100, 1, 0}, {100, 150, 0, 0}, {250, 50, 2, 0}, {300, 10, 0, 0}, {310, 20, 3, 0}}},
        {"a gap kept at the end of the previous file",
         {{"a.bin", 100}, {"b.bin", 40}},
         "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:01:00\n"
         "FILE \"b.bin\" BINARY\nINDEX 01 00:00:00\n",
         {0, 100},
         140,
         {{0, 100, 1, 0}, {100, 40, 2, 0}}},
        {"first track starting after its pregap in the file",
         {{"a.bin", 200}},
         "FILE a.bin BINARY\nTRACK 05 AUDIO\nINDEX 01 00:02:00\nTRACK 06 AUDIO\nINDEX 01 00:02:10\n",
         {150, 160},
         200,
         {{0, 200, 1, 0}}},
    };
    for (const LayoutCase& c : cases) {
        DiscImageFolder folder;
        int tag = 1;
        // Tags are handed out in list order, which is what the tag numbers in the runs refer to.
        for (const auto& [name, sectors] : c.files) folder.Write(name, PatternFile(tag++, sectors));
        folder.Write("disc.cue", c.sheet);
        std::unique_ptr<CdRomDevice> device;
        ASSERT_EQ(OpenCueImage(folder.File("disc.cue"), &device), S_OK) << c.name;

        CDROM_TOC toc{};
        ASSERT_EQ(device->ReadToc(&toc), S_OK) << c.name;
        // The lead-out takes an entry of its own after the tracks.
        std::size_t entries = c.trackLbas.size() + 1;
        EXPECT_EQ(toc.Length[0] * 256 + toc.Length[1], static_cast<int>(2 + 8 * entries)) << c.name;
        for (std::size_t i = 0; i < c.trackLbas.size(); ++i) {
            // Counted from FirstTrack rather than from 1, since the last case numbers its tracks 5
            // and 6.
            EXPECT_EQ(toc.TrackData[i].TrackNumber, toc.FirstTrack + i) << c.name << ", entry " << i;
            EXPECT_EQ(toc.TrackData[i].Adr, 1) << c.name << ", entry " << i;
            EXPECT_EQ(MsfToLba(toc.TrackData[i]), c.trackLbas[i]) << c.name << ", entry " << i;
        }
        EXPECT_EQ(toc.LastTrack, toc.FirstTrack + c.trackLbas.size() - 1) << c.name;
        EXPECT_EQ(toc.TrackData[entries - 1].TrackNumber, CDROM_LEADOUT_TRACK) << c.name;
        EXPECT_EQ(MsfToLba(toc.TrackData[entries - 1]), c.leadOut) << c.name;

        for (const SectorRun& run : c.runs) {
            for (LONG lba = run.lba; lba < run.lba + run.count; ++lba) {
                BYTE sector[kCdRawSectorSize];
                // Junk beforehand keeps a sector that was never written from passing as silence.
                std::memset(sector, 0xEE, sizeof(sector));
                ASSERT_EQ(device->ReadAudioSector(lba, sector), S_OK) << c.name << ", lba " << lba;
                for (long k = 0; k < static_cast<long>(kCdRawSectorSize); ++k) {
                    // In the second case sector 255 lies in the run {250, 50, 2, 0}, so it must
                    // equal sector 0 + (255 - 250) = 5 of b.bin.
                    BYTE expected = run.tag == 0 ? 0 : PatternByte(run.tag, run.firstSector + (lba - run.lba), k);
                    ASSERT_EQ(sector[k], expected) << c.name << ", lba " << lba << ", byte " << k;
                }
            }
        }
        BYTE sector[kCdRawSectorSize];
        // The lead-out is the first sector that cannot be read; one before it still succeeds in
        // the loop above.
        EXPECT_EQ(device->ReadAudioSector(c.leadOut, sector), HRESULT_FROM_WIN32(ERROR_READ_FAULT)) << c.name;
        EXPECT_EQ(device->ReadAudioSector(-1, sector), HRESULT_FROM_WIN32(ERROR_READ_FAULT)) << c.name;
    }
}

TEST(CueImage, ReportsControlBitsAndZeroFillsAPartialLastSector) {
    DiscImageFolder folder;
    // The third argument adds 100 bytes after the 20 whole sectors.
    folder.Write("a.bin", PatternFile(1, 20, 100));
    folder.Write("disc.cue",
                 "FILE a.bin BINARY\nTRACK 01 AUDIO\nFLAGS DCP PRE\nINDEX 01 00:00:00\n"
                 "TRACK 02 MODE1/2352\nFLAGS 4CH SCMS\nINDEX 01 00:00:10\n");
    std::unique_ptr<CdRomDevice> device;
    ASSERT_EQ(OpenCueImage(folder.File("disc.cue"), &device), S_OK);
    CDROM_TOC toc{};
    ASSERT_EQ(device->ReadToc(&toc), S_OK);
    EXPECT_EQ(toc.TrackData[0].Control, TRACK_CONTROL_COPY_PERMITTED | TRACK_CONTROL_PREEMPHASIS);
    // The data bit comes from the track mode, not from FLAGS, and SCMS is accepted without setting
    // any bit.
    EXPECT_EQ(toc.TrackData[1].Control, TRACK_CONTROL_DATA | TRACK_CONTROL_FOUR_CHANNEL);
    // 20 whole sectors and 100 bytes: the lead-out is after the 21st, 00:02:00 + 21 frames.
    EXPECT_EQ(toc.TrackData[2].Address[1], 0);
    EXPECT_EQ(toc.TrackData[2].Address[2], 2);
    EXPECT_EQ(toc.TrackData[2].Address[3], 21);

    BYTE sector[kCdRawSectorSize];
    std::memset(sector, 0xEE, sizeof(sector));
    // Sector 20 holds only those 100 bytes, yet the read succeeds and has to overwrite the junk in
    // the rest with zeros.
    ASSERT_EQ(device->ReadAudioSector(20, sector), S_OK);
    for (long k = 0; k < static_cast<long>(kCdRawSectorSize); ++k)
        ASSERT_EQ(sector[k], k < 100 ? PatternByte(1, 20, k) : 0) << "byte " << k;
    EXPECT_EQ(device->ReadToc(nullptr), E_POINTER);
    EXPECT_EQ(device->ReadAudioSector(0, nullptr), E_POINTER);
}

// Each sheet breaks one rule, and the message must name the line at fault. Some faults only show
// later: a track without INDEX 01 is found at the next TRACK, which is then the line named, or at
// the end of the sheet, where the line of the track itself is named.
TEST(CueImage, RefusesMalformedSheetsNamingTheLine) {
    struct Row {
        const char* sheet;
        HRESULT result;
        // A part of the message is enough, so the wording after it may change freely.
        const char* text;
    };
    const HRESULT bad = HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
    const HRESULT missing = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    const Row rows[] = {
        {"", bad, "no TRACK"},
        {"TITLE \"Album\"\n", bad, "no TRACK"},
        {"TRACK 01 AUDIO\n", bad, "line 1: TRACK before FILE"},
        {"FILE missing.bin BINARY\n", missing, "line 1: cannot find"},
        {"FILE a.bin WAVE\n", bad, "line 1: file type WAVE"},
        {"FILE a.bin\n", bad, "line 1: FILE needs"},
        {"FILE \"a.bin BINARY\n", bad, "line 1: unterminated"},
        {"FILE a.bin BINARY\nINDEX 01 00:00:00\n", bad, "line 2: INDEX before TRACK"},
        {"FILE a.bin BINARY\nTRACK 00 AUDIO\n", bad, "line 2: TRACK needs"},
        {"FILE a.bin BINARY\nTRACK 100 AUDIO\n", bad, "line 2: TRACK needs"},
        {"FILE a.bin BINARY\nTRACK 1x AUDIO\n", bad, "line 2: TRACK needs"},
        {"FILE a.bin BINARY\nTRACK 01 MODE1/2048\n", bad, "line 2: track mode"},
        {"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:60:00\n", bad, "line 3: INDEX needs"},
        {"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:75\n", bad, "line 3: INDEX needs"},
        {"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 0:0\n", bad, "line 3: INDEX needs"},
        {"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:10\n", bad, "line 3: INDEX lies past"},
        {"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 02 00:00:00\n", bad, "line 3: INDEX 02 comes before"},
        {"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nINDEX 01 00:00:01\n", bad,
         "line 4: INDEX 01 comes twice"},
        {"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nINDEX 00 00:00:01\n", bad, "line 4: INDEX 00"},
        {"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 03 AUDIO\n", bad,
         "line 4: track 03 does not follow"},
        {"FILE a.bin BINARY\nTRACK 01 AUDIO\nTRACK 02 AUDIO\n", bad, "line 3: the previous track has no INDEX 01"},
        {"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 00 00:00:00\n", bad, "line 2: the track has no INDEX 01"},
        {"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:05\nTRACK 02 AUDIO\nINDEX 01 00:00:02\n", bad,
         "line 5: INDEX goes back"},
        {"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:05\nTRACK 02 AUDIO\nINDEX 01 00:00:05\n", bad,
         "line 4: the track starts before"},
        {"FILE a.bin BINARY\nFILE a.bin BINARY\n", bad, "line 2: the previous FILE has no INDEX"},
        {"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE a.bin BINARY\n", bad,
         "the last FILE has no INDEX"},
        {"FILE a.bin BINARY\nTRACK 01 AUDIO\nFLAGS LOUD\n", bad, "line 3: unknown flag LOUD"},
        {"FILE a.bin BINARY\nTRACK 01 AUDIO\nPREGAP 2s\n", bad, "line 3: PREGAP needs"},
        {"FILE a.bin BINARY\nPREGAP 00:02:00\n", bad, "line 2: PREGAP before TRACK"},
        {"FILE a.bin BINARY\nSHUFFLE ON\n", bad, "line 2: unknown command SHUFFLE"},
        {"FILE big.bin BINARY\n", bad, "line 1: the files are longer than a disc"},
        {"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nPOSTGAP 99:59:00\n", bad, "longer than 99:59:74"},
    };
    DiscImageFolder folder;
    // Ten sectors, numbered 0 to 9, so INDEX 01 00:00:10 is the first position past the end while
    // the rows using 00:00:05 stay inside.
    folder.Write("a.bin", PatternFile(1, 10));
    folder.Write("big.bin", std::vector<std::uint8_t>());
    // The highest address, 99:59:74, is frame 449999 and includes the 150 before sector 0, so
    // 450000 sectors cannot fit.
    std::filesystem::resize_file(folder.File("big.bin"), 450000ull * 2352);  // sparse
    for (const Row& row : rows) {
        CueSheet sheet;
        // A leftover title shows that a failed parse empties the caller's sheet instead of leaving
        // old or half-read contents.
        sheet.title = "stale";
        std::string error;
        EXPECT_EQ(ParseCueSheet(row.sheet, folder.Path(), &sheet, &error), row.result) << row.sheet;
        EXPECT_NE(error.find(row.text), std::string::npos) << row.sheet << " gave: " << error;
        EXPECT_TRUE(sheet.tracks.empty() && sheet.title.empty()) << row.sheet;
    }

    QuietDebug quiet;
    folder.Write("bad.cue", "FILE a.bin BINARY\nTRACK 01 AUDIO\nFLAGS LOUD\n");
    std::unique_ptr<CdRomDevice> device;
    EXPECT_EQ(OpenCueImage(folder.File("bad.cue"), &device), bad);
    EXPECT_EQ(device, nullptr);
    // Opening by path puts the sheet's file name in front of the parser's message.
    EXPECT_NE(quiet.texts.find("bad.cue: line 3: unknown flag LOUD"), std::string::npos) << quiet.texts;
    EXPECT_EQ(OpenCueImage(folder.File("none.cue"), &device), missing);
}

// Texts before the first TRACK describe the disc and land at index 0; later ones belong to the
// track above them. Pack type 0x80 carries titles and 0x81 performers.
TEST(CueImage, ServesTitlesAndPerformersAsCdTextPacks) {
    DiscImageFolder folder;
    folder.Write("a.bin", PatternFile(1, 30));
    // Longer than the 160 characters kept of a text, so track 4 must come back shortened.
    std::string longTitle(200, 'x');
    folder.Write("disc.cue",
                 "PERFORMER \"The Band\"\nTITLE \"Album Name\"\nFILE a.bin BINARY\n"
                 "TRACK 01 AUDIO\nTITLE \"Caf\xC3\xA9 \xE6\x97\xA5\"\nPERFORMER Solo Artist\nINDEX 01 00:00:00\n"
                 "TRACK 02 AUDIO\nTITLE \"A title long enough to need three packs\"\nINDEX 01 00:00:10\n"
                 "TRACK 03 AUDIO\nTITLE \"Old Caf\xE9\"\nINDEX 01 00:00:20\n"
                 "TRACK 04 AUDIO\nTITLE \"" +
                     longTitle + "\"\nINDEX 01 00:00:25\n");
    std::unique_ptr<CdRomDevice> device;
    ASSERT_EQ(OpenCueImage(folder.File("disc.cue"), &device), S_OK);
    auto texts = DecodeCdText(ReadWholeCdText(*device));
    EXPECT_EQ(texts[0x80][0], "Album Name");
    // The sheet's UTF-8 becomes Latin-1: the two bytes C3 A9 turn into E9, and a character Latin-1
    // lacks becomes a question mark.
    EXPECT_EQ(texts[0x80][1], "Caf\xE9 ?");
    EXPECT_EQ(texts[0x80][2], "A title long enough to need three packs");
    // A lone E9 is not valid UTF-8, so the text is taken as Latin-1 already and keeps its bytes.
    EXPECT_EQ(texts[0x80][3], "Old Caf\xE9");
    EXPECT_EQ(texts[0x80][4], std::string(160, 'x'));
    EXPECT_EQ(texts[0x81][0], "The Band");
    EXPECT_EQ(texts[0x81][1], "Solo Artist");
    // Track 2 names no performer and reads as an empty text, not as the disc's performer.
    EXPECT_EQ(texts[0x81][2], "");
    EXPECT_EQ(texts.size(), 2u);

    // The answer is cut to what the caller's buffer holds.
    BYTE small[10] = {};
    DWORD returned = 0;
    EXPECT_EQ(device->ReadCdText(small, sizeof(small), &returned), S_OK);
    EXPECT_EQ(returned, sizeof(small));
    // The header takes four bytes, so byte 4 is the type of the first pack, and ten bytes hold
    // only six of that pack.
    EXPECT_EQ(small[4], 0x80);
    EXPECT_EQ(device->ReadCdText(nullptr, 2, &returned), E_POINTER);
}

TEST(CueImage, AnswersTheHeaderAloneWithoutTextsAndCutsAtTheLastPack) {
    DiscImageFolder folder;
    folder.Write("a.bin", PatternFile(1, 100));
    folder.Write("plain.cue", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    std::unique_ptr<CdRomDevice> device;
    ASSERT_EQ(OpenCueImage(folder.File("plain.cue"), &device), S_OK);
    ExpectNoCdText(*device);

    // 99 titles of 160 characters need far more than the 256 packs a block can number.
    std::string sheet = "FILE a.bin BINARY\n";
    for (int t = 1; t <= 99; ++t) {
        char line[64];
        // Tracks start one sector apart: track 99 is at 98 / 75 = 1 second and 98 % 75 = 23
        // frames, sector 98, still inside the 100-sector file.
        std::snprintf(line, sizeof(line), "TRACK %02d AUDIO\nINDEX 01 00:%02d:%02d\n", t, (t - 1) / 75, (t - 1) % 75);
        sheet += line;
        sheet += "TITLE \"" + std::string(170, static_cast<char>('A' + t % 26)) + "\"\n";
    }
    folder.Write("full.cue", sheet);
    // Has to exist before the sheet is opened and stay until the texts are read, to catch the
    // message about the cut whichever step gives it.
    QuietDebug quiet;
    ASSERT_EQ(OpenCueImage(folder.File("full.cue"), &device), S_OK);
    std::vector<BYTE> whole = ReadWholeCdText(*device);
    // A 4-byte header and 256 packs of 18 bytes, 4612 bytes in all.
    EXPECT_EQ(whole.size(), 4u + 256u * 18u);
    auto texts = DecodeCdText(whole);
    // Track 1 uses the letter 'A' + 1 % 26 = 'B', and its 170 characters are cut to 160; the texts
    // at the front survive the pack limit.
    EXPECT_EQ(texts[0x80][1], std::string(160, 'B'));
    EXPECT_NE(quiet.texts.find("cut to 256 packs"), std::string::npos);
}

TEST(CueImage, PackCheckCodeIsTheInvertedCcittCrc) {
    // CRC-16 with polynomial 0x1021 and initial value 0 gives 0x31C3 for "123456789"; leading
    // zero bytes leave it unchanged.
    BYTE pack[18] = {0, 0, 0, 0, 0, 0, 0, '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // The code covers the first 16 bytes, seven zeros and nine digits, and leaves out the last
    // two, where a pack stores it. Inverting 0x31C3 gives 0xCE3C.
    EXPECT_EQ(CdTextPackCrc(pack), 0xCE3C);
}

}  // namespace
