#pragma once
// The picture button: a flat button showing a picture (and a caption when it has one) that
// raises Click. Its picture is also what the menu bar takes as an item's icon. User-interface
// thread only.
#include <QIcon>
#include <QToolButton>
#include <functional>
#include <string>

class SmartNetButton : public QToolButton {
  public:
    explicit SmartNetButton(QWidget* parent = nullptr);

    const QIcon& Picture() const { return m_picture; }
    void SetPicture(const QIcon& picture);
    void SetCaption(const std::string& caption);
    void SetToolTipText(const std::string& text);
    void SetClickHandler(std::function<void()> handler) { m_click = std::move(handler); }
    // Runs the Click event as a press of the button does.
    void Click();

  private:
    QIcon m_picture;
    std::function<void()> m_click;
};

// A small picture drawn from a glyph (the console's button pictures).
QIcon GlyphPicture(const QString& glyph, const QColor& colour);
