#include "console/support/ProgressBar.h"

#include <QLinearGradient>
#include <QPainter>
#include <algorithm>

#include "platform/toolkit/Rounding.h"

namespace {

// The two pictures the bar is built from: a dark groove and a blue fill.
QImage TrackImage() {
    QImage image(494, 11, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient groove(0, 0, 0, image.height());
    groove.setColorAt(0, QColor(70, 70, 74));
    groove.setColorAt(1, QColor(140, 140, 146));
    painter.fillRect(image.rect(), groove);
    painter.setPen(QColor(40, 40, 44));
    painter.drawLine(0, 0, image.width() - 1, 0);
    return image;
}

QImage FillImage() {
    QImage image(492, 10, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient fill(0, 0, 0, image.height());
    fill.setColorAt(0, QColor(140, 200, 255));
    fill.setColorAt(1, QColor(20, 90, 200));
    painter.fillRect(image.rect(), fill);
    return image;
}

}  // namespace

// The product is formed in double, so a large value times the width cannot overflow a LONG. On a
// track of 492 with max 10000, value 2500 gives 123, while 12000 gives 590.4 and is cut to 492 + 4
// = 496, because kFillLeft is -2.
LONG FillWidth(LONG trackWidth, LONG value, LONG max) {
    double share = static_cast<double>(trackWidth) * value / max;
    // Beyond this the fill covers the whole track whatever its width.
    double widest = static_cast<double>(trackWidth) - 2.0 * ProgressBar::kFillLeft;
    return static_cast<LONG>(RoundHalfEven(std::clamp(share, 0.0, widest)));
}

ProgressBar::ProgressBar(QWidget* parent)
    : UserControl(parent),
      m_picActive(kFillLeft, kFillTop, 1, 8),
      m_picInactive(0, 0, 492, 13),
      m_activeImage(FillImage()),
      m_inactiveImage(TrackImage()) {
    // It paints all of itself, so a repaint need not paint what lies behind it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // UserControl_Initialize: 7400 x 200 twips.
    SetSize(7400 / kTwipsPerPixel, 200 / kTwipsPerPixel);

    using C = ProgressBar;
    static const DispMapEntry<C> members[] = {
        DispProperty<&C::get_Min, &C::put_Min, VT_I4>(ProgressBarDispid::Min, "Min"),
        DispProperty<&C::get_Max, &C::put_Max, VT_I4>(ProgressBarDispid::Max, "Max"),
        DispProperty<&C::get_Value, &C::put_Value, VT_I4>(ProgressBarDispid::Value, "Value"),
    };
    for (const auto& member : members) Members().Add(member, *this);
}

void ProgressBar::put_Value(LONG value) {
    if (m_Max <= 0) return;
    m_Value = value;
    // A position timer writes every 30 ms; the bar moves a column a second or so, and only a
    // move is drawn.
    const LONG width = FillWidth(m_picInactive.width(), value, m_Max);
    if (width == m_picActive.width()) return;
    m_picActive.setWidth(width);
    Invalidate();
}

void ProgressBar::UserControl_InitProperties() {
    m_Max = 10000;
    m_Min = 0;
    m_Value = 0;
}

HRESULT ProgressBar::UserControl_ReadProperties(const PropertyBag& bag) {
    m_Value = bag.ReadLong("Value", 0);
    // A bag without Max yields 0, and put_Value then ignores writes until Max is set.
    m_Max = bag.ReadLong("Max", 0);
    return S_OK;
}

void ProgressBar::UserControl_WriteProperties(PropertyBag& bag) const {
    bag.WriteProperty("Value", m_Value);
    bag.WriteProperty("Max", m_Max);
}

void ProgressBar::UserControl_Resize() {
    // The fill keeps its width until the next Value write.
    m_picActive.setHeight(ScaleHeight());
    m_picInactive.setHeight(ScaleHeight());
    m_picInactive.setWidth(ScaleWidth());
}

void ProgressBar::DrawClient(QPainter& painter) {
    painter.fillRect(rect(), ToQColor(BackColor()));
    for (const auto& [box, image] :
         {std::pair{m_picInactive, &m_inactiveImage}, std::pair{m_picActive, &m_activeImage}}) {
        if (box.width() <= 0 || box.height() <= 0) continue;
        painter.save();
        painter.setClipRect(box, Qt::IntersectClip);
        painter.fillRect(box, ToQColor(kSystemColourFlag | COLOR_BTNFACE));
        painter.drawImage(box.topLeft(), *image);
        painter.restore();
    }
}
