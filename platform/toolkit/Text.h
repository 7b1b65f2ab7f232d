#pragma once
// The toolkit's strings and the narrow text of the rest of the system, converted as
// Utf8ToUtf16 and Utf16ToUtf8 convert: a byte that is not UTF-8 survives a trip through a
// widget as a lone surrogate (where it shows as a replacement character).
#include <QString>
#include <string>
#include <string_view>

QString ToQString(std::string_view text);
std::string FromQString(const QString& text);
