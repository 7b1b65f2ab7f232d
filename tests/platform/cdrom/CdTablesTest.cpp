/*
 * Checks how FillCdRomToc turns a list of track start sectors into the big-endian CDROM_TOC
 * structure, once with ordinary values and once with too many entries.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/cdrom/CdTables.h"

namespace {

TEST(CdTables, FillsTheTocAsAbsoluteMsfAddresses) {
    // An enhanced CD: two audio tracks (one copy-permitted with pre-emphasis), a data track, the
    // lead-out; the sectors of 00:02:00, 03:12:40, 40:00:74 and 62:33:05.
    const std::vector<CdTocEntry> entries = {
        {1, 0, 0}, {2, 3, 14290}, {3, 4, 179924}, {CDROM_LEADOUT_TRACK, 4, 281330}};
    CDROM_TOC toc;
    // Filled with junk first, so that the zero checks at the end prove the call clears what it
    // does not use.
    std::memset(&toc, 0xEE, sizeof(toc));
    FillCdRomToc(1, 3, entries, &toc);
    EXPECT_EQ(toc.Length[0], 0);
    EXPECT_EQ(toc.Length[1], 34);
    EXPECT_EQ(toc.FirstTrack, 1);
    EXPECT_EQ(toc.LastTrack, 3);
    struct Expect {
        int track, control, m, s, f;
    };
    // Minute, second and frame count from 150 sectors before sector 0: 14290 + 150 = 14440 = 3 *
    // 4500 + 12 * 75 + 40, hence 3:12:40.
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

// First and last track numbers pass through unchecked, while 150 entries are cut to the 100 that
// TrackData holds.
TEST(CdTables, KeepsBogusTrackNumbersButNeverPassesTheTablesEnd) {
    std::vector<CdTocEntry> entries;
    for (int i = 0; i < 150; ++i) entries.push_back({static_cast<BYTE>(i + 1), 0, i * 75});
    CDROM_TOC toc;
    FillCdRomToc(0, 250, entries, &toc);
    EXPECT_EQ(toc.FirstTrack, 0);
    EXPECT_EQ(toc.LastTrack, 250);
    // The length counts the entries kept, not those given: 2 + 8 * 100 = 802, which needs both
    // length bytes.
    EXPECT_EQ(toc.Length[0] * 256 + toc.Length[1], 2 + 8 * 100);
    EXPECT_EQ(toc.TrackData[99].TrackNumber, 100);
}

}  // namespace
