/*
 * Wraps a QSlider that fills the widget and passes its value changes on as ValueChange. The range
 * and value are set first and the signal is connected last.
 */
#include "console/slider/cpvSlider.h"

#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>

cpvSlider::cpvSlider(const Design& design, Qt::Orientation orientation, QWidget* parent)
    : QWidget(parent), m_slider(new QSlider(orientation, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_slider);
    // The range must precede the value, which QSlider cuts to the current bounds. A max below min
    // becomes min.
    m_slider->setRange(design.min, std::max(design.min, design.max));
    m_slider->setSingleStep(1);
    // A tenth of the range: 0 to 100 gives 10, while 0 to 5 would give 0 and is raised to 1.
    m_slider->setPageStep(std::max<LONG>(1, (m_slider->maximum() - m_slider->minimum()) / 10));
    m_slider->setValue(design.value);
    setFocusProxy(m_slider);
    // A direct connection: the handlers run inside the setter, before it returns.
    connect(m_slider, &QSlider::valueChanged, this, &cpvSlider::ValueChange, Qt::DirectConnection);
}

LONG cpvSlider::Value() const { return m_slider->value(); }

void cpvSlider::SetValue(LONG value) { m_slider->setValue(value); }

LONG cpvSlider::Min() const { return m_slider->minimum(); }

LONG cpvSlider::Max() const { return m_slider->maximum(); }

std::string cpvSlider::ToolTipText() const { return toolTip().toStdString(); }

void cpvSlider::SetToolTipText(const std::string& text) {
    setToolTip(QString::fromStdString(text));
    m_slider->setToolTip(toolTip());
}
