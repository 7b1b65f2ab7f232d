#pragma once
// The ticker: a one-line strip of messages, each followed by a separator, standing still when
// it fits (or when not told to scroll) and otherwise moving right to left in an endless loop,
// ScrollSpeed pixels per tick of its scroll timer. The pointer over a message is a hot spot;
// the user may drag a scrolling strip sideways (panning). The strip is drawn into the control's
// surface wherever its layout or offset changes; a repaint only shows that surface.
// Everything runs on the user-interface thread. Events may call back into the control: no
// reference into the message list or the hot spots is held while one is raised.
#include <QCursor>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/support/TextCellCache.h"
#include "console/support/cMessageData.h"
#include "platform/com/Automation.h"
#include "platform/toolkit/Collection.h"
#include "platform/toolkit/Timer.h"
#include "platform/toolkit/UserControl.h"

namespace MsgScrollerDispid {
constexpr DISPID BorderStyle = -504;
constexpr DISPID BackColor = -501;
constexpr DISPID ForeColor = -513;
constexpr DISPID ScrollInterval = 0x68030007;
constexpr DISPID Font = -512;
constexpr DISPID ScrollSpeed = 0x68030006;
constexpr DISPID Enabled = -514;
constexpr DISPID Seperator = 0x68030005;
constexpr DISPID AutoScroll = 0x68030004;
constexpr DISPID Scroll = 0x68030003;
constexpr DISPID AllowPan = 0x68030002;
constexpr DISPID Refresh = -550;
constexpr DISPID ToggleScroll = 0x60030019;
constexpr DISPID AddItem = 0x6003001A;
constexpr DISPID FindItem = 0x6003001B;
constexpr DISPID FindKey = 0x6003001C;
constexpr DISPID RemoveItem = 0x6003001D;
constexpr DISPID ListCount = 0x6003001E;
constexpr DISPID Clear = 0x6003001F;
constexpr DISPID ItemData = 0x68030001;
constexpr DISPID ItemColor = 0x68030000;
constexpr DISPID List = 0;
// Events.
constexpr DISPID HotSpotClick = 1;
constexpr DISPID HotSpotMove = 2;
constexpr DISPID Click = 3;
constexpr DISPID DblClick = 4;
constexpr DISPID MouseDown = -605;
constexpr DISPID MouseMove = -606;
constexpr DISPID MouseUp = -607;
}  // namespace MsgScrollerDispid

// The handlers of the ticker's events; an empty one is not raised.
struct MsgScrollerEvents {
    std::function<void(LONG Index)> HotSpotClick;
    std::function<void(LONG Index)> HotSpotMove;
    std::function<void()> Click;
    std::function<void()> DblClick;
    std::function<void(SHORT Button, SHORT Shift, float X, float y)> MouseDown;
    std::function<void(SHORT Button, SHORT Shift, float X, float y)> MouseMove;
    std::function<void(SHORT Button, SHORT Shift, float X, float y)> MouseUp;
};

// A message drawn by the last paint: its position in the list and its edges on the surface.
struct HotSpot {
    LONG ItemIndex;
    LONG Left;
    LONG Right;
};

class MsgScroller : public UserControl {
  public:
    static constexpr LONG kMaxHotSpots = 1024;

    explicit MsgScroller(QWidget* parent = nullptr);
    ~MsgScroller() override;

    void SetEvents(MsgScrollerEvents events) { m_events = std::move(events); }

    // Properties. A put that the surface refuses (a border other than 0 or 1, a negative
    // interval) returns CTL_E_INVALIDPROPERTYVALUE and changes nothing.
    LONG get_BorderStyle() const { return BorderStyle(); }
    HRESULT put_BorderStyle(LONG style);
    OLE_COLOR get_BackColor() const { return BackColor(); }
    void put_BackColor(OLE_COLOR colour);
    OLE_COLOR get_ForeColor() const { return ForeColor(); }
    void put_ForeColor(OLE_COLOR colour);
    SHORT get_ScrollInterval() const { return static_cast<SHORT>(tmrScroll.Interval()); }
    HRESULT put_ScrollInterval(SHORT milliseconds);
    StdFont get_Font() const { return ControlFont(); }
    void put_Font(const StdFont& font);
    SHORT get_ScrollSpeed() const { return m_ScrollSpeed; }
    void put_ScrollSpeed(SHORT speed);
    bool get_Enabled() const { return m_Enabled; }
    void put_Enabled(bool enabled);
    std::string get_Seperator() const { return m_Seperator; }
    void put_Seperator(std::string_view separator);
    bool get_AutoScroll() const { return m_AutoScroll; }
    void put_AutoScroll(bool autoScroll);
    bool get_Scroll() const { return m_Scroll; }
    void put_Scroll(bool scroll);
    bool get_AllowPan() const { return m_AllowPan; }
    void put_AllowPan(bool allow);

    // Methods.
    void Refresh();
    void ToggleScroll();
    // Adds `Text` (nothing when it is only blanks) under `Key` (no key when blank), appended for
    // an `Index` below 1, else inserted before that position. A position beyond the last or a
    // key in use adds nothing, quietly.
    void AddItem(std::string_view Text, std::string_view Key = {}, LONG Index = 0);
    LONG FindItem(std::string_view Text) const;
    bool FindKey(std::string_view Key) const;
    void RemoveItem(const VARIANT& Index);
    LONG ListCount() const { return Items.Count(); }
    void Clear();

    // Indexed properties. `Index` is accepted only as a 16- or 32-bit integer (a position
    // from 1) or a string (a key); a refused index reads as the empty value and writes nothing.
    void get_ItemData(const VARIANT& Index, VARIANT* value) const;
    void put_ItemData(const VARIANT& Index, const VARIANT& value);
    LONG get_ItemColor(const VARIANT& Index) const;
    void put_ItemColor(const VARIANT& Index, LONG colour);
    std::string get_List(const VARIANT& Index) const;
    void put_List(const VARIANT& Index, std::string_view text);

    // The message position under (X, Y) in the last paint, -1 for none.
    LONG HitTest(float X, float Y) const;

    // What the layout holds now, for inspection.
    struct LayoutState {
        std::string PaddedSeparator;
        LONG SeparatorWidth;
        LONG TotalWidth;
        LONG ScrollOffset;
        bool Scrolling;
        bool Panning;
        LONG BandTop;
        LONG BandBottom;
        LONG HotIndex;
        std::vector<HotSpot> HotSpots;
    };
    LayoutState Layout() const;
    std::shared_ptr<const cMessageData> Item(LONG position) const { return Items.Item(position); }
    Timer& ScrollTimer() { return tmrScroll; }

  protected:
    void UserControl_InitProperties() override;
    HRESULT UserControl_ReadProperties(const PropertyBag& bag) override;
    void UserControl_WriteProperties(PropertyBag& bag) const override;
    void UserControl_Resize() override;
    void UserControl_Paint() override;
    void UserControl_MouseDown(SHORT button, SHORT shift, float x, float y) override;
    void UserControl_MouseMove(SHORT button, SHORT shift, float x, float y) override;
    void UserControl_MouseUp(SHORT button, SHORT shift, float x, float y) override;
    void UserControl_Click() override;
    void UserControl_DblClick() override;

  private:
    // Lists the members for late binding, by their dispatch identifiers.
    void DefineMembers();
    // The position `Index` names, 0 when the index is refused or names no message.
    LONG IsValidIndex(const VARIANT& Index) const;
    bool DesignMode() const { return !AmbientUserMode(); }
    LONG RoundedWidth(std::string_view text) const;
    void MeasureItems();
    void UpdateScrolling();
    void tmrScroll_Timer();
    void DrawMessages();
    // Draws `text` into the rectangle left..right, 0..height, its own cell filled with the
    // back colour first (the opaque text mode).
    void DrawTextCell(QPainter& painter, std::string_view text, LONG left, LONG right, LONG lineHeight,
                      OLE_COLOR colour);
    static OLE_COLOR TranslateColour(OLE_COLOR colour);

    Collection<cMessageData> Items;
    Timer tmrScroll;
    // The Font property's object: its members, and the object over them, which holds one
    // reference while the control lives and is detached with it.
    DispatchTable m_fontMembers;
    ControlDispatch* m_fontObject = nullptr;
    MsgScrollerEvents m_events;

    SHORT m_ScrollSpeed = 3;
    bool m_Enabled = false;
    std::string m_Seperator;
    bool m_AutoScroll = false;
    bool m_Scroll = false;
    bool m_AllowPan = true;

    std::string PaddedSeparator;
    LONG SeparatorWidth = 0;
    LONG TotalWidth = 0;
    LONG ScrollOffset = 0;
    bool Scrolling = false;
    bool Panning = false;
    float PanStartX = 0;
    LONG PanStartOffset = 0;
    bool TimerWasRunning = false;
    std::vector<HotSpot> HotSpots;
    LONG BandTop = 0;
    LONG BandBottom = 0;
    LONG HotIndex = -1;
    TextCellCache m_cells;
};

// The ticker's pointer while dragging: an open hand, 32 x 32, hot spot (8, 8).
QCursor OpenHandCursor();
