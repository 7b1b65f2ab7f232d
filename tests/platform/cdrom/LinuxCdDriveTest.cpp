/*
 * Tests the Linux drive code on a machine that need not have a drive. The translation of the
 * kernel's table of contents is a plain function, so it is fed hand-made kernel structures. The
 * device itself is tried on a path that does not exist and on an ordinary file, which opens but
 * cannot answer drive requests.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/base/Debug.h"
#include "platform/cdrom/LinuxCdDrive.h"
#include "tests/platform/cdrom/DiscImage.h"

namespace {

// Builds one kernel entry with its address in minutes, seconds and frames. The kernel packs adr
// and ctrl into four bits each, hence the masks.
cdrom_tocentry Entry(int track, int adr, int control, int m, int s, int f) {
    cdrom_tocentry e{};
    e.cdte_track = static_cast<__u8>(track);
    e.cdte_adr = static_cast<__u8>(adr) & 0xF;
    e.cdte_ctrl = static_cast<__u8>(control) & 0xF;
    e.cdte_format = CDROM_MSF;
    e.cdte_addr.msf.minute = static_cast<__u8>(m);
    e.cdte_addr.msf.second = static_cast<__u8>(s);
    e.cdte_addr.msf.frame = static_cast<__u8>(f);
    return e;
}

TEST(LinuxCdDrive, TranslatesTheKernelsTocEntries) {
    // An enhanced CD as the kernel reports it: two audio tracks (one copy-permitted with
    // pre-emphasis), a data track, the lead-out.
    cdrom_tochdr header{};
    header.cdth_trk0 = 1;
    header.cdth_trk1 = 3;
    const cdrom_tocentry entries[] = {Entry(1, 1, 0, 0, 2, 0), Entry(2, 1, 3, 3, 12, 40),
                                      Entry(3, 1, 4, 40, 0, 74), Entry(CDROM_LEADOUT, 1, 4, 62, 33, 5)};
    CDROM_TOC toc;
    // Makes leftovers visible: entries that the translation does not clear would read 0xEE below.
    std::memset(&toc, 0xEE, sizeof(toc));
    FillCdromToc(header, entries, 4, &toc);
    EXPECT_EQ(toc.Length[0], 0);
    // Four entries, the lead-out included: 2 + 8 * 4.
    EXPECT_EQ(toc.Length[1], 34);
    EXPECT_EQ(toc.FirstTrack, 1);
    EXPECT_EQ(toc.LastTrack, 3);
    struct Expect {
        int track, control, m, s, f;
    };
    const Expect expected[] = {{1, 0, 0, 2, 0}, {2, 3, 3, 12, 40}, {3, 4, 40, 0, 74}, {0xAA, 4, 62, 33, 5}};
    for (int i = 0; i < 4; ++i) {
        const TRACK_DATA& t = toc.TrackData[i];
        EXPECT_EQ(t.TrackNumber, expected[i].track) << "entry " << i;
        EXPECT_EQ(t.Control, expected[i].control) << "entry " << i;
        EXPECT_EQ(t.Adr, 1) << "entry " << i;
        EXPECT_EQ(t.Address[0], 0) << "entry " << i;
        EXPECT_EQ(t.Address[1], expected[i].m) << "entry " << i;
        EXPECT_EQ(t.Address[2], expected[i].s) << "entry " << i;
        EXPECT_EQ(t.Address[3], expected[i].f) << "entry " << i;
    }
    // Entries past the table are zero, not left over.
    EXPECT_EQ(toc.TrackData[4].TrackNumber, 0);
    EXPECT_EQ(toc.TrackData[99].Address[1], 0);
}

// The header's track numbers pass through unchanged, even 0 and 250, while the entries stop at the
// 100 the table holds out of 150 offered. The length is then 802, or 3 * 256 + 34, so its high
// byte counts as well.
TEST(LinuxCdDrive, KeepsBogusHeadersButNeverPassesTheTablesEnd) {
    cdrom_tochdr header{};
    header.cdth_trk0 = 0;
    header.cdth_trk1 = 250;
    std::vector<cdrom_tocentry> entries;
    for (int i = 0; i < 150; ++i) entries.push_back(Entry(i + 1, 1, 0, i / 60, i % 60, 0));
    CDROM_TOC toc;
    FillCdromToc(header, entries.data(), entries.size(), &toc);
    EXPECT_EQ(toc.FirstTrack, 0);
    EXPECT_EQ(toc.LastTrack, 250);
    EXPECT_EQ(toc.Length[0] * 256 + toc.Length[1], 2 + 8 * 100);
    EXPECT_EQ(toc.TrackData[99].TrackNumber, 100);
}

TEST(LinuxCdDrive, FailsCleanlyOnAMissingDeviceOrOneThatIsNoDrive) {
    std::string texts;
    DebugOutputSink previous = SetDebugOutputSink([&](std::string_view t) { texts += t; });
    std::unique_ptr<CdRomDevice> device;
    EXPECT_EQ(OpenLinuxCdDrive("/nonexistent/sr0", &device), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(device, nullptr);
    EXPECT_NE(texts.find("cannot open /nonexistent/sr0"), std::string::npos) << texts;

    DiscImageFolder folder;
    folder.Write("notadrive", PatternFile(1, 2));
    // Opening does not ask whether the path is a drive; that shows at the first request.
    ASSERT_EQ(OpenLinuxCdDrive(folder.File("notadrive"), &device), S_OK);
    CDROM_TOC toc{};
    EXPECT_TRUE(FAILED(device->ReadToc(&toc)));
    BYTE answer[64];
    // Set to a value that cannot be taken for an answer, to show that a failed read resets the
    // count to 0.
    DWORD returned = 99;
    EXPECT_TRUE(FAILED(device->ReadCdText(answer, sizeof(answer), &returned)));
    EXPECT_EQ(returned, 0u);
    BYTE sector[kCdRawSectorSize];
    EXPECT_TRUE(FAILED(device->ReadAudioSector(0, sector)));
    // A negative address is refused as a bad argument, whereas a CUE image answers -1 with a read
    // fault.
    EXPECT_EQ(device->ReadAudioSector(-5, sector), E_INVALIDARG);
    SetDebugOutputSink(std::move(previous));
}

}  // namespace
