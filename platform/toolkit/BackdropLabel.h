#pragma once
// A label that paints itself whole: under its text it draws what its parent paints there,
// rendered once and kept. Qt then repaints only the label when its text changes, where a
// see-through label has the parent repaint the region first, its whole frame drawn again for
// a few pixels. On the user-interface thread.
#include <QLabel>
#include <QPixmap>

class BackdropLabel : public QLabel {
  public:
    explicit BackdropLabel(const QString& text, QWidget* parent = nullptr);

  protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

  private:
    // The parent's own painting (not its other children) under the label; empty until needed
    // and again whenever the label moves or is resized or the look of either may change.
    QPixmap m_backdrop;
};
