#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <string>
#include <vector>

#include "platform/toolkit/Errors.h"
#include "platform/toolkit/UserControl.h"

namespace {

class RecordingControl : public UserControl {
  public:
    std::vector<std::string> events;
    int resizes = 0;

    void Changed(const char* name) { PropertyChanged(name); }

  protected:
    void UserControl_Resize() override { ++resizes; }
    void UserControl_MouseDown(SHORT b, SHORT s, float x, float y) override { Record("Down", b, s, x, y); }
    void UserControl_MouseMove(SHORT b, SHORT s, float x, float y) override { Record("Move", b, s, x, y); }
    void UserControl_MouseUp(SHORT b, SHORT s, float x, float y) override { Record("Up", b, s, x, y); }
    void UserControl_Click() override { events.push_back("Click"); }
    void UserControl_DblClick() override { events.push_back("DblClick"); }

  private:
    // Coordinates are cut to whole numbers to keep the strings simple to compare: button 1 with
    // shift mask 1 at 10, 5 is logged as "Down 1 1 10,5".
    void Record(const char* what, SHORT b, SHORT s, float x, float y) {
        events.push_back(std::string(what) + " " + std::to_string(b) + " " + std::to_string(s) + " " +
                         std::to_string(static_cast<int>(x)) + "," + std::to_string(static_cast<int>(y)));
    }
};

void Send(QWidget& w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
          Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // The event can live on the stack because sendEvent handles it before returning and does not
    // take ownership. button is the one that changed, and buttons are those held once the event
    // has happened.
    QMouseEvent event(type, at, w.mapToGlobal(at), button, buttons, modifiers);
    QApplication::sendEvent(&w, &event);
}

TEST(UserControl, MouseEventsComeInTheToolkitsOrderWithItsMasks) {
    RecordingControl c;
    c.SetSize(100, 20);
    Send(c, QEvent::MouseButtonPress, {10, 5}, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    Send(c, QEvent::MouseButtonRelease, {10, 5}, Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier);
    Send(c, QEvent::MouseButtonDblClick, {10, 5}, Qt::LeftButton, Qt::LeftButton);
    Send(c, QEvent::MouseButtonRelease, {10, 5}, Qt::LeftButton, Qt::NoButton);
    Send(c, QEvent::MouseMove, {12, 6}, Qt::NoButton, Qt::RightButton | Qt::MiddleButton,
         Qt::ControlModifier | Qt::AltModifier);
    Send(c, QEvent::MouseButtonPress, {3, 4}, Qt::RightButton, Qt::RightButton);
    Send(c, QEvent::MouseButtonRelease, {3, 4}, Qt::RightButton, Qt::NoButton);
    // A left release outside the control is no click.
    Send(c, QEvent::MouseButtonPress, {3, 4}, Qt::LeftButton, Qt::LeftButton);
    Send(c, QEvent::MouseButtonRelease, {300, 4}, Qt::LeftButton, Qt::NoButton);
    const std::vector<std::string> expected = {
        "Down 1 1 10,5", "Up 1 1 10,5",  "Click",      "DblClick",     "Up 1 0 10,5",
        "Move 6 6 12,6", "Down 2 0 3,4", "Up 2 0 3,4", "Down 1 0 3,4", "Up 1 0 300,4",
    };
    EXPECT_EQ(c.events, expected);
    EXPECT_TRUE(c.hasMouseTracking()) << "moves without a button reach the control";
}

TEST(UserControl, TheBorderShrinksTheDrawingAreaAndShiftsMouseCoordinates) {
    RecordingControl c;
    c.SetSize(100, 20);
    EXPECT_EQ(c.resizes, 1);
    EXPECT_EQ(c.ScaleWidth(), 100);
    // The border takes one pixel on each side, so 100 by 20 leaves 98 by 18. The drawing area has
    // changed although the control's own size has not, and that counts as a resize.
    ASSERT_EQ(c.SetBorderStyle(1), S_OK);
    EXPECT_EQ(c.resizes, 2);
    EXPECT_EQ(c.ScaleWidth(), 98);
    EXPECT_EQ(c.ScaleHeight(), 18);
    // The widget's point 1, 1 is the first one inside the border, so the control sees it as 0, 0.
    Send(c, QEvent::MouseButtonPress, {1, 1}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(c.events.back(), "Down 1 0 0,0");
    EXPECT_EQ(c.SetBorderStyle(2), CTL_E_INVALIDPROPERTYVALUE);
    EXPECT_EQ(c.BorderStyle(), 1);
    c.SetSize(100, 20);
    EXPECT_EQ(c.resizes, 2) << "the same size again is no resize";
}

TEST(UserControl, ChangesAndAmbientPropertiesPassThroughTheHost) {
    RecordingControl c;
    std::vector<std::string> changed;
    // The name arrives as a view, so the handler stores a string of its own.
    c.SetPropertyChangedHandler([&](std::string_view name) { changed.emplace_back(name); });
    c.Changed("Pan");
    EXPECT_EQ(changed, std::vector<std::string>{"Pan"});
    // User mode is on until the host says otherwise.
    EXPECT_TRUE(c.AmbientUserMode());
    StdFont font{"DejaVu Sans", 12, 700};
    c.SetAmbient({false, font});
    EXPECT_FALSE(c.AmbientUserMode());
    EXPECT_EQ(c.AmbientFont(), font);
}

TEST(UserControl, TheMousePointerShowsTheControlsOwnIcon) {
    RecordingControl c;
    QPixmap icon(32, 32);
    icon.fill(Qt::white);
    // The hot spot identifies the cursor as this icon, since one made without a hot spot would use
    // the centre, 16, 16. Going back to vbDefault has to bring the arrow back even though an icon
    // is still set.
    c.SetMouseIcon(QCursor(icon, 8, 8));
    c.SetMousePointer(vbCustom);
    EXPECT_EQ(c.cursor().shape(), Qt::BitmapCursor);
    EXPECT_EQ(c.cursor().hotSpot(), QPoint(8, 8));
    c.SetMousePointer(vbDefault);
    EXPECT_EQ(c.cursor().shape(), Qt::ArrowCursor);
}

}  // namespace
