/*
 * Drives a control's layout, painting and mouse events on top of QWidget. Size and border changes
 * meet in LayoutClient, which rebuilds the optional drawing surface and runs the control's resize
 * handler only when the drawing area really changed. A paint first lets the control bring itself
 * up to date, then draws the border and the drawing area inside it. Mouse positions are shifted by
 * the border, so handlers see the same coordinates they draw in.
 */
#include "platform/toolkit/UserControl.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include "platform/toolkit/Errors.h"

namespace {

QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

SHORT ToolkitButtons(Qt::MouseButtons buttons) {
    SHORT mask = 0;
    // Masks add up: left and right held together give 1 | 2 = 3.
    if (buttons & Qt::LeftButton) mask |= vbLeftButton;
    if (buttons & Qt::RightButton) mask |= vbRightButton;
    if (buttons & Qt::MiddleButton) mask |= vbMiddleButton;
    return mask;
}

SHORT ToolkitShift(Qt::KeyboardModifiers modifiers) {
    SHORT mask = 0;
    if (modifiers & Qt::ShiftModifier) mask |= vbShiftMask;
    if (modifiers & Qt::ControlModifier) mask |= vbCtrlMask;
    if (modifiers & Qt::AltModifier) mask |= vbAltMask;
    return mask;
}

UserControl::UserControl(QWidget* parent)
    : QWidget(parent), m_measurer(std::make_shared<FontTextMeasurer>()), m_font(FromQFont(QApplication::font())) {
    // Moves without a pressed button are mouse events too.
    setMouseTracking(true);
}

UserControl::~UserControl() {
    if (m_dispatch) {
        // Clients may still hold the dispatch object, so it is cut off from m_members, which dies
        // with the control, before the control gives up its own reference.
        m_dispatch->Detach();
        m_dispatch->NonDelegatingRelease();
    }
}

HRESULT UserControl::GetDispatch(IDispatch** dispatch) {
    if (!dispatch) return E_POINTER;
    // The object is made on first request and kept, so later requests share it. The reference
    // taken here is the one the destructor releases; the query below adds the caller's.
    if (!m_dispatch) {
        m_dispatch = new ControlDispatch(&m_members);
        m_dispatch->NonDelegatingAddRef();
    }
    return m_dispatch->NonDelegatingQueryInterface(IID_PPV_ARGS(dispatch));
}

StdFont UserControl::AmbientFont() const { return m_ambient.Font ? *m_ambient.Font : FromQFont(QApplication::font()); }

void UserControl::InitNew() { UserControl_InitProperties(); }

HRESULT UserControl::Load(const PropertyBag& bag) { return UserControl_ReadProperties(bag); }

void UserControl::Save(PropertyBag& bag) const { UserControl_WriteProperties(bag); }

void UserControl::SetSize(int width, int height) {
    resize(width, height);
    // Qt holds back the resize event of a hidden widget, so the layout is done directly. If the
    // event already ran, LayoutClient finds the same size and returns.
    LayoutClient();
}

HRESULT UserControl::SetBorderStyle(LONG style) {
    if (style != 0 && style != 1) return CTL_E_INVALIDPROPERTYVALUE;
    m_borderStyle = style;
    // A control the host has not sized yet has no drawing area to change.
    if (m_client.isValid()) LayoutClient();
    Invalidate();
    return S_OK;
}

void UserControl::SetBackColor(OLE_COLOR colour) {
    // The surface takes the new colour at once, as the window system erases it.
    m_backColor = colour;
    Cls();
}

void UserControl::SetControlFont(const StdFont& font) {
    m_font = font;
    setFont(ToQFont(font));
}

float UserControl::TextWidth(std::string_view text) const {
    return m_measurer->TextWidth(FromUtf8(text), ToQFont(m_font));
}

float UserControl::TextHeight(std::string_view text) const {
    return m_measurer->TextHeight(FromUtf8(text), ToQFont(m_font));
}

void UserControl::SetMousePointer(int pointer) {
    m_mousePointer = pointer;
    // The icon is applied as it stands now, so SetMouseIcon has to come before this call.
    if (pointer == vbCustom)
        setCursor(m_mouseIcon);
    else
        unsetCursor();
}

void UserControl::PropertyChanged(std::string_view name) {
    if (m_propertyChanged) m_propertyChanged(name);
}

void UserControl::Cls() {
    if (!m_surface.isNull()) m_surface.fill(ToQColor(m_backColor));
    Invalidate();
}

void UserControl::Invalidate() {
    if (!m_painting) update();
}

// With a border of 1, an outer size of 100 by 50 leaves 98 by 48; sizes too small for the border
// give 0. m_client is stored before UserControl_Resize runs, so the handler reads the new size and
// a nested call returns early. A new surface starts blank, so earlier drawing is lost on a size
// change.
void UserControl::LayoutClient() {
    int b = BorderWidth();
    QSize client(std::max(0, width() - 2 * b), std::max(0, height() - 2 * b));
    if (client == m_client) return;
    m_client = client;
    if (m_hasSurface) {
        m_surface = QImage(client, QImage::Format_RGB32);
        m_surface.fill(ToQColor(m_backColor));
    }
    UserControl_Resize();
    Invalidate();
}

void UserControl::UseDrawingSurface() {
    m_hasSurface = true;
    // Before the first layout m_client is (-1, -1); then only the flag is set, and LayoutClient
    // creates the surface later.
    if (m_client.isValid()) {
        m_surface = QImage(m_client, QImage::Format_RGB32);
        m_surface.fill(ToQColor(m_backColor));
    }
}

void UserControl::DrawClient(QPainter& painter) {
    if (!m_surface.isNull()) painter.drawImage(0, 0, m_surface);
}

void UserControl::paintEvent(QPaintEvent*) {
    // While this is set, Invalidate does nothing; otherwise a control that draws in its paint
    // handler would request another repaint from every repaint.
    m_painting = true;
    LayoutClient();
    UserControl_Paint();
    m_painting = false;
    QPainter painter(this);
    int b = BorderWidth();
    if (b) {
        painter.setPen(ToQColor(kSystemColourFlag | COLOR_WINDOWFRAME));
        // A one-pixel outline reaches one pixel past the given width and height, so 100 wide needs
        // 99 to cover columns 0 to 99.
        painter.drawRect(0, 0, width() - 1, height() - 1);
    }
    painter.translate(b, b);
    painter.setClipRect(0, 0, ScaleWidth(), ScaleHeight());
    DrawClient(painter);
}

void UserControl::resizeEvent(QResizeEvent*) { LayoutClient(); }

void UserControl::mousePressEvent(QMouseEvent* event) {
    int b = BorderWidth();
    QPointF p = event->position() - QPointF(b, b);
    UserControl_MouseDown(ToolkitButtons(event->button()), ToolkitShift(event->modifiers()), static_cast<float>(p.x()),
                          static_cast<float>(p.y()));
}

void UserControl::mouseMoveEvent(QMouseEvent* event) {
    int b = BorderWidth();
    QPointF p = event->position() - QPointF(b, b);
    // Qt reports no single button for a move, so the mask comes from all the buttons held; press
    // and release pass just the one that changed.
    UserControl_MouseMove(ToolkitButtons(event->buttons()), ToolkitShift(event->modifiers()), static_cast<float>(p.x()),
                          static_cast<float>(p.y()));
}

void UserControl::mouseReleaseEvent(QMouseEvent* event) {
    int b = BorderWidth();
    QPointF p = event->position() - QPointF(b, b);
    UserControl_MouseUp(ToolkitButtons(event->button()), ToolkitShift(event->modifiers()), static_cast<float>(p.x()),
                        static_cast<float>(p.y()));
    // The toolkit's order: Down, Up, Click for a click; then DblClick, Up for the second press.
    bool endsDoubleClick = std::exchange(m_releaseEndsDoubleClick, false);
    if (event->button() == Qt::LeftButton && !endsDoubleClick && rect().contains(event->position().toPoint()))
        UserControl_Click();
}

void UserControl::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt sends the second press as a double-click event in place of a press. Other buttons
    // therefore get their MouseDown from here, while the left button gets DblClick and no second
    // MouseDown.
    if (event->button() != Qt::LeftButton) {
        mousePressEvent(event);
        return;
    }
    m_releaseEndsDoubleClick = true;
    UserControl_DblClick();
}
