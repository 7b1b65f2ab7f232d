/*
 * Compares two UTF-8 keys as Unicode text, so accented letters also match across case.
 */
#include "platform/toolkit/Collection.h"

#include <QString>

bool CollectionKeysMatch(std::string_view a, std::string_view b) {
    return QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size()))
               .compare(QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())), Qt::CaseInsensitive) == 0;
}
