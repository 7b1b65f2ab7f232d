/*
 * Tests the conversion between narrow text and UTF-16, and the comparison that ignores ASCII case.
 * Bytes that are not valid UTF-8 survive the way to UTF-16 and back as escapes, so file names in
 * any encoding can be carried through. In the other direction, surrogates that are neither pairs
 * nor escapes cannot be kept and are replaced.
 */
#include <gtest/gtest.h>

#include "platform/base/Text.h"

namespace {

// Every narrow text comes back: valid UTF-8 as its characters, any other byte as a lone
// surrogate U+DC00 + byte.
TEST(Text, NarrowTextRoundTripsByteForByte) {
    // A broken sequence is escaped byte by byte: E2 82 at the end becomes U+DCE2 U+DC82. The
    // "encoded escape" row needs the same care: ED B2 80 taken as U+DC80 would come back as the
    // single byte 80.
    struct Row {
        const char* name;
        std::string utf8;
        std::u16string utf16;
        bool valid;
    } rows[] = {
        {"empty", "", u"", true},
        {"ascii", "Track 01.mp3", u"Track 01.mp3", true},
        {"two bytes", "caf\xC3\xA9", u"caf\u00E9", true},
        {"three bytes", "\xE2\x82\xAC 5", u"\u20AC 5", true},
        {"four bytes: surrogate pair", "\xF0\x9F\x8E\xB5", u"\U0001F3B5", true},
        {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", true},
        {"embedded zero", std::string("a\0b", 3), std::u16string(u"a\0b", 3), true},
        {"lone continuation byte", "a\x80z", u"a\xDC80z", false},
        {"cut off at the end", "ab\xE2\x82", u"ab\xDCE2\xDC82", false},
        {"lead byte then ascii", "\xC3z", u"\xDCC3z", false},
        {"overlong slash", "\xC0\xAF", u"\xDCC0\xDCAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", u"\xDCE0\xDC80\xDCAF", false},
        {"encoded surrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80", false},
        {"encoded escape", "\xED\xB2\x80", u"\xDCED\xDCB2\xDC80", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80", false},
        {"invalid lead byte", "\xFF", u"\xDCFF", false},
        {"latin-1 file name", "Caf\xE9.mp3", u"Caf\xDCE9.mp3", false},
        {"valid text around a bad byte", "\xC3\xA9\xE9\xC3\xA9", u"\u00E9\xDCE9\u00E9", false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(Utf8ToUtf16(r.utf8), r.utf16) << r.name;
        EXPECT_EQ(Utf16ToUtf8(r.utf16), r.utf8) << r.name;
        EXPECT_EQ(IsUtf8(r.utf8), r.valid) << r.name;
    }
}

TEST(Text, EveryByteStringComesBackWhole) {
    std::string bytes;
    // The multiplier is odd, so the low byte runs through all 256 values before it repeats, 16
    // times in 4096 steps. The order mixes lead, continuation and ASCII bytes.
    for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>((i * 7919 + 13) & 0xFF));
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(bytes)), bytes);
}

TEST(Text, OtherUnpairedSurrogatesBecomeReplacementCharacters) {
    // Escapes cover U+DC80 to U+DCFF, and the rows with DC7F and DFB5 lie outside that range. In
    // the last row D800 DC80 is read as the pair for U+10080, although DC80 alone would mean the
    // byte 80.
    struct Row {
        const char* name;
        std::u16string utf16;
        std::string utf8;
    } rows[] = {
        {"lone high", std::u16string{u'a', char16_t(0xD83C), u'b'},
         "a\xEF\xBF\xBD"
         "b"},
        {"lone low above the escapes", std::u16string{char16_t(0xDFB5)}, "\xEF\xBF\xBD"},
        {"lone low below the escapes", std::u16string{char16_t(0xDC7F)}, "\xEF\xBF\xBD"},
        {"high at the end", std::u16string{u'x', char16_t(0xD800)}, "x\xEF\xBF\xBD"},
        {"reversed pair", std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a pair wins over an escape", std::u16string{char16_t(0xD800), char16_t(0xDC80)}, "\xF0\x90\x82\x80"},
    };
    for (const auto& r : rows) EXPECT_EQ(Utf16ToUtf8(r.utf16), r.utf8) << r.name;
}

TEST(Text, ComparesAsciiLettersWithoutCase) {
    EXPECT_TRUE(EqualsNoCase("SetTempoAbsolute", "settempoabsolute"));
    EXPECT_TRUE(EqualsNoCase(u"Track02.CDA", u"track02.cda"));
    // A common beginning is not enough; the lengths must match too.
    EXPECT_FALSE(EqualsNoCase("Gain", "Gains"));
    EXPECT_FALSE(EqualsNoCase("a[", "A{"));  // only letters fold; '[' and '{' differ by the same bit
}

}  // namespace
