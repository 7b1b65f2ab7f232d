#pragma once
// The position bar: a track picture filling the control with a fill picture in front of it
// whose width grows from the left with Value / Max. Max and Min only store; a Value write
// redraws when the fill's width changes, and only while Max is above 0. User-interface thread only; raises no events.
#include <QImage>
#include <QRect>

#include "platform/com/Automation.h"
#include "platform/toolkit/UserControl.h"

namespace ProgressBarDispid {
constexpr DISPID Min = 0x68030002;
constexpr DISPID Max = 0x68030001;
constexpr DISPID Value = 0x68030000;
}  // namespace ProgressBarDispid

// The fill's width for `value` of `max` on a track `trackWidth` wide: the share rounded half
// to even, kept between 0 (a negative share shows nothing) and a little beyond the track (where
// the control's edge cuts it anyway). `max` must be above 0.
LONG FillWidth(LONG trackWidth, LONG value, LONG max);

class ProgressBar : public UserControl {
  public:
    // The fill picture's place: 24 twips left of and below the control's corner.
    static constexpr int kFillLeft = -2;
    static constexpr int kFillTop = 2;

    explicit ProgressBar(QWidget* parent = nullptr);

    LONG get_Min() const { return m_Min; }
    void put_Min(LONG min) { m_Min = min; }
    LONG get_Max() const { return m_Max; }
    void put_Max(LONG max) { m_Max = max; }
    LONG get_Value() const { return m_Value; }
    void put_Value(LONG value);

    // Where the two pictures stand in the control.
    QRect picActive() const { return m_picActive; }
    QRect picInactive() const { return m_picInactive; }

  protected:
    void UserControl_InitProperties() override;
    HRESULT UserControl_ReadProperties(const PropertyBag& bag) override;
    void UserControl_WriteProperties(PropertyBag& bag) const override;
    void UserControl_Resize() override;
    void DrawClient(QPainter& painter) override;

  private:
    LONG m_Min = 0;
    LONG m_Max = 0;
    LONG m_Value = 0;
    QRect m_picActive;
    QRect m_picInactive;
    QImage m_activeImage;
    QImage m_inactiveImage;
};
