/*
 * Passes presses to a stored handler and draws small glyph icons. The clicked signal and direct
 * calls both go through Click, which does nothing until a handler is set.
 */
#include "console/main/SmartNetButton.h"

#include <QPainter>
#include <QPixmap>

SmartNetButton::SmartNetButton(QWidget* parent) : QToolButton(parent) {
    setAutoRaise(true);
    // Pressing the button leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QToolButton::clicked, this, [this] { Click(); });
}

void SmartNetButton::SetPicture(const QIcon& picture) {
    m_picture = picture;
    setIcon(picture);
}

void SmartNetButton::SetCaption(const std::string& caption) {
    setText(QString::fromStdString(caption));
    setToolButtonStyle(caption.empty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
}

void SmartNetButton::SetToolTipText(const std::string& text) { setToolTip(QString::fromStdString(text)); }

void SmartNetButton::Click() {
    if (m_click) m_click();
}

QIcon GlyphPicture(const QString& glyph, const QColor& colour) {
    QPixmap pixmap(16, 16);
    // A new pixmap's contents are undefined, so it is cleared before the glyph is drawn.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setPixelSize(13);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, glyph);
    return QIcon(pixmap);
}
