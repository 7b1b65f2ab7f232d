/*
 * Converts the toolkit's font to Qt's and back, field by field.
 */
#include "platform/toolkit/Font.h"

#include <algorithm>

QFont ToQFont(const StdFont& font) {
    QFont q(QString::fromStdString(font.Name));
    // QFont accepts only sizes above 0, so otherwise its default size stays.
    if (font.Size > 0) q.setPointSizeF(font.Size);
    // Qt's weights run 1..1000 like the toolkit's, so the number carries over.
    q.setWeight(static_cast<QFont::Weight>(std::clamp<int>(font.Weight, 1, 1000)));
    q.setItalic(font.Italic);
    q.setUnderline(font.Underline);
    q.setStrikeOut(font.Strikethrough);
    return q;
}

StdFont FromQFont(const QFont& q) {
    StdFont font;
    font.Name = q.family().toStdString();
    // pointSizeF() is -1 for a font sized in pixels; the result then keeps StdFont's own 8.25
    // points.
    font.Size = q.pointSizeF() > 0 ? q.pointSizeF() : font.Size;
    font.Weight = static_cast<SHORT>(q.weight());
    font.Italic = q.italic();
    font.Underline = q.underline();
    font.Strikethrough = q.strikeOut();
    return font;
}
