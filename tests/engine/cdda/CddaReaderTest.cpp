/*
 * Exercises the CD audio reader against a scripted disc, from path parsing and the WAVE image
 * through bad tables, failed reads and CD-Text to shutdown. Each test fills a fake disc's table of
 * contents, installs the disc, and then opens a track, either on the stream class directly or
 * through the interfaces held by a small helper. Expected audio bytes are computed from sector
 * number and offset, so a read from the wrong place shows. The disc also records opened names,
 * live devices and sector reads, which tells what the reader did to the device. The disc must be
 * installed before a track is opened.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/cdda/CddaReader.h"
#include "platform/base/Debug.h"
#include "platform/base/Text.h"
#include "tests/engine/cdda/FakeDisc.h"
#include "tests/engine/cdda/PullTestSupport.h"

namespace {

// Twelve audio tracks, track t being 100 x t sectors long, from sector 0 on.
CDROM_TOC TwelveTracks() {
    std::vector<FakeTrack> tracks;
    LONG lba = 0;
    for (int t = 1; t <= 12; ++t) {
        // The start is the sum of the lengths before it: track 1 at 0, track 2 at 100, track 3 at
        // 300. After the loop lba is 7,800, the lead-out, which gives track 12 its end. As no two
        // lengths are equal, a size alone identifies the track.
        tracks.push_back({0, lba});
        lba += 100 * t;
    }
    return MakeToc(1, tracks, lba);
}

// Sectors of 2,352 bytes plus the 44-byte WAVE header; track 3 is 705,644 bytes. Holds only for
// the TwelveTracks disc.
LONGLONG SizeOfTrack(int t) { return 100LL * t * 2352 + 44; }

// Collects debug output for as long as it lives and then puts the previous sink back. The sink
// captures this object's address, so the object must stay where it was made.
class CapturedDebug {
  public:
    CapturedDebug()
        : m_previous(SetDebugOutputSink([this](std::string_view t) {
              // Debug text may come from a thread other than the test's.
              std::lock_guard<std::mutex> lock(m_lock);
              m_texts += t;
          })) {}
    ~CapturedDebug() { SetDebugOutputSink(std::move(m_previous)); }
    std::string Texts() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_texts;
    }

  private:
    std::mutex m_lock;
    std::string m_texts;
    // Declared last on purpose: its initializer installs the sink, which may be called at once and
    // uses the lock and the text above.
    DebugOutputSink m_previous;
};

// A reader with one reference, reached as the graph builder and the parser reach it.
struct Reader {
    // Uses EXPECT, since ASSERT returns from the enclosing function and cannot be used in a
    // constructor.
    Reader() {
        HRESULT hr = E_FAIL;
        reader = CCddaReader::CreateInstance(nullptr, &hr);
        EXPECT_EQ(hr, S_OK);
        filter = static_cast<IBaseFilter*>(reader);
        filter->QueryInterface(IID_PPV_ARGS(&source));
        filter->QueryInterface(IID_PPV_ARGS(&content));
        // The byte-reading interface belongs to the output pin, not to the filter.
        reader->GetPin(0)->QueryInterface(IID_PPV_ARGS(&pull));
    }
    LONGLONG Size() {
        // Starts at -1, which no track can have, so a Length call that fills in nothing fails the
        // comparison.
        LONGLONG total = -1, available = -1;
        pull->Length(&total, &available);
        return total;
    }
    std::u16string CurFile() {
        LPOLESTR name = nullptr;
        EXPECT_EQ(source->GetCurFile(&name, nullptr), S_OK);
        // A reader with no track may leave the name null, which is turned into an empty string
        // here. The caller owns the returned memory and frees it after copying.
        std::u16string copy = name ? name : u"";
        CoTaskMemFree(name);
        return copy;
    }
    std::string Title() {
        BSTR text = nullptr;
        EXPECT_EQ(content->get_Title(&text), S_OK);
        // The text is copied out before the BSTR, which the caller owns, is freed.
        std::string out = SysStringToUtf8(text);
        SysFreeString(text);
        return out;
    }
    std::string Author() {
        BSTR text = nullptr;
        EXPECT_EQ(content->get_AuthorName(&text), S_OK);
        std::string out = SysStringToUtf8(text);
        SysFreeString(text);
        return out;
    }
    CCddaReader* reader = nullptr;
    CComPtr<IBaseFilter> filter;
    CComPtr<IFileSourceFilter> source;
    CComPtr<IAMMediaContent> content;
    CComPtr<IAsyncReader> pull;
};

// A path supplies a drive letter, kept in its given case, and a track number taken from the digits
// of the file name. Each row checks the result, the device opened and what the reader reports
// afterwards.
TEST(CddaReader, PathsNameTheDriveAndTheTrack) {
    struct Row {
        const char16_t* path;
        HRESULT result;
        const char* device;  // the device opened, or null when none may be
        int track;
    };
    // Refusals come in two stages. Track0 and Track13 parse, so the drive is opened and the disc's
    // table turns them down. The rows with a null device fail on the path alone and must not touch
    // a drive, among them a number too large for 32 bits and a .cda that is only part of a folder
    // name.
    const Row rows[] = {
        {u"E:\\TRACK12.CDA", S_OK, "\\\\.\\E:", 12},
        {u"D:\\Music\\Track07.cda", S_OK, "\\\\.\\D:", 7},
        {u"d:\\Track03.cda", S_OK, "\\\\.\\d:", 3},
        {u"D:\\Track7a.cda", S_OK, "\\\\.\\D:", 7},
        {u"D:\\Album 2\\Track 5.cda", S_OK, "\\\\.\\D:", 5},
        {u"D:\\Track0.cda", E_FAIL, "\\\\.\\D:", 0},
        {u"D:\\Track13.cda", E_FAIL, "\\\\.\\D:", 0},
        {u"Track01.cda", E_FAIL, nullptr, 0},
        {u"D:\\Track.cda", E_FAIL, nullptr, 0},
        {u":\\x1.cda", E_FAIL, nullptr, 0},
        {u"D:\\Track99999999999.cda", E_FAIL, nullptr, 0},
        {u"D:\\Track01.wav", E_FAIL, nullptr, 0},
        {u"D:\\a.cda\\Track03.cda", E_FAIL, nullptr, 0},
        {u".cda", E_FAIL, nullptr, 0},
        {u"", E_FAIL, nullptr, 0},
    };
    for (const Row& row : rows) {
        std::string name = Utf16ToUtf8(row.path);
        FakeDisc disc;
        disc.toc = TwelveTracks();
        // Declared between the disc and the reader, so that the reader goes first at the end of
        // each round and closes its device while the disc still exists.
        FakeDiscInstalled installed(&disc);
        Reader r;
        EXPECT_EQ(r.source->Load(row.path, nullptr), row.result) << name;
        if (row.device) {
            // ASSERT, because the next line reads the first element.
            ASSERT_EQ(disc.names.size(), 1u) << name;
            EXPECT_EQ(disc.names[0], row.device) << name;
        } else {
            EXPECT_TRUE(disc.names.empty()) << name;
        }
        if (row.result == S_OK) {
            EXPECT_EQ(r.Size(), SizeOfTrack(row.track)) << name;
            EXPECT_EQ(r.CurFile(), row.path) << name;
            EXPECT_EQ(disc.Live(), 1) << name;
        } else {
            // With no track loaded, the size is the header's 44 bytes alone.
            EXPECT_EQ(r.Size(), 44) << name;
            EXPECT_EQ(r.CurFile(), u"") << name;
            EXPECT_EQ(disc.Live(), 0) << name << ": a refused track closes its device";
        }
    }
}

TEST(CddaReader, ImageHasTheWaveHeaderAndTheTracksSectors) {
    // A 3-minute track (13,500 sectors) at sector 1,000.
    FakeDisc disc;
    // Track 2 has neighbours on both sides, so its start and end must both come from the table:
    // 14,500 - 1,000 = 13,500 sectors, 31,752,000 bytes, and 44 more for the header.
    disc.toc = MakeToc(1, {{0, 0}, {0, 1000}, {0, 14500}}, 20000);
    FakeDiscInstalled installed(&disc);
    CCddaStream stream;
    ASSERT_TRUE(stream.OpenTrack(u"D:\\Track02.cda"));
    EXPECT_EQ(stream.Size(), 31752044);
    LONGLONG available = 0;
    stream.Size(&available);
    EXPECT_EQ(available, 31752044);
    // An alignment of 1 lets the parser ask for any byte position, though the disc is read in
    // whole sectors.
    EXPECT_EQ(stream.Alignment(), 1u);

    // Numbers are stored low byte first. The RIFF size is the whole image less its first 8 bytes,
    // and the data size is the audio alone. Between them stand 44,100 frames a second (0xAC44),
    // 176,400 bytes a second (0x2B110), 4 bytes a frame and 16 bits a sample.
    const BYTE header[44] = {'R', 'I', 'F', 'F', 0x64, 0x7F, 0xE4, 0x01,  // 31,752,036
                             'W', 'A', 'V', 'E', 'f',  'm',  't',  ' ',  16,   0,    0,    0,
                             1,   0,   2,   0,   0x44, 0xAC, 0,    0,    0x10, 0xB1, 0x02, 0,
                             4,   0,   16,  0,   'd',  'a',  't',  'a',  0x40, 0x7F, 0xE4, 0x01};  // 31,752,000
    BYTE buffer[100];
    DWORD got = 0;
    ASSERT_EQ(stream.SetPointer(0), S_OK);
    ASSERT_EQ(stream.Read(buffer, 100, TRUE, &got), S_OK);
    ASSERT_EQ(got, 100u);
    EXPECT_EQ(std::memcmp(buffer, header, 44), 0);
    for (LONG k = 0; k < 56; ++k) ASSERT_EQ(buffer[44 + k], DiscByte(1000, k)) << "byte " << k;
    // 100 bytes reach 56 bytes into the first sector, and the header costs no disc access, so one
    // sector read is enough.
    EXPECT_EQ(disc.sectorReads, 1);

    struct Row {
        LONGLONG position;
        DWORD length;
        DWORD expected;
        int sectorsTouched;
    };
    // The first row starts at 2,386 and takes the last 10 bytes of sector 1,000 and the first 10
    // of sector 1,001. Reads that reach past the end are shortened and still succeed.
    const Row rows[] = {
        {44 + 2352 - 10, 20, 20, 2},     // across a sector boundary
        {44 + 5 * 2352, 2352, 2352, 1},  // one whole sector
        {40, 10, 10, 1},                 // the header's end and the first sector's start
        {31752044 - 6, 100, 6, 1},       // the end of the track
        {31752044, 100, 0, 0},           // at the end: nothing
    };
    for (const Row& row : rows) {
        int before = disc.sectorReads;
        std::vector<BYTE> data(row.length, 0xEE);
        ASSERT_EQ(stream.SetPointer(row.position), S_OK) << row.position;
        ASSERT_EQ(stream.Read(data.data(), row.length, FALSE, &got), S_OK) << row.position;
        ASSERT_EQ(got, row.expected) << row.position;
        for (DWORD i = 0; i < got; ++i) {
            LONGLONG at = row.position + i;
            // Maps an image position back to its source. Position 2,396 is 2,352 bytes past the
            // header, which makes it byte 0 of sector 1,001.
            BYTE want = at < 44
                            ? header[at]
                            : DiscByte(static_cast<LONG>(1000 + (at - 44) / 2352), static_cast<LONG>((at - 44) % 2352));
            ASSERT_EQ(data[i], want) << "position " << row.position << ", byte " << i;
        }
        // The count also shows that sectors are not kept between reads: sector 1,000 was read by
        // the first call above, yet the first row counts it again.
        EXPECT_EQ(disc.sectorReads - before, row.sectorsTouched) << row.position;
    }
    // The size itself is a valid position, as the last row shows; one byte further is refused.
    EXPECT_EQ(stream.SetPointer(31752044 + 1), S_FALSE);
    EXPECT_EQ(stream.SetPointer(-1), S_FALSE);
}

// The table of contents comes from the drive and may hold anything. Each bad value must fail the
// Load, leave the size at 44 and close the device.
TEST(CddaReader, LoadRefusesValuesTheDiscGetsWrong) {
    struct Row {
        const char* name;
        CDROM_TOC toc;
        const char16_t* path;
        HRESULT result;
        LONGLONG size;
    };
    CDROM_TOC shortLength = MakeToc(1, {{0, 0}, {0, 100}}, 200);
    // The length is stored high byte first and counts what follows it: 2 bytes of track numbers
    // and 8 for each entry. Two tracks and the lead-out need 26; 18 covers only the two tracks, so
    // the end of track 2 is missing.
    shortLength.Length[1] = 2 + 8 * 2;  // the lead-out entry is not covered
    CDROM_TOC lastTooHigh = MakeToc(1, {{0, 0}, {0, 100}}, 200);
    lastTooHigh.LastTrack = 100;
    CDROM_TOC firstZero = MakeToc(1, {{0, 0}, {0, 100}}, 200);
    // Only the track number in the header changes here; the entries stay as made, so the check on
    // that number is what has to refuse it.
    firstZero.FirstTrack = 0;
    CDROM_TOC firstAfterLast = MakeToc(1, {{0, 0}, {0, 100}}, 200);
    firstAfterLast.FirstTrack = 3;
    CDROM_TOC farLeadOut = MakeToc(1, {{0, 0}}, 200);
    // Byte 1 of the address is the minute, so the lead-out moves to about sector 1,147,700.
    farLeadOut.TrackData[1].Address[1] = 255;  // 2.7 GB of audio: past 32 bits, past any disc
    // In the control bits, 4 marks a data track. 0xB sets all the others and is still audio, while
    // 0xF includes 4 and is refused. On the disc that starts at track 3, Track04 is the second
    // entry: sectors 100 to 400. The limit of 100 minutes is 100 x 60 x 75 = 450,000 sectors,
    // itself still allowed. A start of -10 is 140 sectors into the disc's time count, where sector
    // 0 stands at 150.
    const Row rows[] = {
        {"audio track", MakeToc(1, {{0, 0}, {0, 100}}, 200), u"D:\\Track02.cda", S_OK, 100 * 2352 + 44},
        {"copy, four-channel and pre-emphasis bits", MakeToc(1, {{0, 0}, {0xB, 100}}, 200), u"D:\\Track02.cda", S_OK,
         100 * 2352 + 44},
        {"data track", MakeToc(1, {{0, 0}, {4, 100}}, 200), u"D:\\Track02.cda", E_FAIL, 44},
        {"data track with the other bits", MakeToc(1, {{0, 0}, {0xF, 100}}, 200), u"D:\\Track02.cda", E_FAIL, 44},
        {"first track numbered 3", MakeToc(3, {{0, 0}, {0, 100}, {0, 400}}, 1000), u"D:\\Track04.cda", S_OK,
         300 * 2352 + 44},
        {"track below the first", MakeToc(3, {{0, 0}, {0, 100}}, 200), u"D:\\Track02.cda", E_FAIL, 44},
        {"track above the last", MakeToc(1, {{0, 0}, {0, 100}}, 200), u"D:\\Track03.cda", E_FAIL, 44},
        {"first track 0", firstZero, u"D:\\Track01.cda", E_FAIL, 44},
        {"last track 100", lastTooHigh, u"D:\\Track02.cda", E_FAIL, 44},
        {"first after last", firstAfterLast, u"D:\\Track02.cda", E_FAIL, 44},
        {"length field short of the next entry", shortLength, u"D:\\Track02.cda", E_FAIL, 44},
        {"end equal to start", MakeToc(1, {{0, 0}, {0, 100}}, 100), u"D:\\Track02.cda", E_FAIL, 44},
        {"end before start", MakeToc(1, {{0, 0}, {0, 100}}, 50), u"D:\\Track02.cda", E_FAIL, 44},
        {"start before 00:02:00", MakeToc(1, {{0, -10}, {0, 100}}, 200), u"D:\\Track01.cda", E_FAIL, 44},
        {"exactly 100 minutes", MakeToc(1, {{0, 0}}, 450000), u"D:\\Track01.cda", S_OK, 450000LL * 2352 + 44},
        {"longer than 100 minutes", MakeToc(1, {{0, 0}}, 450001), u"D:\\Track01.cda", E_FAIL, 44},
        {"lead-out at minute 255", farLeadOut, u"D:\\Track01.cda", E_FAIL, 44},
    };
    for (const Row& row : rows) {
        FakeDisc disc;
        disc.toc = row.toc;
        FakeDiscInstalled installed(&disc);
        Reader r;
        EXPECT_EQ(r.source->Load(row.path, nullptr), row.result) << row.name;
        EXPECT_EQ(r.Size(), row.size) << row.name;
        // A live device after a refusal would mean the drive was left open.
        EXPECT_EQ(disc.Live(), row.result == S_OK ? 1 : 0) << row.name;
    }

    // A device that cannot be opened, and a table that cannot be read.
    FakeDisc disc;
    disc.toc = TwelveTracks();
    FakeDiscInstalled installed(&disc);
    disc.openResult = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    Reader r;
    EXPECT_EQ(r.source->Load(u"D:\\Track01.cda", nullptr), E_FAIL);
    // The device has to open this time, or the failure of the table would not be reached.
    disc.openResult = S_OK;
    disc.tocResult = HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    EXPECT_EQ(r.source->Load(u"D:\\Track01.cda", nullptr), E_FAIL);
    // The first Load failed in opening and is not counted. The second opened the device, failed on
    // the table and closed it again.
    EXPECT_EQ(disc.opened, 1);
    EXPECT_EQ(disc.Live(), 0);
}

// A Load must take its new track completely before it gives up the old one, so a refused path
// leaves name, size and data as they were.
TEST(CddaReader, FailedReloadKeepsTheTrackOpenBefore) {
    FakeDisc disc;
    disc.toc = TwelveTracks();
    FakeDiscInstalled installed(&disc);
    Reader r;
    ASSERT_EQ(r.source->Load(u"D:\\Track02.cda", nullptr), S_OK);
    // The disc has twelve tracks, so this path opens the device and is then turned down by the
    // table.
    EXPECT_EQ(r.source->Load(u"D:\\Track20.cda", nullptr), E_FAIL);
    EXPECT_EQ(r.CurFile(), u"D:\\Track02.cda");
    EXPECT_EQ(r.Size(), SizeOfTrack(2));
    EXPECT_EQ(disc.Live(), 1);
    // Track 2 starts at sector 100; its reads still come from the open device.
    BYTE data[8];
    // Position 44 is the first byte after the header, the start of the track's first sector.
    EXPECT_EQ(r.pull->SyncRead(44, 8, data), S_OK);
    for (LONG k = 0; k < 8; ++k) EXPECT_EQ(data[k], DiscByte(100, k));

    ASSERT_EQ(r.source->Load(u"D:\\Track03.cda", nullptr), S_OK);
    EXPECT_EQ(r.CurFile(), u"D:\\Track03.cda");
    EXPECT_EQ(r.Size(), SizeOfTrack(3));
    EXPECT_EQ(disc.Live(), 1) << "the old device is closed once the new track is taken";
    EXPECT_EQ(r.pull->SyncRead(44, 8, data), S_OK);
    // Track 3 starts at sector 300, after the 100 and 200 sectors of tracks 1 and 2.
    for (LONG k = 0; k < 8; ++k) EXPECT_EQ(data[k], DiscByte(300, k));
}

TEST(CddaReader, FailedSectorReadsAreRetriedOnceThenSilence) {
    FakeDisc disc;
    disc.toc = MakeToc(1, {{0, 0}}, 20);
    disc.failures[3] = 1;   // fails once, then reads
    disc.failures[5] = -1;  // never reads
    FakeDiscInstalled installed(&disc);
    // Installed before the reads, so it catches what the reader reports during them.
    CapturedDebug debug;
    CCddaStream stream;
    ASSERT_TRUE(stream.OpenTrack(u"D:\\Track01.cda"));

    // Filled with 0xEE, so the zeros expected for sector 5 must have been written by the reader
    // and cannot be left over from the buffer.
    std::vector<BYTE> data(2352 * 8, 0xEE);
    DWORD got = 0;
    // Starting right after the header lines the buffer up with the sectors: byte k of sector s is
    // at s x 2,352 + k.
    ASSERT_EQ(stream.SetPointer(44), S_OK);
    // A sector that cannot be read does not fail the call. The full length comes back with silence
    // in the gap, so playback can go on.
    ASSERT_EQ(stream.Read(data.data(), static_cast<DWORD>(data.size()), FALSE, &got), S_OK);
    ASSERT_EQ(got, data.size());
    for (LONG s = 0; s < 8; ++s) {
        for (LONG k = 0; k < 2352; ++k) {
            BYTE want = s == 5 ? 0 : DiscByte(s, k);
            ASSERT_EQ(data[static_cast<std::size_t>(s * 2352 + k)], want) << "sector " << s << ", byte " << k;
        }
    }
    // Sector 3 takes two reads, a failure and a success. Sector 5 takes two failures and is then
    // given up. The other six take one each.
    EXPECT_EQ(disc.sectorReads, 8 + 1 + 1) << "one retry for each failing sector";
    EXPECT_NE(debug.Texts().find("Tempodeck: CD sector 5 could not be read"), std::string::npos) << debug.Texts();
    // A sector that the retry recovered is not reported.
    EXPECT_EQ(debug.Texts().find("sector 3"), std::string::npos) << debug.Texts();
}

// Titles run on from one pack to the next, and each pack states its track and how many characters
// came before it. The rows check that the pieces are joined correctly and that odd packs do no
// harm.
TEST(CddaReader, CdTextGivesTitlesAndPerformers) {
    struct Row {
        const char* name;
        std::vector<std::vector<BYTE>> packs;
        const char16_t* path;
        std::string title;
        std::string author;
    };
    // Track 0 is the disc. The first pack ends "Album" and begins "Track "; the second, for track
    // 1 with 6 characters carried, completes "Track One" and begins "Track Tw"; the third, with 8
    // carried, adds the "o". The explicit lengths keep the zero bytes that end each title inside
    // the strings.
    const auto example = std::vector<std::vector<BYTE>>{
        Pack(0x80, 0, 0, std::string("Album\0Track ", 12)),
        Pack(0x80, 1, 6, std::string("One\0Track Tw", 12)),
        Pack(0x80, 2, 8, std::string("o\0", 2)),
    };
    auto performers = example;
    // Type 0x81 holds performers as 0x80 holds titles. Track 2 gets one of its own; track 1 has
    // none and must fall back to the disc's.
    performers.push_back(Pack(0x81, 0, 0, std::string("The Band\0", 9)));
    performers.push_back(Pack(0x81, 2, 0, std::string("Guest\0", 6)));
    // Track 3 has no title in the example, so the disc's title is given. A position with 0x80 set
    // marks two-byte characters, low byte first here: E5 65 is U+65E5. In the row for position 15
    // the 12 characters already held are all kept, though fewer than 15. An empty title still uses
    // up a track number, which is why "Three" belongs to track 3.
    const Row rows[] = {
        {"disc title", example, u"D:\\Track03.cda", "Album", ""},
        {"title spread over packs", example, u"D:\\Track01.cda", "Track One", ""},
        {"title ending a pack's carry", example, u"D:\\Track02.cda", "Track Two", ""},
        {"disc performer", performers, u"D:\\Track01.cda", "Track One", "The Band"},
        {"track performer", performers, u"D:\\Track02.cda", "Track Two", "Guest"},
        {"ISO-8859-1 text", {Pack(0x80, 1, 0, "Caf\xE9")}, u"D:\\Track01.cda", "Caf\xC3\xA9", ""},
        {"double-byte text",
         {Pack(0x80, 1, 0x80, std::string("\xE5\x65\x2C\x67\0\0", 6))},
         u"D:\\Track01.cda",
         "\xE6\x97\xA5\xE6\x9C\xAC",
         ""},
        {"position 15 appends",
         {Pack(0x80, 1, 0, "ABCDEFGHIJKL"), Pack(0x80, 1, 15, std::string("MN\0", 3))},
         u"D:\\Track01.cda",
         "ABCDEFGHIJKLMN",
         ""},
        {"a pack beyond the last track is skipped, its carry kept",
         {Pack(0x80, 1, 0, std::string("One\0Tw", 6)), Pack(0x80, 9, 0, "Ghost"),
          Pack(0x80, 2, 2, std::string("o\0", 2))},
         u"D:\\Track02.cda",
         "Two",
         ""},
        {"other pack types change nothing",
         {Pack(0x80, 1, 0, std::string("One\0Tw", 6)), Pack(0x20, 0, 0, "junk"), Pack(0x7F, 2, 0, "more junk"),
          Pack(0x80, 2, 2, std::string("o\0", 2))},
         u"D:\\Track02.cda",
         "Two",
         ""},
        {"two whole titles in one pack",
         {Pack(0x80, 1, 0, std::string("A 440\0A 880\0", 12))},
         u"D:\\Track02.cda",
         "A 880",
         ""},
        {"an empty title between two",
         {Pack(0x80, 1, 0, std::string("One\0\0Three\0", 11))},
         u"D:\\Track03.cda",
         "Three",
         ""},
        {"no packs", {}, u"D:\\Track02.cda", "", ""},
    };
    for (const Row& row : rows) {
        FakeDisc disc;
        // Three tracks, so the pack for track 9 in the rows above lies beyond the last one.
        disc.toc = MakeToc(1, {{0, 0}, {0, 100}, {0, 200}}, 300);
        disc.hasCdText = true;
        disc.cdText = CdTextAnswer(row.packs);
        FakeDiscInstalled installed(&disc);
        Reader r;
        ASSERT_EQ(r.source->Load(row.path, nullptr), S_OK) << row.name;
        EXPECT_EQ(r.Title(), row.title) << row.name;
        EXPECT_EQ(r.Author(), row.author) << row.name;
    }
}

// The CD-Text answer may be missing or cut short at either of two calls: the one that asks for the
// length and the one that fetches the data. The reader may use only the bytes reported as
// returned.
TEST(CddaReader, ShortOrMissingCdTextLeavesTheTextsEmpty) {
    struct Row {
        const char* name;
        bool hasCdText;
        DWORD headReported;
        DWORD reported;
        std::string title;
    };
    // The answer is a 4-byte header followed by packs of 18 bytes, so 22 bytes hold just the first
    // pack although the header announces two.
    const Row rows[] = {
        {"no CD-Text", false, 2, 0xFFFFFFFF, ""},
        {"length call returns 1 byte", true, 1, 0xFFFFFFFF, ""},
        {"answer of 3 bytes", true, 2, 3, ""},
        {"answer of the header alone", true, 2, 4, ""},
        {"answer of one pack though two were announced", true, 2, 4 + 18, "First"},
        {"whole answer", true, 2, 0xFFFFFFFF, "Second"},
    };
    for (const Row& row : rows) {
        FakeDisc disc;
        disc.toc = MakeToc(1, {{0, 0}, {0, 100}}, 300);
        disc.hasCdText = row.hasCdText;
        disc.cdTextHeadReported = row.headReported;
        disc.cdTextReported = row.reported;
        // Both packs title track 1 and the later one wins, so the title tells how many packs were
        // used: "First" for one, "Second" for two.
        disc.cdText =
            CdTextAnswer({Pack(0x80, 1, 0, std::string("First\0", 6)), Pack(0x80, 1, 0, std::string("Second\0", 7))});
        FakeDiscInstalled installed(&disc);
        Reader r;
        // CD-Text is optional: a failure to get it must not fail the Load.
        ASSERT_EQ(r.source->Load(u"D:\\Track01.cda", nullptr), S_OK) << row.name;
        EXPECT_EQ(r.Title(), row.title) << row.name;
        EXPECT_EQ(r.Author(), "") << row.name;
    }
}

TEST(CddaReader, AnswersAsAFileSourceAndMediaContent) {
    FakeDisc disc;
    disc.toc = TwelveTracks();
    FakeDiscInstalled installed(&disc);
    Reader r;
    CLSID clsid{};
    EXPECT_EQ(r.filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_CddaReader);
    CComPtr<IAMFilterMiscFlags> flags;
    EXPECT_EQ(r.filter->QueryInterface(IID_PPV_ARGS(&flags)), S_OK);
    EXPECT_TRUE(r.source);
    EXPECT_TRUE(r.content);

    // Before a Load nothing is offered and nothing connects.
    auto* sink = new TestPullFilter(true);
    // Holds a reference for the rest of the test, as connecting and disconnecting take and release
    // references of their own.
    CComPtr<IBaseFilter> sinkHolder(sink);
    IPin* out = r.reader->GetPin(0);
    // Fails because the pin has no type to offer until a track is loaded.
    EXPECT_TRUE(FAILED(out->Connect(sink->Input(), nullptr)));

    EXPECT_EQ(r.source->Load(nullptr, nullptr), E_POINTER);
    ASSERT_EQ(r.source->Load(u"D:\\Track05.cda", nullptr), S_OK);
    CMediaType mt;
    // GetMediaType is a method of the pin class and not of IPin, hence the cast.
    ASSERT_EQ(static_cast<CAsyncSourcePin*>(r.reader->GetPin(0))->GetMediaType(0, &mt), S_OK);
    EXPECT_EQ(mt.majortype, MEDIATYPE_Stream);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_WAVE);
    EXPECT_EQ(mt.cbFormat, 0u);
    EXPECT_EQ(out->Connect(sink->Input(), nullptr), S_OK);
    // Disconnect breaks only the side it is called on, so both pins need it.
    out->Disconnect();
    sink->Input()->Disconnect();

    AM_MEDIA_TYPE given;
    // The fill makes every field non-null beforehand, so a null pbFormat afterwards proves that
    // GetCurFile wrote it. A caller that frees the format would otherwise free a garbage pointer.
    std::memset(&given, 0xEE, sizeof(given));
    LPOLESTR name = nullptr;
    ASSERT_EQ(r.source->GetCurFile(&name, &given), S_OK);
    EXPECT_EQ(std::u16string(name), u"D:\\Track05.cda");
    EXPECT_EQ(given.pbFormat, nullptr);
    CoTaskMemFree(name);
    // The name is required, while the media type may be null, as the helper's CurFile relies on.
    EXPECT_EQ(r.source->GetCurFile(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(r.content->get_Title(nullptr), E_POINTER);
    EXPECT_EQ(r.content->get_AuthorName(nullptr), E_POINTER);
    // This disc was given no CD-Text, so the getter succeeds with an empty text and does not fail.
    EXPECT_EQ(r.Title(), "");

    BSTR text = nullptr;
    using Getter = HRESULT (IAMMediaContent::*)(BSTR*);
    const Getter others[] = {&IAMMediaContent::get_Rating,
                             &IAMMediaContent::get_Description,
                             &IAMMediaContent::get_Copyright,
                             &IAMMediaContent::get_BaseURL,
                             &IAMMediaContent::get_LogoURL,
                             &IAMMediaContent::get_LogoIconURL,
                             &IAMMediaContent::get_WatermarkURL,
                             &IAMMediaContent::get_MoreInfoURL,
                             &IAMMediaContent::get_MoreInfoBannerImage,
                             &IAMMediaContent::get_MoreInfoBannerURL,
                             &IAMMediaContent::get_MoreInfoText};
    // Called through the interface by member pointer, so one loop covers the getters that the
    // reader does not implement.
    for (Getter g : others) EXPECT_EQ((r.content.get()->*g)(&text), E_NOTIMPL);
    UINT count = 0;
    EXPECT_EQ(r.content->GetTypeInfoCount(&count), E_NOTIMPL);
    EXPECT_EQ(r.content->Invoke(1, IID_IUnknown, 0, 0, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);

    // The graph builder's way in: a filter with the caller's reference.
    CComPtr<IBaseFilter> made;
    ASSERT_EQ(CreateCddaReader(&made), S_OK);
    CComPtr<IFileSourceFilter> file;
    // The graph builder gets only IBaseFilter and has to reach Load by asking for the file source
    // interface.
    ASSERT_EQ(made->QueryInterface(IID_PPV_ARGS(&file)), S_OK);
    EXPECT_EQ(file->Load(u"D:\\Track01.cda", nullptr), S_OK);
    EXPECT_EQ(CreateCddaReader(nullptr), E_POINTER);
}

TEST(CddaReader, DestructionWaitsForTheSectorBeingReadBeforeTheTrackGoes) {
    // On the heap: if the track went first, the stuck threads keep using the disc to the end.
    auto* disc = new FakeDisc;
    disc->toc = TwelveTracks();
    // Sector 100 is the first of track 2, so the request below blocks on its first sector read and
    // stays there until the latch is opened.
    disc->blockAt = 100;
    disc->latched = true;
    FakeDiscInstalled installed(disc);
    auto* r = new Reader;
    ASSERT_EQ(r->source->Load(u"D:\\Track02.cda", nullptr), S_OK);
    auto* sample = new TestSample(4096);
    // Bytes 0 to 4,096 are the header and 4,052 bytes of audio, so the request needs sectors 100
    // and 101.
    sample->SetBytes(0, 4096);
    ASSERT_EQ(r->pull->Request(sample, 1), S_OK);
    // Destruction must begin while the worker is inside the read; started earlier, it could finish
    // without meeting the case under test.
    ASSERT_TRUE(disc->WaitUntilBlocked());

    // On its own thread, because a correct destructor blocks until the read ends, and only this
    // thread can open the latch.
    std::thread destroyer([r] { delete r; });
    // A reader that closes its track before its worker is done closes the device under the
    // blocked read; opening the latch then would read freed memory.
    bool closedUnderRead = false;
    // Watches for up to 200 ms. A destructor that waits as it should gives no sign, so the test
    // passes when nothing happens in that time.
    for (int i = 0; i < 20 && !closedUnderRead; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard<std::mutex> lock(disc->mutex);
        closedUnderRead = disc->destroyedDuringRead;
    }
    if (closedUnderRead) {
        // Destroying a thread object that is still joinable ends the process, and a join might not
        // return. FAIL then leaves the function, so the disc and the sample are left allocated for
        // the threads still using them.
        destroyer.detach();
        FAIL() << "the device was closed under a read in progress";
    }
    // Has to come before the join, since the destroyer is waiting for the blocked read.
    disc->OpenLatch();
    destroyer.join();
    EXPECT_EQ(disc->Live(), 0);
    // Deleted only after the reader is gone, when no worker can still write into it.
    delete sample;
    delete disc;
}

}  // namespace
