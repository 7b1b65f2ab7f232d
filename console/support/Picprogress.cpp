#include "console/support/Picprogress.h"

#include <QPainter>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>

#include "platform/toolkit/Errors.h"
#include "platform/toolkit/Picture.h"
#include "platform/toolkit/Rounding.h"

namespace {

constexpr OLE_COLOR kButtonFace = kSystemColourFlag | COLOR_BTNFACE;
constexpr int kColumns = 99;
constexpr std::int64_t kLargestSide = QWIDGETSIZE_MAX;

// The picture box's own background picture: a light grey bar of 198 x 8 pixels, a faint
// line between each two of the meter's columns.
QImage BackgroundBar() {
    QImage bar(198, 8, QImage::Format_RGB32);
    bar.fill(QColor(212, 212, 212));
    QPainter painter(&bar);
    painter.setPen(QColor(196, 196, 196));
    for (int x = 1; x < bar.width(); x += 2) painter.drawLine(x, 0, x, bar.height() - 1);
    return bar;
}

int Word(const std::array<std::uint8_t, 256>& b, std::size_t at, bool bigEndian) {
    return bigEndian ? b[at] * 256 + b[at + 1] : b[at] + 256 * b[at + 1];
}

std::int32_t Long(const std::array<std::uint8_t, 256>& b, std::size_t at) {
    // Each byte is widened to unsigned before its shift, because a byte of 128 or more moved up by
    // 24 would reach the sign bit of an int.
    std::uint32_t v = static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
                      static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
    return static_cast<std::int32_t>(v);
}

// Start-of-frame markers: C0 to CF without C4 (Huffman tables), C8 (reserved) and CC
// (arithmetic-coding conditions), which carry no frame size.
bool IsFrameMarker(std::uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

}  // namespace

ImageHeaderSize ProbeImageHeader(std::string_view file) {
    ImageHeaderSize size;
    std::array<std::uint8_t, 256> b{};
    std::ifstream in{std::string(file), std::ios::binary};
    if (!in) return size;
    // A file shorter than the buffer leaves zeros after its last byte, so a size that is cut off
    // entirely comes out as 0.
    in.read(reinterpret_cast<char*>(b.data()), b.size());

    // Each dimension is kept only when it is a non-negative number; the first one that is not
    // ends the probe with what was found before it.
    auto take16 = [](int value, LONG* into) {
        if (value >= 32768) return false;
        *into = value;
        return true;
    };
    if (b[0] == 0xFF && b[1] == 0xD8) {
        for (std::size_t i = 0; i + 1 < b.size(); ++i) {
            if (b[i] != 0xFF || !IsFrameMarker(b[i + 1])) continue;
            // Two marker bytes, two of segment length and one of precision put the height at i + 5
            // and the width at i + 7. The bounds keep both reads inside the buffer: a marker at
            // 249 gives a height from bytes 254 and 255, while the width stays 0.
            if (i + 6 > 255 || !take16(Word(b, i + 5, true), &size.Height)) break;
            if (i + 8 > 255) break;
            take16(Word(b, i + 7, true), &size.Width);
            break;
        }
    } else if (b[0] == 'G' && b[1] == 'I' && b[2] == 'F' && b[3] == '8') {
        if (take16(Word(b, 6, false), &size.Width)) take16(Word(b, 8, false), &size.Height);
    } else if (b[0] == 'B' && b[1] == 'M') {
        // Byte 14 starts the size of the bitmap's information header: 40 goes with 32-bit
        // dimensions, 12 with the older 16-bit ones. With other values the result stays 0 x 0.
        if (b[14] == 40) {
            std::int32_t w = Long(b, 18);
            std::int32_t h = Long(b, 22);
            if (w >= 0) {
                size.Width = w;
                if (h >= 0) size.Height = h;
            }
        } else if (b[14] == 12) {
            if (take16(Word(b, 18, false), &size.Width)) take16(Word(b, 20, false), &size.Height);
        }
    } else if (b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') {
        if (take16(Word(b, 18, true), &size.Width)) take16(Word(b, 22, true), &size.Height);
    }
    return size;
}

LONG MeterWidth(LONG scaleWidth, float level) {
    float unit = static_cast<float>(scaleWidth) / static_cast<float>(kColumns);
    // The curve peaks at level 1 and falls alike on both sides. In an area 198 wide a column is 2
    // pixels: level 1 gives 99 columns, so 198 pixels, while 0.5 and 1.5 both give 99 x 0.5^5,
    // about 3.09 columns, so 6 pixels. A negative level passes through and ends as 0 below.
    float columns = level >= 0 ? static_cast<float>(kColumns * std::pow(1.0 - std::fabs(1.0 - level), 5.0)) : level;
    // Levels far above 2 (or not numbers at all) run the curve to -infinity or NaN; none of
    // them shows anything, and the curve never exceeds all 99 columns.
    if (!(columns > 0)) return 0;
    columns = std::min(columns, static_cast<float>(kColumns));
    float width = unit * columns;
    return static_cast<LONG>(RoundHalfEven(width));
}

Picprogress::Picprogress(QWidget* parent) : UserControl(parent), m_background(BackgroundBar()) {
    // It paints all of itself, so a repaint need not paint what lies behind it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The design size: the picture box of 202 x 12 in a control of 206 x 26.
    SetSize(206, 26);

    namespace id = PicprogressDispid;
    DispatchTable& t = Members();
    t.AddMethod(id::LoadGraphicDC, "LoadGraphicDC", 1, 1, [this](const DispatchArgs& a, VARIANT* r) {
        std::string file;
        HRESULT hr = a.String(0, &file);
        if (SUCCEEDED(hr)) ReturnLong(r, LoadGraphicDC(file));
        return hr;
    });
    t.AddProperty(
        id::image, "image", 0, [this](const DispatchArgs&, VARIANT* r) { return ReturnString(r, get_image()), S_OK; },
        [this](const DispatchArgs&, const VARIANT& v) {
            std::string file;
            HRESULT hr = DispatchArgs::ToString(&v, &file);
            return FAILED(hr) ? hr : put_image(file);
        });
    t.AddProperty(
        id::percent, "percent", 0, [this](const DispatchArgs&, VARIANT* r) { return ReturnFloat(r, get_percent()), S_OK; },
        [this](const DispatchArgs&, const VARIANT& v) {
            float level;
            HRESULT hr = DispatchArgs::ToFloat(&v, &level);
            if (SUCCEEDED(hr)) put_percent(level);
            return hr;
        });
    t.AddProperty(
        id::BackColor, "BackColor", 0,
        [this](const DispatchArgs&, VARIANT* r) { return ReturnLong(r, static_cast<LONG>(get_BackColor())), S_OK; },
        [this](const DispatchArgs&, const VARIANT& v) {
            LONG colour;
            HRESULT hr = DispatchArgs::ToLong(&v, &colour);
            if (SUCCEEDED(hr)) put_BackColor(static_cast<OLE_COLOR>(colour));
            return hr;
        });
}

LONG Picprogress::LoadGraphicDC(std::string_view file) {
    m_ImageDC = LoadPicture(file);
    // The old block was worked out for the previous picture, so it is dropped. The returned handle
    // is a running number, 1 for the first load, and goes up even when decoding failed.
    m_shown = QSize();
    Invalidate();
    return ++m_handle;
}

HRESULT Picprogress::put_image(std::string_view file) {
    ImageHeaderSize size = ProbeImageHeader(file);
    m_ImageWidth = size.Width;
    m_ImageHeight = size.Height;
    // A bitmap header can state a width of 2147483647, and adding the frame to that would overflow
    // 32 bits. On refusal the box, the control's size and the decoded picture stay as they were.
    std::int64_t width = static_cast<std::int64_t>(size.Width) + 2 * kFrame;
    std::int64_t height = static_cast<std::int64_t>(size.Height) + 2 * kFrame;
    if (width > kLargestSide || height > kLargestSide) return CTL_E_OVERFLOW;
    m_p1 = QSize(static_cast<int>(width), static_cast<int>(height));
    SetSize(m_p1.width(), m_p1.height());
    LoadGraphicDC(file);
    return S_OK;
}

void Picprogress::put_percent(float level) {
    int scaleWidth = std::max(0, m_p1.width() - 2 * kFrame);
    LONG width = MeterWidth(scaleWidth, level);
    // The block is as high as the whole picture box, frame included; the drawing area cuts it.
    const QSize shown = width > 0 && !m_ImageDC.isNull() ? QSize(width, m_p1.height()) : QSize();
    // Levels come every 30 ms; a meter at the same width is not drawn again.
    if (shown == m_shown) return;
    m_shown = shown;
    Invalidate();
}

void Picprogress::put_BackColor(OLE_COLOR colour) {
    m_p1BackColor = colour;
    PropertyChanged("BackColor");
    Invalidate();
}

HRESULT Picprogress::UserControl_ReadProperties(const PropertyBag& bag) {
    m_p1BackColor = static_cast<OLE_COLOR>(bag.ReadLong("BackColor", static_cast<LONG>(kButtonFace)));
    return S_OK;
}

void Picprogress::UserControl_WriteProperties(PropertyBag& bag) const {
    bag.WriteProperty("BackColor", static_cast<LONG>(m_p1BackColor), static_cast<LONG>(kButtonFace));
}

// Click brings no position of its own, so the place of the release is noted here for
// UserControl_Click to test.
void Picprogress::UserControl_MouseUp(SHORT, SHORT, float x, float y) {
    // The picture box covers its part of the control; only the rest is the control's own.
    m_releaseOnSurface = !(x < m_p1.width() && y < m_p1.height());
}

void Picprogress::UserControl_Click() {
    if (m_releaseOnSurface && m_click) {
        // The copy keeps the running function alive if the handler calls SetClickHandler and so
        // replaces m_click.
        auto handler = m_click;
        handler();
    }
}

void Picprogress::DrawClient(QPainter& painter) {
    painter.fillRect(QRect(0, 0, ScaleWidth(), ScaleHeight()), ToQColor(BackColor()));
    painter.setPen(ToQColor(kSystemColourFlag | COLOR_BTNSHADOW));
    painter.drawRect(0, 0, m_p1.width() - 1, m_p1.height() - 1);
    QRect area(kFrame, kFrame, std::max(0, m_p1.width() - 2 * kFrame), std::max(0, m_p1.height() - 2 * kFrame));
    if (area.isEmpty()) return;
    painter.save();
    painter.setClipRect(area, Qt::IntersectClip);
    painter.fillRect(area, ToQColor(m_p1BackColor));
    // The bar is opaque and drawn unscaled, so the back colour shows only where the area reaches
    // beyond its 198 x 8 pixels. The meter block must come last to cover it.
    painter.drawImage(area.topLeft(), m_background);
    if (!m_shown.isEmpty()) painter.drawImage(area.topLeft(), m_ImageDC, QRect(QPoint(0, 0), m_shown));
    painter.restore();
}
