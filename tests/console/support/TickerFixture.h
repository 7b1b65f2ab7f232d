/*
 * Wraps a MsgScroller whose text sizes and scroll steps come from the test instead of from fonts
 * and a clock. A test sets sizes through the shared measurer, which the control reads through the
 * same pointer. It then moves time with Ticks and sends mouse input as real Qt events.
 */
#pragma once
// A ticker with a fake text measurer and a manual scroll timer, on a surface without a border.
#include <QApplication>
#include <QMouseEvent>
#include <map>
#include <memory>
#include <vector>

#include "console/support/MsgScroller.h"

// Widths from a table, else a fixed width per character; every line is 13 pixels high.
class FakeMeasurer : public TextMeasurer {
  public:
    float TextWidth(const QString& text, const QFont&) const override {
        measured.push_back(text);
        auto it = widths.find(text);
        // With the default 10 per character, a text of 5 characters is 50 wide unless the table
        // lists it.
        return it != widths.end() ? it->second : perCharacter * static_cast<float>(text.size());
    }
    float TextHeight(const QString&, const QFont&) const override { return height; }

    std::map<QString, float> widths;
    float perCharacter = 10;
    float height = 13;
    // Texts in the order they were asked for, repeats included; mutable because TextWidth is
    // const.
    mutable std::vector<QString> measured;
};

struct Ticker {
    explicit Ticker(int width = 300, int height = 16, bool userMode = true)
        : measurer(std::make_shared<FakeMeasurer>()) {
        control.SetTextMeasurer(measurer);
        control.SetAmbient({userMode, {}});
        control.ScrollTimer().UseManualTicks();
        control.InitNew();
        control.put_BorderStyle(0);
        control.SetSize(width, height);
    }
    void Ticks(int n) {
        for (int i = 0; i < n; ++i) control.ScrollTimer().Tick();
    }
    void Mouse(QEvent::Type type, float x, float y, Qt::MouseButton button = Qt::LeftButton) {
        // Qt leaves the released button out of the held buttons, and a move here is a move with
        // none held.
        Qt::MouseButtons held = type == QEvent::MouseButtonRelease || type == QEvent::MouseMove ? Qt::NoButton : button;
        if (type == QEvent::MouseMove) button = Qt::NoButton;
        QMouseEvent event(type, QPointF(x, y), control.mapToGlobal(QPointF(x, y)), button, held, Qt::NoModifier);
        QApplication::sendEvent(&control, &event);
    }
    void Click(float x, float y) {
        Mouse(QEvent::MouseButtonPress, x, y);
        Mouse(QEvent::MouseButtonRelease, x, y);
    }

    std::shared_ptr<FakeMeasurer> measurer;
    MsgScroller control;
};

inline VARIANT VI2(SHORT v) {
    VARIANT x{};
    x.vt = VT_I2;
    x.iVal = v;
    return x;
}
inline VARIANT VI4(LONG v) {
    VARIANT x{};
    x.vt = VT_I4;
    x.lVal = v;
    return x;
}
