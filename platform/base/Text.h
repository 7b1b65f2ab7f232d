#pragma once
// Narrow text is UTF-8 (the system's "ANSI" code page on Linux); wide text is UTF-16.
// Malformed input never fails: each bad sequence becomes U+FFFD.
#include <string>
#include <string_view>

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
// Case-insensitive comparison of ASCII letters (names of members, keys, extensions).
bool EqualsNoCase(std::string_view a, std::string_view b);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
