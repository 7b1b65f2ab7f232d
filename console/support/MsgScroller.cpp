/*
 * Draws a list of messages as a strip that stands still, scrolls on a timer or is dragged with the
 * mouse. Changes to the items, font or separator go through UpdateScrolling, which measures the
 * strip, decides whether it scrolls and switches tmrScroll; each tick then advances ScrollOffset
 * and calls DrawMessages. DrawMessages wraps the offset, paints from the message at the left edge
 * and records HotSpots, which HitTest searches to turn a mouse position into an item. Measuring
 * has to come before drawing, because drawing relies on the widths and totals it stores.
 */
#include "console/support/MsgScroller.h"

#include <QBitmap>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/base/Text.h"
#include "platform/toolkit/FontMembers.h"
#include "platform/toolkit/Rounding.h"

namespace {

constexpr OLE_COLOR kButtonFace = kSystemColourFlag | COLOR_BTNFACE;
constexpr OLE_COLOR kButtonText = kSystemColourFlag | COLOR_BTNTEXT;
constexpr SHORT kDefaultSpeed = 3;
constexpr LONG kDefaultInterval = 120;
constexpr LONG kDefaultBorder = 1;
const std::string kDefaultSeparator = "\u00B7";
const std::string kDesignText = "Message Scroller";

QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Only the space character counts, so a tab is not blank; an empty text is, since all_of holds for
// no characters.
bool IsBlank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; });
}

// The separator as drawn: a blank for none, blanks as they are, else with a blank either side.
std::string Padded(const std::string& separator) {
    if (separator.empty()) return std::string(1, ' ');
    if (IsBlank(separator)) return separator;
    std::string padded;
    padded.reserve(separator.size() + 2);
    padded.push_back(' ');
    padded.append(separator);
    padded.push_back(' ');
    return padded;
}

// Layout arithmetic runs in 64 bits and lands in the 32-bit fields saturated.
LONG Saturate(std::int64_t value) {
    return static_cast<LONG>(
        std::clamp<std::int64_t>(value, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()));
}

// Brings `offset` into the cycle: above the cycle it drops whole cycles (an offset equal to the
// cycle stays), below 0 it gains them. A cycle of no length leaves nothing to scroll.
LONG WrapOffset(LONG offset, std::int64_t cycle) {
    if (cycle <= 0) return 0;
    std::int64_t o = offset;
    // With a cycle of 100, 100 stays, 101 becomes 1 and 200 becomes 100.
    if (o > cycle) return static_cast<LONG>((o - 1) % cycle + 1);
    // The remainder of a negative number is never positive in C++, hence the second step: -30 in a
    // cycle of 100 gives -30, then 70, while -100 gives 0.
    if (o < 0) return static_cast<LONG>((o % cycle + cycle) % cycle);
    return offset;
}

// A variant's value seen through one level of reference, as the index rule reads it.
const VARIANT* Dereference(const VARIANT& v, VARIANT* scratch) {
    // The inner variant itself is returned, not a copy, so the result is valid only as long as v,
    // what it refers to, and scratch are.
    if (v.vt == (VT_BYREF | VT_VARIANT)) return v.pvarVal ? v.pvarVal : &v;
    if (!(v.vt & VT_BYREF) || !v.byref) return &v;
    VariantInit(scratch);
    switch (v.vt & ~VT_BYREF) {
        case VT_I2:
            scratch->vt = VT_I2;
            scratch->iVal = *static_cast<const SHORT*>(v.byref);
            return scratch;
        case VT_I4:
            scratch->vt = VT_I4;
            scratch->lVal = *static_cast<const LONG*>(v.byref);
            return scratch;
        case VT_BSTR:
            scratch->vt = VT_BSTR;
            scratch->bstrVal = *static_cast<BSTR const*>(v.byref);  // borrowed, never freed
            return scratch;
        default:
            // Still marked VT_BYREF, which IsValidIndex answers with 0.
            return &v;
    }
}

}  // namespace

MsgScroller::MsgScroller(QWidget* parent) : UserControl(parent), m_Seperator(kDefaultSeparator) {
    // Qt no longer erases the widget before a paint, so the drawing has to cover all of it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    UseDrawingSurface();
    SetMouseIcon(OpenHandCursor());
    tmrScroll.SetInterval(kDefaultInterval);
    tmrScroll.SetHandler([this] { tmrScroll_Timer(); });
    // DrawMessages stops recording at the same limit, and clear keeps the capacity, so redraws at
    // timer rate need no new allocation here.
    HotSpots.reserve(kMaxHotSpots);
    DefineMembers();
}

MsgScroller::~MsgScroller() {
    // A client may still hold the font object, whose members capture this control. It is detached
    // first, then the reference taken in DefineMembers is given up.
    m_fontObject->Detach();
    m_fontObject->NonDelegatingRelease();
}

void MsgScroller::DefineMembers() {
    namespace id = MsgScrollerDispid;
    using C = MsgScroller;
    // Built once and shared by all instances, since an entry names member functions and not an
    // object; the loop below binds the entries to this control.
    static const DispMapEntry<C> members[] = {
        DispProperty<&C::get_BorderStyle, &C::put_BorderStyle, VT_I4>(id::BorderStyle, "BorderStyle"),
        DispProperty<&C::get_BackColor, &C::put_BackColor, VT_I4>(id::BackColor, "BackColor"),
        DispProperty<&C::get_ForeColor, &C::put_ForeColor, VT_I4>(id::ForeColor, "ForeColor"),
        DispProperty<&C::get_ScrollInterval, &C::put_ScrollInterval, VT_I2>(id::ScrollInterval, "ScrollInterval"),
        DispProperty<&C::get_ScrollSpeed, &C::put_ScrollSpeed, VT_I2>(id::ScrollSpeed, "ScrollSpeed"),
        DispProperty<&C::get_Enabled, &C::put_Enabled, VT_BOOL>(id::Enabled, "Enabled"),
        DispProperty<&C::get_Seperator, &C::put_Seperator, VT_BSTR>(id::Seperator, "Seperator"),
        DispProperty<&C::get_AutoScroll, &C::put_AutoScroll, VT_BOOL>(id::AutoScroll, "AutoScroll"),
        DispProperty<&C::get_Scroll, &C::put_Scroll, VT_BOOL>(id::Scroll, "Scroll"),
        DispProperty<&C::get_AllowPan, &C::put_AllowPan, VT_BOOL>(id::AllowPan, "AllowPan"),
        DispMethod<&C::Refresh>(id::Refresh, "Refresh"),
        DispMethod<&C::ToggleScroll>(id::ToggleScroll, "ToggleScroll"),
        DispMethod<&C::AddItem, VT_BSTR, VT_BSTR, VT_I4>(id::AddItem, "AddItem", {"Text", "Key", "Index"}, nullptr, 1),
        DispMethod<&C::FindItem, VT_BSTR>(id::FindItem, "FindItem", {"Text"}),
        DispMethod<&C::FindKey, VT_BSTR>(id::FindKey, "FindKey", {"Key"}),
        // The index reaches the control as passed: its type decides how it is read.
        DispMethod<&C::RemoveItem, VT_VARIANT>(id::RemoveItem, "RemoveItem", {"Index"}),
        DispMethod<&C::ListCount>(id::ListCount, "ListCount"),
        DispMethod<&C::Clear>(id::Clear, "Clear"),
        DispIndexedProperty<&C::get_ItemColor, &C::put_ItemColor, VT_I4, VT_VARIANT>(id::ItemColor, "ItemColor",
                                                                                     {"Index"}),
        DispIndexedProperty<&C::get_List, &C::put_List, VT_BSTR, VT_VARIANT>(id::List, "List", {"Index"}),
    };
    DispatchTable& t = Members();
    for (const auto& member : members) t.Add(member, *this);

    // An object assignment: the control takes the given font object's values, and the object
    // it hands out changes the control's font at every put.
    AddFontMembers(
        m_fontMembers, [this] { return get_Font(); }, [this](const StdFont& f) { put_Font(f); });
    m_fontObject = new ControlDispatch(&m_fontMembers);
    // The control's own reference keeps one font object alive for every read of the Font property.
    m_fontObject->NonDelegatingAddRef();
    t.AddProperty(
        id::Font, "Font", 0,
        [this](const DispatchArgs&, VARIANT* r) {
            IDispatch* font = nullptr;
            HRESULT hr = m_fontObject->NonDelegatingQueryInterface(IID_PPV_ARGS(&font));
            // QueryInterface has added a reference for the caller. Without a place to return it,
            // that reference is released again, and hr is returned even when it is a success.
            if (FAILED(hr) || !r) {
                if (font) font->Release();
                return hr;
            }
            // Releases whatever the result held before its fields are overwritten; the new
            // reference then belongs to the caller.
            VariantClear(r);
            r->vt = VT_DISPATCH;
            r->pdispVal = font;
            return S_OK;
        },
        [this](const DispatchArgs&, const VARIANT& v) {
            // punkVal shares its storage with pdispVal, and IDispatch derives from IUnknown, so
            // one read serves both types. A null object is refused as a type mismatch.
            if ((v.vt != VT_DISPATCH && v.vt != VT_UNKNOWN) || !v.punkVal) return DISP_E_TYPEMISMATCH;
            CComPtr<IDispatch> font;
            HRESULT hr = v.punkVal->QueryInterface(IID_PPV_ARGS(&font));
            StdFont value;
            if (SUCCEEDED(hr)) hr = FontFromDispatch(font, &value);
            if (SUCCEEDED(hr)) put_Font(value);
            return hr;
        });
    // The value comes back as the message holds it, of whatever type.
    t.AddProperty(
        id::ItemData, "ItemData", 1,
        [this](const DispatchArgs& a, VARIANT* r) { return get_ItemData(a.ArgOrEmpty(0), r), S_OK; },
        [this](const DispatchArgs& a, const VARIANT& v) { return put_ItemData(a.ArgOrEmpty(0), v), S_OK; });
}

// ---- Properties -------------------------------------------------------------------------

HRESULT MsgScroller::put_BorderStyle(LONG style) {
    HRESULT hr = SetBorderStyle(style);
    if (FAILED(hr)) return hr;
    // The name announced is the one used in the property bag, "Border" and not "BorderStyle";
    // put_AllowPan does the same with "Pan".
    PropertyChanged("Border");
    if (DesignMode()) DrawMessages();
    return S_OK;
}

void MsgScroller::put_BackColor(OLE_COLOR colour) {
    SetBackColor(colour);
    PropertyChanged("BackColor");
}

void MsgScroller::put_ForeColor(OLE_COLOR colour) {
    SetForeColor(colour);
    PropertyChanged("ForeColor");
    if (DesignMode()) DrawMessages();
}

HRESULT MsgScroller::put_ScrollInterval(SHORT milliseconds) {
    HRESULT hr = tmrScroll.SetInterval(milliseconds);
    // A refused interval returns here, so no change is announced.
    if (FAILED(hr)) return hr;
    PropertyChanged("ScrollInterval");
    return S_OK;
}

void MsgScroller::put_Font(const StdFont& font) {
    SetControlFont(font);
    PropertyChanged("Font");
    UpdateScrolling();
    // UpdateScrolling re-measures with the new font but leaves without drawing when the strip
    // scrolls, so design mode draws here.
    if (DesignMode()) DrawMessages();
}

void MsgScroller::put_ScrollSpeed(SHORT speed) {
    // Speeds below 1 are ignored without an error. The value is the number of pixels added to
    // ScrollOffset at each tick.
    if (speed < 1) return;
    m_ScrollSpeed = speed;
    PropertyChanged("ScrollSpeed");
}

void MsgScroller::put_Enabled(bool enabled) {
    // Stored and persisted only: it neither disables input nor changes the drawing.
    m_Enabled = enabled;
    PropertyChanged("Enabled");
}

void MsgScroller::put_Seperator(std::string_view separator) {
    m_Seperator = std::string(separator);
    PropertyChanged("Seperator");
    UpdateScrolling();
    if (DesignMode()) DrawMessages();
}

void MsgScroller::put_AutoScroll(bool autoScroll) {
    m_AutoScroll = autoScroll;
    PropertyChanged("AutoScroll");
    UpdateScrolling();
}

void MsgScroller::put_Scroll(bool scroll) {
    // Scroll makes the strip move whatever its width. It is neither announced as a change nor
    // written to the property bag, unlike AutoScroll.
    m_Scroll = scroll;
    if (DesignMode() && !scroll) tmrScroll.SetEnabled(false);
    UpdateScrolling();
}

void MsgScroller::put_AllowPan(bool allow) {
    m_AllowPan = allow;
    PropertyChanged("Pan");
}

// ---- Methods ----------------------------------------------------------------------------

void MsgScroller::Refresh() {
    UpdateScrolling();
    DrawMessages();
}

void MsgScroller::ToggleScroll() {
    // Only the timer is paused: Scrolling stays true, so the strip keeps its endless layout, and a
    // later UpdateScrolling, from AddItem for instance, starts it again. During a drag nothing
    // happens here, because the mouse-up handler sets the timer from TimerWasRunning.
    if (Scrolling && !Panning) tmrScroll.SetEnabled(!tmrScroll.Enabled());
}

void MsgScroller::AddItem(std::string_view Text, std::string_view Key, LONG Index) {
    if (IsBlank(Text)) return;
    auto message = std::make_shared<cMessageData>();
    message->Text = std::string(Text);
    // -1 means no colour of its own; DrawMessages then uses the control's ForeColor.
    message->Colour = -1;
    // A key of blanks counts as no key; any other key is stored as given.
    std::string_view key = IsBlank(Key) ? std::string_view() : Key;
    // An index below 1 is handed on as 0. If Add fails, the message is dropped and the layout is
    // not renewed.
    if (FAILED(Items.Add(std::move(message), key, Index < 1 ? 0 : Index))) return;
    UpdateScrolling();
}

// Compares whole texts without regard to case, as Unicode rather than bytes, hence the conversion.
// The first match in list order wins; positions start at 1, so 0 means not found.
LONG MsgScroller::FindItem(std::string_view Text) const {
    QString wanted = FromUtf8(Text);
    for (LONG i = 1; i <= Items.Count(); ++i)
        if (FromUtf8(Items.Item(i)->Text).compare(wanted, Qt::CaseInsensitive) == 0) return i;
    return 0;
}

bool MsgScroller::FindKey(std::string_view Key) const { return Items.IndexOfKey(Key) != 0; }

void MsgScroller::RemoveItem(const VARIANT& Index) {
    LONG position = IsValidIndex(Index);
    // An index that names nothing is ignored, with no error for the caller.
    if (position == 0 || FAILED(Items.Remove(position))) return;
    UpdateScrolling();
}

void MsgScroller::Clear() {
    while (Items.Count() > 0) Items.Remove(1);
    // Once after the last removal is enough. With an empty list this stops the timer and wipes the
    // surface, except in design mode or during a drag.
    UpdateScrolling();
}

// Turns a caller's index into a position from 1 to Items.Count(), or 0 when it names nothing; the
// item accessors rely on that 0. Integers are checked against the range and strings are looked up
// as keys. Other types, a double among them, give 0 without conversion. With three items, 3 gives
// 3 and 4 gives 0.
LONG MsgScroller::IsValidIndex(const VARIANT& Index) const {
    VARIANT scratch;
    const VARIANT* v = Dereference(Index, &scratch);
    switch (v->vt) {
        case VT_I2:
            return v->iVal >= 1 && v->iVal <= Items.Count() ? v->iVal : 0;
        case VT_I4:
            return v->lVal >= 1 && v->lVal <= Items.Count() ? v->lVal : 0;
        case VT_BSTR: {
            // A string is always a key, even one that reads as a number.
            std::string key = Utf16ToUtf8(std::u16string_view(v->bstrVal ? v->bstrVal : u"", SysStringLen(v->bstrVal)));
            // SysStringLen is 0 for a null string, so a null BSTR looks up the empty key.
            return Items.IndexOfKey(key);
        }
        default:
            return 0;
    }
}

void MsgScroller::get_ItemData(const VARIANT& Index, VARIANT* value) const {
    // Cleared first, so an index that names nothing yields VT_EMPTY and not the old content.
    VariantClear(value);
    if (LONG position = IsValidIndex(Index)) VariantCopy(value, &Items.Item(position)->ItemData);
}

void MsgScroller::put_ItemData(const VARIANT& Index, const VARIANT& value) {
    if (LONG position = IsValidIndex(Index)) {
        // The value is kept, never a reference to the caller's variable.
        VARIANT scratch;
        VARIANT copy;
        VariantInit(&copy);
        // Copied before the old value is cleared: a failed copy leaves the old data in place, and
        // a value that refers to that data is read while it still exists.
        if (FAILED(VariantCopy(&copy, Dereference(value, &scratch)))) return;
        auto message = Items.Item(position);
        VariantClear(&message->ItemData);
        // The message owns what copy holds from here on, so copy is not cleared.
        message->ItemData = copy;
    }
}

LONG MsgScroller::get_ItemColor(const VARIANT& Index) const {
    LONG position = IsValidIndex(Index);
    // 0 for an index that names nothing; an item without a colour of its own gives -1.
    return position ? Items.Item(position)->Colour : 0;
}

void MsgScroller::put_ItemColor(const VARIANT& Index, LONG colour) {
    LONG position = IsValidIndex(Index);
    if (position == 0) return;
    Items.Item(position)->Colour = colour;
    // A drag stops the timer, so no tick would show the new colour.
    if (Panning) DrawMessages();
}

std::string MsgScroller::get_List(const VARIANT& Index) const {
    LONG position = IsValidIndex(Index);
    return position ? Items.Item(position)->Text : std::string();
}

void MsgScroller::put_List(const VARIANT& Index, std::string_view text) {
    if (LONG position = IsValidIndex(Index)) Items.Item(position)->Text = std::string(text);
    // Re-measured even when the index named nothing.
    UpdateScrolling();
    // During a drag UpdateScrolling only measures, so the changed text is drawn here.
    if (Panning) DrawMessages();
}

// ---- Persistence ------------------------------------------------------------------------

void MsgScroller::UserControl_InitProperties() {
    // The state is reset before UpdateScrolling runs at the end: a Panning left true would make it
    // return before it decides the layout.
    ScrollOffset = 0;
    Scrolling = false;
    Panning = false;
    PanStartX = 0;
    PanStartOffset = 0;
    TimerWasRunning = false;
    BandTop = 0;
    BandBottom = 0;
    HotIndex = -1;
    m_ScrollSpeed = kDefaultSpeed;
    m_Seperator = kDefaultSeparator;
    m_AllowPan = true;
    m_Enabled = false;
    m_AutoScroll = false;
    m_Scroll = false;
    HotSpots.clear();
    // The base setters are used instead of the put_ methods, so loading defaults does not go
    // through their PropertyChanged calls.
    SetBorderStyle(kDefaultBorder);
    SetBackColor(kButtonFace);
    SetForeColor(kButtonText);
    SetControlFont(AmbientFont());
    tmrScroll.SetInterval(kDefaultInterval);
    UpdateScrolling();
}

HRESULT MsgScroller::UserControl_ReadProperties(const PropertyBag& bag) {
    HRESULT result = S_OK;
    // Remembers the first failure and carries on, so one refused value does not keep the remaining
    // properties from being read.
    auto note = [&](HRESULT hr) {
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    };
    note(SetBorderStyle(bag.ReadLong("Border", kDefaultBorder)));
    SetBackColor(static_cast<OLE_COLOR>(bag.ReadLong("BackColor", static_cast<LONG>(kButtonFace))));
    SetForeColor(static_cast<OLE_COLOR>(bag.ReadLong("ForeColor", static_cast<LONG>(kButtonText))));
    note(tmrScroll.SetInterval(bag.ReadLong("ScrollInterval", kDefaultInterval)));
    SetControlFont(bag.ReadFont("Font", AmbientFont()));
    // A stored speed is taken as it is, below 1 included.
    m_ScrollSpeed = static_cast<SHORT>(bag.ReadLong("ScrollSpeed", kDefaultSpeed));
    m_Seperator = bag.ReadString("Seperator", kDefaultSeparator);
    m_Enabled = bag.ReadBool("Enabled", false);
    m_AutoScroll = bag.ReadBool("AutoScroll", false);
    m_AllowPan = bag.ReadBool("Pan", true);
    return result;
}

void MsgScroller::UserControl_WriteProperties(PropertyBag& bag) const {
    // Names and defaults have to agree with UserControl_ReadProperties: a value equal to its
    // default may be left out of the bag, and reading then falls back on the default given there.
    bag.WriteProperty("Border", BorderStyle(), kDefaultBorder);
    bag.WriteProperty("BackColor", static_cast<LONG>(BackColor()), static_cast<LONG>(kButtonFace));
    bag.WriteProperty("ForeColor", static_cast<LONG>(ForeColor()), static_cast<LONG>(kButtonText));
    bag.WriteProperty("ScrollInterval", tmrScroll.Interval(), kDefaultInterval);
    bag.WriteProperty("Font", ControlFont(), AmbientFont());
    bag.WriteProperty("ScrollSpeed", static_cast<LONG>(m_ScrollSpeed), static_cast<LONG>(kDefaultSpeed));
    bag.WriteProperty("Seperator", m_Seperator, kDefaultSeparator);
    bag.WriteProperty("Enabled", m_Enabled, false);
    bag.WriteProperty("AutoScroll", m_AutoScroll, false);
    bag.WriteProperty("Pan", m_AllowPan, true);
}

// ---- Layout and scrolling ---------------------------------------------------------------

OLE_COLOR MsgScroller::TranslateColour(OLE_COLOR colour) {
    // The flag marks the remaining bits as a system colour index. It is looked up at each call, so
    // changed system colours appear at the next drawing.
    if (colour & kSystemColourFlag) return GetSysColor(static_cast<int>(colour & ~kSystemColourFlag));
    return colour;
}

LONG MsgScroller::RoundedWidth(std::string_view text) const {
    LONG width = 0;
    // A width that cannot be rounded to a LONG counts as 0; the drawing loops have their own stop
    // for a strip without width.
    if (FAILED(RoundToLong(TextWidth(text), &width))) return 0;
    return width;
}

// Lays the messages end to end from 0. Right includes the separator that follows, except after the
// last message. Widths 30, 20 and 40 with a separator of 10 give the spans 0 to 40, 40 to 70 and
// 70 to 110, and a TotalWidth of 110. The separator that closes a scrolling cycle is not counted
// here; DrawMessages adds it.
void MsgScroller::MeasureItems() {
    PaddedSeparator = Padded(m_Seperator);
    SeparatorWidth = RoundedWidth(PaddedSeparator);
    TotalWidth = 0;
    // Design mode shows a sample text instead of the items, so the items' spans are left as they
    // are.
    if (DesignMode()) {
        TotalWidth = RoundedWidth(kDesignText);
        return;
    }
    LONG n = Items.Count();
    std::int64_t total = 0;
    for (LONG i = 1; i <= n; ++i) {
        auto message = Items.Item(i);
        LONG w = RoundedWidth(message->Text);
        message->Width = w;
        message->Left = Saturate(total);
        total += w;
        if (i < n) total += SeparatorWidth;
        message->Right = Saturate(total);
    }
    TotalWidth = Saturate(total);
}

void MsgScroller::UpdateScrolling() {
    MeasureItems();
    // During a drag only the measurements are renewed: the timer has to stay off, and the offset
    // follows the pointer until the button is released.
    if (Panning) return;
    // Design mode counts as one item, so the sample is drawn even when the list is empty.
    LONG n = DesignMode() ? 1 : Items.Count();
    if (n == 0) {
        if (tmrScroll.Enabled()) tmrScroll.SetEnabled(false);
        ScrollOffset = 0;
        // Nothing is drawn any more, so nothing can be hit.
        HotSpots.clear();
        Cls();
        return;
    }
    // Scroll takes precedence over AutoScroll. With AutoScroll alone, a strip exactly as wide as
    // the control stands still.
    if (m_Scroll)
        Scrolling = true;
    else if (m_AutoScroll)
        Scrolling = ScaleWidth() < TotalWidth;
    else
        Scrolling = false;
    if (Scrolling) {
        // Nothing is drawn on this path: the next tick does it. A timer already running is left
        // alone.
        if (!tmrScroll.Enabled()) tmrScroll.SetEnabled(true);
        return;
    }
    tmrScroll.SetEnabled(false);
    ScrollOffset = 0;
    DrawMessages();
}

void MsgScroller::tmrScroll_Timer() {
    // The sum may pass the end of the cycle, since DrawMessages wraps it before use: with a cycle
    // of 100 and a speed of 3, 99 becomes 102 and is drawn at 2.
    ScrollOffset = Saturate(static_cast<std::int64_t>(ScrollOffset) + m_ScrollSpeed);
    DrawMessages();
}

// ---- Drawing ----------------------------------------------------------------------------

void MsgScroller::DrawTextCell(QPainter& painter, std::string_view text, LONG left, LONG right, LONG lineHeight,
                               OLE_COLOR colour) {
    LONG height = ScaleHeight();
    LONG top = (height - lineHeight) / 2;
    // Spans the full height but only the measured width, so text that draws wider than measured is
    // cut instead of running into its neighbour. Reversed edges give an empty cell.
    QRect cell(left, 0, std::max<LONG>(0, right - left), height);
    // Without save and restore the clip would still apply to the background that DrawMessages
    // fills after the last cell.
    painter.save();
    painter.setClipRect(cell);
    // Centred on the measured line, as the single-line text call centres it; cut at the rectangle.
    m_cells.Draw(painter, QRect(left, top, cell.width(), lineHeight), FromUtf8(text), ToQColor(colour),
                 ToQColor(TranslateColour(BackColor())));
    painter.restore();
}

void MsgScroller::DrawMessages() {
    QImage& surface = DrawingSurface();
    if (surface.isNull()) return;

    // While scrolling, a separator stands between the last message and the return of the first, so
    // the cycle is one separator longer than TotalWidth.
    std::int64_t cycle = Scrolling ? static_cast<std::int64_t>(TotalWidth) + SeparatorWidth : TotalWidth;
    ScrollOffset = WrapOffset(ScrollOffset, cycle);

    // The old spots belong to the previous offset. Design mode returns before any are recorded, so
    // there HitTest finds nothing.
    HotSpots.clear();
    LONG W = surface.width();
    LONG H = surface.height();
    BandTop = 0;
    BandBottom = H;

    QPainter painter(&surface);
    painter.setFont(ToQFont(ControlFont()));
    QColor back = ToQColor(TranslateColour(BackColor()));
    LONG textHeight = 0;
    // Falling back on the full height makes bandHeight 0, so no bands are filled and the whole
    // height can be hit.
    if (FAILED(RoundToLong(TextHeight("X"), &textHeight))) textHeight = H;
    LONG bandHeight = (H - textHeight) / 2;
    // Fills the rows above and below the text, which no later step in design mode or in a moving
    // strip fills as a band. With H 20 and a text height of 14, the bands are rows 0 to 2 and 17
    // to 19, and hits count from 4 to 16.
    if (bandHeight >= 1) {
        painter.fillRect(QRect(0, 0, W, bandHeight), back);
        LONG bottomTop = textHeight + bandHeight;
        painter.fillRect(QRect(0, bottomTop, W, std::max<LONG>(0, H - bottomTop)), back);
        BandTop = bandHeight + 1;
        BandBottom = bottomTop - 1;
    }

    OLE_COLOR textColour = TranslateColour(ForeColor());
    if (DesignMode()) {
        std::string copy = kDesignText + PaddedSeparator;
        std::int64_t step = static_cast<std::int64_t>(TotalWidth) + SeparatorWidth;
        std::int64_t x = -static_cast<std::int64_t>(ScrollOffset);
        while (x < W) {
            DrawTextCell(painter, copy, Saturate(x), Saturate(x + step), textHeight, textColour);
            // A sample without width would otherwise repeat at the same x for ever.
            if (step <= 0) break;
            x += step;
        }
        Invalidate();
        return;
    }

    LONG n = Items.Count();
    if (n == 0) {
        // Qt allows one active painter on an image, so this one is finished before Cls works on
        // the surface.
        painter.end();
        Cls();
        return;
    }

    // Finds the message at the left edge, the first whose Right lies beyond the offset. With spans
    // 0 to 40, 40 to 70 and 70 to 110, offset 55 picks the second message with start 15, so
    // drawing begins at x = -15. Offset 115 lies in the closing separator, where no message
    // qualifies; drawing then starts with message 1 at x = -115 and walks through the strip until
    // it comes into view.
    LONG first = 1;
    std::int64_t start = ScrollOffset;
    if (n > 1)
        for (LONG i = 1; i <= n; ++i) {
            auto message = Items.Item(i);
            if (message->Right > ScrollOffset) {
                first = i;
                start = static_cast<std::int64_t>(ScrollOffset) - message->Left;
                break;
            }
        }

    std::int64_t x = -start;
    // Where the current round began; compared when the walk comes back to the first message.
    std::int64_t passStart = x;
    LONG i = first;
    while (x < W) {
        auto message = Items.Item(i);
        OLE_COLOR colour =
            message->Colour == -1 ? textColour : TranslateColour(static_cast<OLE_COLOR>(message->Colour));
        std::int64_t right = x + message->Width;
        // A short strip can show one message several times, with a spot for each. Past
        // kMaxHotSpots messages are still drawn but can no longer be hit.
        if (static_cast<LONG>(HotSpots.size()) < kMaxHotSpots) HotSpots.push_back({i, Saturate(x), Saturate(right)});
        DrawTextCell(painter, message->Text, Saturate(x), Saturate(right), textHeight, colour);
        x = right;
        // A standing strip ends after its last message, and the rest of the width is filled with
        // background. A scrolling or dragged strip goes on with a separator and message 1.
        if (!Panning && i == n && !Scrolling) {
            if (x < W) painter.fillRect(QRect(Saturate(x), 0, Saturate(W - x), H), back);
            break;
        }
        DrawTextCell(painter, PaddedSeparator, Saturate(x), Saturate(x + SeparatorWidth), textHeight, textColour);
        x += SeparatorWidth;
        i = i == n ? 1 : i + 1;
        // A strip that measures nothing would never reach the right edge.
        if (i == first) {
            if (x == passStart) break;
            passStart = x;
        }
    }
    Invalidate();
}

// Works on the spots of the latest drawing and returns an item position, or -1 for none. Both
// edges belong to a spot, and the earlier one wins where two touch. With spots 0 to 30 and 40 to
// 60, an X of 35 lies on the separator and gives -1.
LONG MsgScroller::HitTest(float X, float Y) const {
    if (HotSpots.empty() || !(BandTop <= Y && Y <= BandBottom)) return -1;
    for (const HotSpot& spot : HotSpots)
        if (spot.Left <= X && X <= spot.Right) return spot.ItemIndex;
    return -1;
}

MsgScroller::LayoutState MsgScroller::Layout() const {
    // Values are matched by position, so this order has to follow LayoutState.
    return {PaddedSeparator, SeparatorWidth, TotalWidth, ScrollOffset, Scrolling,
            Panning,         BandTop,        BandBottom, HotIndex,     HotSpots};
}

// ---- Surface events ---------------------------------------------------------------------

void MsgScroller::UserControl_Resize() {
    // A new width can change whether AutoScroll lets the strip scroll.
    UpdateScrolling();
    if (DesignMode()) DrawMessages();
}

void MsgScroller::UserControl_Paint() {
    // While the timer runs, its ticks keep the surface current; a paused or standing strip is
    // redrawn here.
    if (!tmrScroll.Enabled()) DrawMessages();
}

void MsgScroller::UserControl_MouseDown(SHORT button, SHORT shift, float x, float y) {
    // A paused strip can be dragged too, since ToggleScroll leaves Scrolling true.
    if (button == vbLeftButton && m_AllowPan && Scrolling) {
        Panning = true;
        PanStartX = x;
        // Read before the timer is stopped, so a strip that was paused is still paused after the
        // drag.
        TimerWasRunning = tmrScroll.Enabled();
        tmrScroll.SetEnabled(false);
        PanStartOffset = ScrollOffset;
        SetMousePointer(vbCustom);
    }
    // The handler is copied before the call, so it survives being replaced from within; the other
    // events do the same.
    if (auto handler = m_events.MouseDown) handler(button, shift, x, y);
}

void MsgScroller::UserControl_MouseMove(SHORT button, SHORT shift, float x, float y) {
    if (Panning) {
        LONG offset;
        // Measured from the start of the drag and not from the last move, so rounding does not add
        // up. From offset 50, moving the pointer from 100 to 130 gives 20, and the strip follows
        // it to the right. If the result cannot be rounded, the offset stays as it was.
        if (SUCCEEDED(RoundToLong(static_cast<double>(PanStartOffset) - (static_cast<double>(x) - PanStartX), &offset)))
            ScrollOffset = offset;
        DrawMessages();
    }
    // Tested after the drawing, so the spots match the moved strip. The result is kept for
    // UserControl_Click, which receives no position.
    HotIndex = HitTest(x, y);
    LONG index = HotIndex;
    // Raised at every move, with -1 when the pointer is over no message.
    if (auto handler = m_events.HotSpotMove) handler(index);
    if (auto handler = m_events.MouseMove) handler(button, shift, x, y);
}

void MsgScroller::UserControl_MouseUp(SHORT button, SHORT shift, float x, float y) {
    if (Panning) {
        // The release of any button ends the drag.
        Panning = false;
        tmrScroll.SetEnabled(TimerWasRunning);
        SetMousePointer(vbDefault);
    }
    HotIndex = HitTest(x, y);
    if (auto handler = m_events.MouseUp) handler(button, shift, x, y);
}

void MsgScroller::UserControl_Click() {
    // This is the item last found by a mouse move or release; HotSpotClick is raised only for a
    // real item, and before Click.
    LONG index = HotIndex;
    if (index >= 0)
        if (auto handler = m_events.HotSpotClick) handler(index);
    if (auto handler = m_events.Click) handler();
}

void MsgScroller::UserControl_DblClick() {
    if (auto handler = m_events.DblClick) handler();
}

// ---- Pointer ----------------------------------------------------------------------------

QCursor OpenHandCursor() {
    QPixmap image(32, 32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Hard edges keep the small image free of half-transparent pixels.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::white);
    QPainterPath hand;
    // Four fingers above the palm, the thumb out to the left.
    hand.addRoundedRect(QRectF(6, 14, 16, 13), 4, 4);
    hand.addRoundedRect(QRectF(7, 4, 3, 12), 1.5, 1.5);
    hand.addRoundedRect(QRectF(11, 2, 3, 14), 1.5, 1.5);
    hand.addRoundedRect(QRectF(15, 3, 3, 13), 1.5, 1.5);
    hand.addRoundedRect(QRectF(19, 6, 3, 11), 1.5, 1.5);
    hand.addRoundedRect(QRectF(1, 15, 7, 3), 1.5, 1.5);
    // The shapes overlap. Winding fill counts the overlaps as inside, where the odd-even rule
    // would leave holes, and simplified then merges everything into one outline without inner
    // lines.
    hand.setFillRule(Qt::WindingFill);
    painter.drawPath(hand.simplified());
    // The pixmap must no longer be painted on when the cursor is made from it.
    painter.end();
    // The hot spot at 8, 8 lies in the leftmost finger, which covers x 7 to 10 and y 4 to 16.
    return QCursor(image, 8, 8);
}
