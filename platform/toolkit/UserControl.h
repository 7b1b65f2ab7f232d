#pragma once
// The user-control host: the base of the console's own controls. It keeps what the host surface
// owns (back and fore colour, font, border, a drawing surface, the mouse pointer), passes the
// host's ambient properties, tells the host when a persisted property changed, runs the
// control's life (new or loaded from stored properties, resized, painted, saved) and delivers
// mouse input with the toolkit's button and shift masks. Everything runs on the user-interface
// thread; no member is entered from another.
#include <QCursor>
#include <QImage>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/base/HResult.h"
#include "platform/base/Types.h"
#include "platform/com/Automation.h"
#include "platform/toolkit/Colour.h"
#include "platform/toolkit/Dispatch.h"
#include "platform/toolkit/Font.h"
#include "platform/toolkit/PropertyBag.h"
#include "platform/toolkit/TextMeasurer.h"

constexpr int kTwipsPerPixel = 15;

// Mouse buttons and shift keys as the toolkit passes them to mouse events.
constexpr SHORT vbLeftButton = 1;
constexpr SHORT vbRightButton = 2;
constexpr SHORT vbMiddleButton = 4;
constexpr SHORT vbShiftMask = 1;
constexpr SHORT vbCtrlMask = 2;
constexpr SHORT vbAltMask = 4;

// Mouse pointers: the default one, or the control's own `MouseIcon`.
constexpr int vbDefault = 0;
constexpr int vbCustom = 99;

SHORT ToolkitButtons(Qt::MouseButtons buttons);
SHORT ToolkitShift(Qt::KeyboardModifiers modifiers);

struct AmbientProperties {
    bool UserMode = true;         // False while the host is in design mode
    std::optional<StdFont> Font;  // the host's font; the application's font when not given
};

class UserControl : public QWidget {
  public:
    explicit UserControl(QWidget* parent = nullptr);
    ~UserControl() override;

    void SetAmbient(AmbientProperties ambient) { m_ambient = std::move(ambient); }
    bool AmbientUserMode() const { return m_ambient.UserMode; }
    StdFont AmbientFont() const;

    // The host's PropertyChanged sink: called with the name of each persisted property a
    // setter changes.
    void SetPropertyChangedHandler(std::function<void(std::string_view name)> handler) {
        m_propertyChanged = std::move(handler);
    }

    // A new instance: UserControl_InitProperties.
    void InitNew();
    // An instance from stored properties: UserControl_ReadProperties; its result is the first
    // stored value the control refused (the others still apply).
    HRESULT Load(const PropertyBag& bag);
    void Save(PropertyBag& bag) const;

    // Sets the outer size in pixels; when the drawing area changes size, UserControl_Resize
    // runs at once (shown or not).
    void SetSize(int width, int height);
    // The drawing area, inside the border, in pixels.
    int ScaleWidth() const { return std::max(0, m_client.width()); }
    int ScaleHeight() const { return std::max(0, m_client.height()); }

    // 0 no border, 1 a single line; CTL_E_INVALIDPROPERTYVALUE for anything else.
    HRESULT SetBorderStyle(LONG style);
    LONG BorderStyle() const { return m_borderStyle; }
    void SetBackColor(OLE_COLOR colour);
    OLE_COLOR BackColor() const { return m_backColor; }
    void SetForeColor(OLE_COLOR colour) { m_foreColor = colour; }
    OLE_COLOR ForeColor() const { return m_foreColor; }
    void SetControlFont(const StdFont& font);
    const StdFont& ControlFont() const { return m_font; }

    // Width and line height of `text` in the control's font, unrounded.
    float TextWidth(std::string_view text) const;
    float TextHeight(std::string_view text) const;
    void SetTextMeasurer(std::shared_ptr<const TextMeasurer> measurer) { m_measurer = std::move(measurer); }

    void SetMousePointer(int pointer);
    int MousePointer() const { return m_mousePointer; }
    void SetMouseIcon(const QCursor& icon) { m_mouseIcon = icon; }

    // The drawing surface of a control that draws outside its paint handler (what it drew
    // last); null for the others.
    const QImage& Surface() const { return m_surface; }

    // The control's dispatch interface, with a reference for the caller. Its members are the
    // control's, by their fixed dispatch identifiers; once the control is gone every call on
    // it fails with E_UNEXPECTED.
    HRESULT GetDispatch(IDispatch** dispatch);

  protected:
    // Where a control lists its members for late binding.
    DispatchTable& Members() { return m_members; }
    void PropertyChanged(std::string_view name);
    // Gives the control a drawing surface as large as its drawing area, kept across paints.
    void UseDrawingSurface();
    QImage& DrawingSurface() { return m_surface; }
    void Cls();
    // Asks for a repaint, unless one is running now (which then shows the latest drawing).
    void Invalidate();

    virtual void UserControl_InitProperties() {}
    virtual HRESULT UserControl_ReadProperties(const PropertyBag&) { return S_OK; }
    virtual void UserControl_WriteProperties(PropertyBag&) const {}
    virtual void UserControl_Resize() {}
    // Runs before each repaint; a control that draws outside its paint handler leaves it empty.
    virtual void UserControl_Paint() {}
    virtual void UserControl_MouseDown(SHORT button, SHORT shift, float x, float y) {}
    virtual void UserControl_MouseMove(SHORT button, SHORT shift, float x, float y) {}
    virtual void UserControl_MouseUp(SHORT button, SHORT shift, float x, float y) {}
    virtual void UserControl_Click() {}
    virtual void UserControl_DblClick() {}
    // Puts the drawing area on the screen; by default the drawing surface.
    virtual void DrawClient(QPainter& painter);

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    int BorderWidth() const { return m_borderStyle == 1 ? 1 : 0; }
    // Matches the surface to the drawing area; runs UserControl_Resize when it changed.
    void LayoutClient();

    AmbientProperties m_ambient;
    std::function<void(std::string_view)> m_propertyChanged;
    std::shared_ptr<const TextMeasurer> m_measurer;
    LONG m_borderStyle = 0;
    OLE_COLOR m_backColor = kSystemColourFlag | COLOR_BTNFACE;
    OLE_COLOR m_foreColor = kSystemColourFlag | COLOR_BTNTEXT;
    StdFont m_font;
    int m_mousePointer = vbDefault;
    QCursor m_mouseIcon;
    QSize m_client{-1, -1};  // the drawing area UserControl_Resize last saw
    bool m_hasSurface = false;
    QImage m_surface;
    bool m_releaseEndsDoubleClick = false;
    bool m_painting = false;
    DispatchTable m_members;
    ControlDispatch* m_dispatch = nullptr;  // holds one reference while the control lives
};
