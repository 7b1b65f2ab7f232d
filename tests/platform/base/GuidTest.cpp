/*
 * Checks the conversion between GUID values and their braced text in both directions. Parsing
 * takes either letter case and yields an empty optional for malformed text, while formatting
 * writes upper case with all leading zeros.
 */
#include <gtest/gtest.h>

#include "platform/base/Guid.h"

namespace {

TEST(Guid, ParsesTheRegistryFormInEitherCaseAndFormatsUpperCase) {
    constexpr GUID expected{0x0123ABCD, 0x4567, 0x89EF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
    for (const char* text : {"{0123ABCD-4567-89EF-FEDC-BA9876543210}", "{0123abcd-4567-89ef-fedc-ba9876543210}"}) {
        auto g = GuidFromString(text);
        ASSERT_TRUE(g.has_value()) << text;
        EXPECT_EQ(*g, expected) << text;
    }
    EXPECT_EQ(GuidToString(expected), "{0123ABCD-4567-89EF-FEDC-BA9876543210}");
    EXPECT_EQ(GuidToString(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");
}

TEST(Guid, RoundTripsEveryByteValue) {
    // Steps of 17 give the 16 values 0x00, 0x11, up to 0xFF, so each hex digit appears in both
    // halves of a byte. Multiplying by 257 repeats the byte: 0x11 becomes 0x1111, and 255 gives
    // 65535, which still fits 16 bits.
    for (int b = 0; b < 256; b += 17) {
        auto v = static_cast<std::uint8_t>(b);
        GUID g{0xFFFFFFFFu - static_cast<std::uint32_t>(b),
               static_cast<std::uint16_t>(b * 257),
               0x8000,
               {v, static_cast<std::uint8_t>(255 - b), 0, 1, v, v, 0x7F, 0x80}};
        auto back = GuidFromString(GuidToString(g));
        ASSERT_TRUE(back.has_value()) << b;
        EXPECT_EQ(*back, g) << GuidToString(g);
    }
}

TEST(Guid, RejectsMalformedText) {
    // Four rows keep the correct length of 38 characters: wrong separator, not hex, separator
    // moved and blank inside. A check of length and braces alone would let them pass.
    const char* bad[] = {
        "",
        "0123ABCD-4567-89EF-FEDC-BA9876543210",     // no braces
        "{0123ABCD-4567-89EF-FEDC-BA9876543210",    // no closing brace
        "{0123ABCD-4567-89EF-FEDC-BA987654321}",    // one digit short
        "{0123ABCD-4567-89EF-FEDC-BA98765432100}",  // one digit long
        "{0123ABCD+4567-89EF-FEDC-BA9876543210}",   // wrong separator
        "{0123ABCG-4567-89EF-FEDC-BA9876543210}",   // not hex
        "{0123ABCD-4567-89EF-FEDCBA-9876543210}",   // separator moved
        "{ 123ABCD-4567-89EF-FEDC-BA9876543210}",   // blank inside
        "{0123ABCD-4567-89EF-FEDC-BA9876543210}x",  // trailing text
    };
    for (const char* text : bad) EXPECT_FALSE(GuidFromString(text).has_value()) << '"' << text << '"';
}

}  // namespace
