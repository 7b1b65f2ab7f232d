/*
 * Paints a label over a cached picture of its parent's background: event drops the picture when
 * the geometry or look changes, and the next paintEvent renders it again.
 */
#include "platform/toolkit/BackdropLabel.h"

#include <QEvent>
#include <QPainter>

BackdropLabel::BackdropLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

bool BackdropLabel::event(QEvent* e) {
    switch (e->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::ParentChange:
        case QEvent::PaletteChange:
        case QEvent::StyleChange:
        case QEvent::EnabledChange:
            m_backdrop = QPixmap();
            break;
        default:
            break;
    }
    return QLabel::event(e);
}

void BackdropLabel::paintEvent(QPaintEvent* e) {
    if (m_backdrop.isNull()) {
        const qreal ratio = devicePixelRatioF();
        m_backdrop = QPixmap(size() * ratio);
        m_backdrop.setDevicePixelRatio(ratio);
        if (QWidget* parent = parentWidget()) {
            // Without DrawChildren the siblings, and this label itself, stay out of the picture,
            // so the render does not come back into this paintEvent.
            parent->render(&m_backdrop, QPoint(), QRegion(geometry()), QWidget::DrawWindowBackground);
        } else {
            m_backdrop.fill(palette().color(backgroundRole()));
        }
    }
    {
        // The block ends this painter before QLabel opens its own on the same widget.
        QPainter painter(this);
        painter.drawPixmap(0, 0, m_backdrop);
    }
    QLabel::paintEvent(e);
}
