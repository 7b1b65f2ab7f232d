/*
 * Checks the BSTR functions against the layout callers rely on: a byte count in front of the text
 * and a zero after it. The tests cover null input, embedded zeros, reallocation from the string's
 * own text and UTF-8 conversion, and free what they allocate.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/Automation.h"

namespace {

TEST(Bstr, IsLengthPrefixedAndZeroTerminated) {
    BSTR s = SysAllocString(u"Gain");
    ASSERT_NE(s, nullptr);
    std::uint32_t prefix;
    // The count lies in the four bytes before the pointer: four characters of two bytes give 8.
    std::memcpy(&prefix, reinterpret_cast<const char*>(s) - 4, 4);
    EXPECT_EQ(prefix, 8u) << "the prefix counts bytes";
    EXPECT_EQ(SysStringLen(s), 4u);
    EXPECT_EQ(SysStringByteLen(s), 8u);
    EXPECT_EQ(s[4], u'\0');
    SysFreeString(s);
}

TEST(Bstr, NullReadsAsEmpty) {
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    EXPECT_EQ(SysStringToUtf8(nullptr), "");
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(nullptr);
}

TEST(Bstr, KeepsEmbeddedZerosAndGivenLength) {
    const char16_t text[] = {u'a', 0, u'b', u'c'};
    BSTR s = SysAllocStringLen(text, 3);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(std::u16string(s, SysStringLen(s)), std::u16string(text, 3));
    EXPECT_EQ(s[3], u'\0');
    SysFreeString(s);

    BSTR blank = SysAllocStringLen(nullptr, 5);
    EXPECT_EQ(SysStringLen(blank), 5u);
    // Runs to 5 inclusive to take in the terminator after the five characters.
    for (int i = 0; i <= 5; ++i) EXPECT_EQ(blank[i], u'\0') << i;
    SysFreeString(blank);
}

TEST(Bstr, ReAllocCopiesBeforeFreeingSoItMayReuseItsOwnText) {
    BSTR s = SysAllocString(u"SourceFilename");
    // The new text lies inside the old string, so freeing first would copy from released memory.
    ASSERT_TRUE(SysReAllocString(&s, s + 6));
    EXPECT_EQ(std::u16string(s), u"Filename");
    ASSERT_TRUE(SysReAllocString(&s, nullptr));
    EXPECT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 0u);
    SysFreeString(s);
    EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
}

TEST(Bstr, ConvertsFromAndToUtf8) {
    BSTR s = SysAllocStringFromUtf8("Caf\xC3\xA9 \xF0\x9F\x8E\xB5");
    EXPECT_EQ(std::u16string(s, SysStringLen(s)), u"Caf\u00E9 \U0001F3B5");
    EXPECT_EQ(SysStringToUtf8(s), "Caf\xC3\xA9 \xF0\x9F\x8E\xB5");
    SysFreeString(s);
    // Null UTF-8 gives an allocated empty string, unlike SysAllocString, which returns null for
    // null.
    BSTR empty = SysAllocStringFromUtf8(nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    SysFreeString(empty);
}

// 0x80000000 characters need 2^32 bytes, one more than a 32-bit count can hold; unchecked, it
// would wrap to 0.
TEST(Bstr, RefusesALengthBeyondItsPrefix) { EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr); }

}  // namespace
