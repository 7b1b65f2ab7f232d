#pragma once
// How a control's surface measures text: the width and the line height of a string in a font,
// in pixels. The default measures with the font's metrics; tests substitute fixed metrics.
#include <QFont>
#include <QString>

class TextMeasurer {
  public:
    virtual ~TextMeasurer() = default;
    virtual float TextWidth(const QString& text, const QFont& font) const = 0;
    virtual float TextHeight(const QString& text, const QFont& font) const = 0;
};

class FontTextMeasurer : public TextMeasurer {
  public:
    float TextWidth(const QString& text, const QFont& font) const override;
    float TextHeight(const QString& text, const QFont& font) const override;
};
