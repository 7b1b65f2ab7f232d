#pragma once
// The slider control: a whole-number value between two bounds, a tooltip and one event.
// ValueChange is raised after Value holds a new value, whether the user moved the slider or
// code set it, and the handlers have run when SetValue returns; setting the value it already
// holds raises nothing, so two sliders that copy each other's value stop after one round.
// A value outside Min..Max is taken as the nearer bound. Used on the user-interface thread.
#include <QWidget>
#include <string>

#include "platform/base/Types.h"

class QSlider;

class cpvSlider : public QWidget {
    Q_OBJECT

  public:
    // The design data "min", "max" and "value"; what a design leaves out is 0 (10 for "max").
    struct Design {
        LONG min = 0;
        LONG max = 10;
        LONG value = 0;
    };

    // The design is in place before anybody can connect to ValueChange, so it raises nothing.
    explicit cpvSlider(const Design& design, Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

    LONG Value() const;
    void SetValue(LONG value);
    LONG Min() const;
    LONG Max() const;

    std::string ToolTipText() const;
    void SetToolTipText(const std::string& text);

  signals:
    void ValueChange();

  private:
    QSlider* m_slider;
};
