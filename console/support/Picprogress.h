#pragma once
// The level meter: a framed picture box showing the back colour and a light grey bar, over
// which `percent` copies the leftmost columns of the meter picture, as many of its 99 columns
// as the level calls for: 99 x (1 - |1 - level|)^5, redrawing only when that width changes.
// `image` sizes the control to the picture file's header and decodes the picture once.
// User-interface thread only.
#include <QImage>
#include <QSize>
#include <functional>
#include <string>
#include <string_view>

#include "platform/com/Automation.h"
#include "platform/toolkit/UserControl.h"

namespace PicprogressDispid {
constexpr DISPID LoadGraphicDC = 0x60030003;
constexpr DISPID image = 0x68030002;
constexpr DISPID percent = 0x68030001;
constexpr DISPID BackColor = 0x68030000;
constexpr DISPID Click = -600;
}  // namespace PicprogressDispid

// A picture's width and height as its file header gives them (JPEG, GIF, Windows bitmap, PNG),
// from the first 256 bytes of `file`; 0 x 0 when the file is missing or not understood.
struct ImageHeaderSize {
    LONG Width = 0;
    LONG Height = 0;
};
ImageHeaderSize ProbeImageHeader(std::string_view file);

// How many pixels of the picture a level shows in a drawing area `scaleWidth` wide; 0 or
// less shows nothing.
LONG MeterWidth(LONG scaleWidth, float level);

class Picprogress : public UserControl {
  public:
    // The frame the picture box draws about its drawing area, in pixels.
    static constexpr int kFrame = 1;

    explicit Picprogress(QWidget* parent = nullptr);

    void SetClickHandler(std::function<void()> handler) { m_click = std::move(handler); }

    // Decodes `file` into the meter's off-screen picture (replacing the one it held) and
    // returns that picture's handle; the picture is empty when the file cannot be decoded.
    LONG LoadGraphicDC(std::string_view file);
    std::string get_image() const { return std::string(); }
    // CTL_E_OVERFLOW when the header's size is too large for a window (the size is kept).
    HRESULT put_image(std::string_view file);
    float get_percent() const { return 0.0f; }
    void put_percent(float level);
    OLE_COLOR get_BackColor() const { return m_p1BackColor; }
    void put_BackColor(OLE_COLOR colour);

    LONG ImageWidth() const { return m_ImageWidth; }
    LONG ImageHeight() const { return m_ImageHeight; }
    // The picture box p1, frame included, at the control's top-left corner.
    QSize PictureBoxSize() const { return m_p1; }

  protected:
    HRESULT UserControl_ReadProperties(const PropertyBag& bag) override;
    void UserControl_WriteProperties(PropertyBag& bag) const override;
    void UserControl_MouseUp(SHORT button, SHORT shift, float x, float y) override;
    void UserControl_Click() override;
    void DrawClient(QPainter& painter) override;

  private:
    std::function<void()> m_click;
    OLE_COLOR m_p1BackColor = kSystemColourFlag | COLOR_BTNFACE;
    QSize m_p1{202, 12};
    QImage m_background;
    QImage m_ImageDC;  // the decoded meter picture; null until `image` is set
    LONG m_handle = 0;
    LONG m_ImageWidth = 0;
    LONG m_ImageHeight = 0;
    // The block that the last level copies from the picture, in pixels; empty shows none.
    QSize m_shown;
    bool m_releaseOnSurface = false;
};
