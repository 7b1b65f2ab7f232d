/*
 * Converts UTF-8 to Qt's UTF-16 strings and leaves the folding to Qt's Unicode tables.
 */
#include "platform/toolkit/CaseFolding.h"

#include <QChar>
#include <QList>
#include <QString>

namespace {

QString Folded(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toCaseFolded();
}

}  // namespace

std::vector<char32_t> CodePoints(std::string_view text) {
    // toUcs4 joins surrogate pairs, so a character beyond U+FFFF is one element.
    QList<uint> ucs4 = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUcs4();
    return std::vector<char32_t>(ucs4.begin(), ucs4.end());
}

char32_t FoldCase(char32_t c) { return QChar::toCaseFolded(c); }

int CompareCaseFolded(std::string_view a, std::string_view b) {
    // Both sides are already folded, so an exact comparison is enough: "Ab" and "aB" both become
    // "ab" and give 0.
    return QString::compare(Folded(a), Folded(b), Qt::CaseSensitive);
}
