// The libcdio back end: cdrdao TOC and Nero NRG images made here, and a block device that is no
// CD drive, opened through the drive map.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/cdrom/CdDriveMap.h"
#include "platform/cdrom/CdioDevice.h"
#include "tests/platform/cdrom/DiscImage.h"

namespace {

LONG MsfToLba(const TRACK_DATA& entry) {
    return (entry.Address[1] * 60 + entry.Address[2]) * 75 + entry.Address[3] - 150;
}

// Three tracks cut from one file of 300 sectors, the second with a 10-sector pregap, and CD-Text
// for the disc and two tracks. libcdio takes relative data-file names from the working folder,
// so the names are full paths.
std::string ThreeTrackToc(const DiscImageFolder& folder) {
    // Built by appending: GCC 12 at -O3 misreads a literal plus a temporary string as an overlapping copy.
    const std::string bin = std::string("\"").append(folder.File("a.bin")).append("\"");
    return "CD_DA\n"
           "CD_TEXT {\n  LANGUAGE_MAP { 0 : EN }\n  LANGUAGE 0 {\n"
           "    TITLE \"Album Name\"\n    PERFORMER \"The Band\"\n  }\n}\n"
           "// Track 1\nTRACK AUDIO\nCOPY\nPRE_EMPHASIS\n"
           "CD_TEXT {\n  LANGUAGE 0 {\n    TITLE \"One\"\n    PERFORMER \"Solo Artist\"\n  }\n}\n"
           "FILE " +
           bin +
           " 0 00:01:00\n"
           "TRACK AUDIO\nCD_TEXT {\n  LANGUAGE 0 {\n    TITLE \"Caf\xE9\"\n  }\n}\n"
           "FILE " +
           bin +
           " 00:01:00 00:02:00\nSTART 00:00:10\n"
           "TRACK AUDIO\nFOUR_CHANNEL_AUDIO\n"
           "FILE " +
           bin + " 00:03:00 00:01:00\n";
}

TEST(CdioImage, CdrdaoTocGivesTracksSectorsAndCdText) {
    DiscImageFolder folder;
    folder.Write("a.bin", PatternFile(1, 300));
    folder.Write("disc.toc", ThreeTrackToc(folder));
    std::unique_ptr<CdRomDevice> device;
    ASSERT_EQ(OpenCdRomPath(folder.File("disc.toc"), &device), S_OK);

    CDROM_TOC toc{};
    ASSERT_EQ(device->ReadToc(&toc), S_OK);
    EXPECT_EQ(toc.FirstTrack, 1);
    EXPECT_EQ(toc.LastTrack, 3);
    EXPECT_EQ(toc.Length[0] * 256 + toc.Length[1], 2 + 8 * 4);
    struct Expect {
        int track;
        LONG lba;
        int control;
    };
    const Expect expected[] = {{1, 0, TRACK_CONTROL_COPY_PERMITTED | TRACK_CONTROL_PREEMPHASIS},
                               {2, 85, 0},
                               {3, 225, TRACK_CONTROL_FOUR_CHANNEL},
                               {CDROM_LEADOUT_TRACK, 300, 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(toc.TrackData[i].TrackNumber, expected[i].track) << "entry " << i;
        EXPECT_EQ(toc.TrackData[i].Adr, 1) << "entry " << i;
        EXPECT_EQ(MsfToLba(toc.TrackData[i]), expected[i].lba) << "entry " << i;
        EXPECT_EQ(toc.TrackData[i].Control, expected[i].control) << "entry " << i;
    }

    // Every sector is the file's sector of the same number, pregap included.
    for (LONG lba = 0; lba < 300; ++lba) {
        BYTE sector[kCdRawSectorSize];
        std::memset(sector, 0xEE, sizeof(sector));
        ASSERT_EQ(device->ReadAudioSector(lba, sector), S_OK) << "lba " << lba;
        for (long k = 0; k < static_cast<long>(kCdRawSectorSize); ++k)
            ASSERT_EQ(sector[k], PatternByte(1, lba, k)) << "lba " << lba << ", byte " << k;
    }
    BYTE sector[kCdRawSectorSize];
    {
        QuietDebug quiet;
        EXPECT_EQ(device->ReadAudioSector(300, sector), HRESULT_FROM_WIN32(ERROR_READ_FAULT));
    }
    EXPECT_EQ(device->ReadAudioSector(-1, sector), E_INVALIDARG);
    EXPECT_EQ(device->ReadAudioSector(0, nullptr), E_POINTER);
    EXPECT_EQ(device->ReadToc(nullptr), E_POINTER);

    auto texts = DecodeCdText(ReadWholeCdText(*device));
    EXPECT_EQ(texts[0x80][0], "Album Name");
    EXPECT_EQ(texts[0x80][1], "One");
    EXPECT_EQ(texts[0x80][2], "Caf\xE9");
    EXPECT_EQ(texts[0x80][3], "");
    EXPECT_EQ(texts[0x81][0], "The Band");
    EXPECT_EQ(texts[0x81][1], "Solo Artist");
    EXPECT_EQ(texts.size(), 2u);
}

void PutBe(std::vector<std::uint8_t>* out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void PutTag(std::vector<std::uint8_t>* out, const char* tag) { out->insert(out->end(), tag, tag + 4); }

// A track-at-once NRG image: the sectors of `data`, then the chunks that cut them into tracks
// of `counts` sectors (ETN2: byte offset, byte length, mode 7 for audio, first sector), one
// session (SINF), the end (END!), and the footer that points at the first chunk (NER5).
std::vector<std::uint8_t> NeroImage(std::vector<std::uint8_t> data, const std::vector<long>& counts) {
    std::uint64_t chunks = data.size();
    PutTag(&data, "ETN2");
    PutBe(&data, 32 * counts.size(), 4);
    long first = 0;
    for (long count : counts) {
        PutBe(&data, static_cast<std::uint64_t>(first) * 2352, 8);
        PutBe(&data, static_cast<std::uint64_t>(count) * 2352, 8);
        PutBe(&data, 7, 4);
        PutBe(&data, static_cast<std::uint64_t>(first), 4);
        PutBe(&data, 0, 8);
        first += count;
    }
    PutTag(&data, "SINF");
    PutBe(&data, 4, 4);
    PutBe(&data, counts.size(), 4);
    PutTag(&data, "END!");
    PutBe(&data, 0, 4);
    PutTag(&data, "NER5");
    PutBe(&data, chunks, 8);
    return data;
}

TEST(CdioImage, NeroImageGivesItsTracksWithSilentGapsBetween) {
    DiscImageFolder folder;
    folder.Write("disc.nrg", NeroImage(PatternFile(1, 300), {100, 125, 75}));
    QuietDebug quiet;
    std::unique_ptr<CdRomDevice> device;
    ASSERT_EQ(OpenCdRomPath(folder.File("disc.nrg"), &device), S_OK) << quiet.texts;
    CDROM_TOC toc{};
    ASSERT_EQ(device->ReadToc(&toc), S_OK);
    EXPECT_EQ(toc.FirstTrack, 1);
    EXPECT_EQ(toc.LastTrack, 3);
    // Track at once: two seconds of gap before each track after the first.
    const LONG lbas[] = {0, 250, 525, 600};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(MsfToLba(toc.TrackData[i]), lbas[i]) << "entry " << i;
    EXPECT_EQ(toc.TrackData[3].TrackNumber, CDROM_LEADOUT_TRACK);

    struct Run {
        LONG lba, count, fileSector;  // fileSector -1: silence
    };
    const Run runs[] = {{0, 100, 0}, {100, 150, -1}, {250, 125, 100}, {375, 150, -1}, {525, 75, 225}};
    for (const Run& run : runs) {
        for (LONG lba = run.lba; lba < run.lba + run.count; ++lba) {
            BYTE sector[kCdRawSectorSize];
            std::memset(sector, 0xEE, sizeof(sector));
            ASSERT_EQ(device->ReadAudioSector(lba, sector), S_OK) << "lba " << lba;
            for (long k = 0; k < static_cast<long>(kCdRawSectorSize); ++k) {
                BYTE expected = run.fileSector < 0 ? 0 : PatternByte(1, run.fileSector + (lba - run.lba), k);
                ASSERT_EQ(sector[k], expected) << "lba " << lba << ", byte " << k;
            }
        }
    }
    BYTE sector[kCdRawSectorSize];
    EXPECT_EQ(device->ReadAudioSector(600, sector), HRESULT_FROM_WIN32(ERROR_READ_FAULT));
    ExpectNoCdText(*device);
}

TEST(CdioImage, TocWithoutCdTextAnswersTheHeaderAlone) {
    DiscImageFolder folder;
    folder.Write("a.bin", PatternFile(1, 20));
    folder.Write("plain.toc", "CD_DA\nTRACK AUDIO\nFILE \"" + folder.File("a.bin") + "\" 0\n");
    std::unique_ptr<CdRomDevice> device;
    ASSERT_EQ(OpenCdRomPath(folder.File("plain.toc"), &device), S_OK);
    ExpectNoCdText(*device);
    CDROM_TOC toc{};
    ASSERT_EQ(device->ReadToc(&toc), S_OK);
    EXPECT_EQ(MsfToLba(toc.TrackData[1]), 20);
}

TEST(CdioImage, RefusesWhatLibcdioCannotReadWithItsMessageOnTheDebugOutput) {
    DiscImageFolder folder;
    folder.Write("a.bin", PatternFile(1, 20));
    struct Row {
        const char* name;
        std::string text;
        HRESULT result;
        const char* message;
    };
    const Row rows[] = {
        {"words.toc", "CD_DA\nSHUFFLE ALL\n", HRESULT_FROM_WIN32(ERROR_BAD_FORMAT), "libcdio cannot open"},
        {"missing.toc", "CD_DA\nTRACK AUDIO\nFILE \"" + folder.File("none.bin") + "\" 0\n",
         HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "cannot find"},
        {"garbage.nrg", std::string(4096, 'x'), HRESULT_FROM_WIN32(ERROR_BAD_FORMAT), "libcdio cannot open"},
    };
    for (const Row& row : rows) {
        folder.Write(row.name, row.text);
        QuietDebug quiet;
        std::unique_ptr<CdRomDevice> device;
        EXPECT_EQ(OpenCdRomPath(folder.File(row.name), &device), row.result) << row.name;
        EXPECT_EQ(device, nullptr) << row.name;
        EXPECT_NE(quiet.texts.find(row.message), std::string::npos) << row.name << " gave: " << quiet.texts;
    }

    // An NRG footer pointing at chunks libcdio does not know opens as a disc of no track, and
    // libcdio's warning about them goes to the debug output.
    std::string empty(4096, 'x');
    empty += "NER5";
    empty += std::string("\0\0\0\0\0\0\0\x64", 8);
    folder.Write("empty.nrg", empty);
    QuietDebug quiet;
    std::unique_ptr<CdRomDevice> device;
    ASSERT_EQ(OpenCdRomPath(folder.File("empty.nrg"), &device), S_OK);
    CDROM_TOC toc{};
    EXPECT_EQ(device->ReadToc(&toc), HRESULT_FROM_WIN32(ERROR_READ_FAULT));
    EXPECT_NE(quiet.texts.find("cdrom: libcdio: unknown tag"), std::string::npos) << quiet.texts;

    // A cue chunk whose first entry is not at the disc's start trips an assertion in libcdio,
    // whose own log handler would end the program there; this one only reports it.
    std::string odd(100, 'x');
    odd += "CUEX";
    odd += std::string("\0\0\0\x08", 4) + std::string(8, '\0');
    odd += "END!";
    odd += std::string(4, '\0') + std::string(3980, 'x');
    odd += "NER5";
    odd += std::string("\0\0\0\0\0\0\0\x64", 8);
    folder.Write("odd.nrg", odd);
    ASSERT_EQ(OpenCdRomPath(folder.File("odd.nrg"), &device), S_OK);
    EXPECT_EQ(device->ReadToc(&toc), HRESULT_FROM_WIN32(ERROR_READ_FAULT));
    EXPECT_NE(quiet.texts.find("cdrom: libcdio: file image/nrg.c"), std::string::npos) << quiet.texts;
}

TEST(CdioImage, FindsTheDataFilesATocNames) {
    const std::string text =
        "CD_DA // FILE \"commented.bin\"\nCD_TEXT { LANGUAGE 0 { TITLE \"FILE\" } }\n"
        "TRACK AUDIO\nFILE \"a b.bin\" 0 00:01:00\nTRACK AUDIO\nAUDIOFILE \"/x/c.wav\" 0\n"
        "TRACK MODE1\nDATAFILE \"d.iso\"\nTRACK AUDIO\nSILENCE 00:02:00\n";
    EXPECT_EQ(CdrdaoTocDataFiles(text), (std::vector<std::string>{"a b.bin", "/x/c.wav", "d.iso"}));
}

// A block device this process may read that is no CD drive (a loop device), or empty.
std::string ReadableBlockDevice() {
    for (int i = 0; i < 8; ++i) {
        std::string path = "/dev/loop" + std::to_string(i);
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && ::access(path.c_str(), R_OK) == 0) return path;
    }
    return {};
}

TEST(CdioDrive, BlockDeviceThatIsNoDriveOpensAndFailsEveryReadWithLibcdiosMessagesOnTheDebugOutput) {
    std::string path = ReadableBlockDevice();
    if (path.empty()) GTEST_SKIP() << "no readable loop device here";
    QuietDebug quiet;
    std::unique_ptr<CdRomDevice> device;
    ASSERT_EQ(OpenCdRomPath(path, &device), S_OK);
    CDROM_TOC toc{};
    EXPECT_EQ(device->ReadToc(&toc), HRESULT_FROM_WIN32(ERROR_READ_FAULT));
    BYTE answer[64];
    DWORD returned = 99;
    EXPECT_EQ(device->ReadCdText(answer, sizeof(answer), &returned), HRESULT_FROM_WIN32(ERROR_READ_FAULT));
    EXPECT_EQ(returned, 0u);
    BYTE sector[kCdRawSectorSize];
    EXPECT_EQ(device->ReadAudioSector(0, sector), HRESULT_FROM_WIN32(ERROR_READ_FAULT));
    EXPECT_EQ(device->ReadAudioSector(-5, sector), E_INVALIDARG);
    EXPECT_NE(quiet.texts.find("cdrom: libcdio: "), std::string::npos) << quiet.texts;
}

}  // namespace
