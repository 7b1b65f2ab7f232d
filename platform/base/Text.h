#pragma once
// Narrow text is UTF-8 (the system's "ANSI" code page on Linux); wide text is UTF-16.
// Conversion never fails and loses no narrow byte: a byte that is not part of valid UTF-8 (a
// file name in another encoding) is carried as the lone surrogate U+DC00 + byte
// (U+DC80..U+DCFF) and turned back into that byte. Any other lone surrogate becomes U+FFFD.
#include <string>
#include <string_view>

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
// True when every byte of `text` belongs to a valid UTF-8 sequence.
bool IsUtf8(std::string_view text);
// Case-insensitive comparison of ASCII letters (names of members, keys, extensions).
bool EqualsNoCase(std::string_view a, std::string_view b);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
