/*
 * Converts through UTF-16 code units with explicit lengths, so embedded nulls survive and lone
 * surrogates are not replaced on the way.
 */
#include "platform/toolkit/Text.h"

#include "platform/base/Text.h"

QString ToQString(std::string_view text) {
    std::u16string wide = Utf8ToUtf16(text);
    return QString(reinterpret_cast<const QChar*>(wide.data()), static_cast<qsizetype>(wide.size()));
}

std::string FromQString(const QString& text) {
    return Utf16ToUtf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())));
}
