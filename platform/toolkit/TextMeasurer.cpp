/*
 * Measures with Qt's metrics of the given font, narrowed to float; the height does not depend on
 * the text.
 */
#include "platform/toolkit/TextMeasurer.h"

#include <QFontMetricsF>

float FontTextMeasurer::TextWidth(const QString& text, const QFont& font) const {
    return static_cast<float>(QFontMetricsF(font).horizontalAdvance(text));
}

float FontTextMeasurer::TextHeight(const QString&, const QFont& font) const {
    return static_cast<float>(QFontMetricsF(font).height());
}
