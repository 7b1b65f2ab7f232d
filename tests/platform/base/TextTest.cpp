/*
 * Checks the conversions between UTF-8 and UTF-16 and the case-blind comparison against literal
 * inputs and outputs. Valid text has to survive in both directions, while malformed UTF-8 and
 * unpaired surrogates have to turn into U+FFFD instead of failing. The conversion tests loop over
 * tables whose row name is printed with a failed expectation, so one bad row does not hide the
 * others.
 */
#include <gtest/gtest.h>

#include "platform/base/Text.h"

namespace {

TEST(Text, RoundTripsValidTextOfEveryLength) {
    struct Row {
        const char* name;
        std::string utf8;
        std::u16string utf16;
    } rows[] = {
        {"empty", "", u""},
        {"ascii", "Track 01.mp3", u"Track 01.mp3"},
        {"two bytes", "caf\xC3\xA9", u"caf\u00E9"},
        {"three bytes", "\xE2\x82\xAC 5", u"\u20AC 5"},
        {"four bytes: surrogate pair", "\xF0\x9F\x8E\xB5", u"\U0001F3B5"},
        {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"embedded zero", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(Utf8ToUtf16(r.utf8), r.utf16) << r.name;
        EXPECT_EQ(Utf16ToUtf8(r.utf16), r.utf8) << r.name;
    }
}

// The number of U+FFFD is part of the expectation: the cut-off E2 82 gives two, one for each byte,
// and F4 90 80 80 gives four. A lead byte does not swallow the ASCII after it, so C3 7A gives
// U+FFFD and then z.
TEST(Text, MalformedUtf8BecomesReplacementCharacters) {
    struct Row {
        const char* name;
        std::string utf8;
        std::u16string utf16;
    } rows[] = {
        {"lone continuation byte", "a\x80z", u"a\uFFFDz"},
        {"cut off at the end", "ab\xE2\x82", u"ab\uFFFD\uFFFD"},
        {"lead byte then ascii", "\xC3z", u"\uFFFDz"},
        {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"invalid lead byte", "\xFF", u"\uFFFD"},
        {"latin-1 file name", "Caf\xE9.mp3", u"Caf\uFFFD.mp3"},
    };
    for (const auto& r : rows) EXPECT_EQ(Utf8ToUtf16(r.utf8), r.utf16) << r.name;
}

// A high surrogate must not take its neighbour with it: in D83C followed by b, the b survives. The
// first expected literal is split before "b" because \xBD would otherwise read that letter as
// another hex digit.
TEST(Text, UnpairedSurrogatesBecomeReplacementCharacters) {
    struct Row {
        const char* name;
        std::u16string utf16;
        std::string utf8;
    } rows[] = {
        {"lone high", std::u16string{u'a', char16_t(0xD83C), u'b'}, "a\xEF\xBF\xBD" "b"},
        {"lone low", std::u16string{char16_t(0xDFB5)}, "\xEF\xBF\xBD"},
        {"high at the end", std::u16string{u'x', char16_t(0xD800)}, "x\xEF\xBF\xBD"},
        {"reversed pair", std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& r : rows) EXPECT_EQ(Utf16ToUtf8(r.utf16), r.utf8) << r.name;
}

TEST(Text, ComparesAsciiLettersWithoutCase) {
    EXPECT_TRUE(EqualsNoCase("SetTempoAbsolute", "settempoabsolute"));
    EXPECT_TRUE(EqualsNoCase(u"Track02.CDA", u"track02.cda"));
    EXPECT_FALSE(EqualsNoCase("Gain", "Gains"));
    EXPECT_FALSE(EqualsNoCase("a[", "A{"));  // only letters fold; '[' and '{' differ by the same bit
}

}  // namespace
