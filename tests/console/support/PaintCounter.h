#pragma once
// Counts the paint events a widget receives, for checks that a control draws only what changed.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

class PaintCounter : public QObject {
  public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }

    // The paints that follow from what happened since the last call.
    int Settle() {
        for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
        const int counted = m_paints;
        m_paints = 0;
        return counted;
    }

  protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++m_paints;
        return false;
    }

  private:
    int m_paints = 0;
};
