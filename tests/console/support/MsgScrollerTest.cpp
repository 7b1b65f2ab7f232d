/*
 * Drives the MsgScroller control, a strip of messages that scrolls, pans and reports the message
 * under the pointer. The Ticker fixture holds the control with a measurer whose text widths a test
 * can set, so offsets and hot spots can be worked out by hand; time moves through Ticks and the
 * pointer through Mouse and Click. Tests change the control, then read its state from Layout and
 * its pixels from Surface. Later parts save and load it through a PropertyBag and reach it through
 * IDispatch, where the caller must clear the variants that own something.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <string>
#include <vector>

#include "TickerFixture.h"
#include "platform/toolkit/Errors.h"
#include "platform/toolkit/FontMembers.h"

namespace {

// The default BackColor is the system colour 0x8000000F; the drawing tests expect to find it on
// the surface as this grey.
const QColor kButtonFace(240, 240, 240);

// A variant holding a string; frees it when it goes.
struct Text {
    // The struct owns the string, so pass v by reference or address and keep the struct alive
    // during the call.
    explicit Text(const char* utf8) {
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocStringFromUtf8(utf8);
    }
    ~Text() { VariantClear(&v); }
    VARIANT v{};
};

// The from edges are inside the rectangle and the to edges outside, so neighbouring areas can
// share a number. An empty rectangle counts as true.
bool ColumnsAre(const QImage& image, int fromX, int toX, int fromY, int toY, QColor colour) {
    for (int y = fromY; y < toY; ++y)
        for (int x = fromX; x < toX; ++x)
            if (image.pixelColor(x, y) != colour) return false;
    return true;
}

// Looks for the exact colour: a blended pixel at the edge of a glyph does not count. An empty
// rectangle gives false.
bool AnyPixel(const QImage& image, int fromX, int toX, int fromY, int toY, QColor colour) {
    for (int y = fromY; y < toY; ++y)
        for (int x = fromX; x < toX; ++x)
            if (image.pixelColor(x, y) == colour) return true;
    return false;
}

// One differing pixel is enough, which is how tests see that something was drawn without depending
// on the shapes of a font.
bool AnyPixelOtherThan(const QImage& image, int fromX, int toX, int fromY, int toY, QColor colour) {
    return !ColumnsAre(image, fromX, toX, fromY, toY, colour);
}

// ---- Layout, wrap and drawing -----------------------------------------------------------

TEST(MsgScrollerLayout, TheStripWrapsAfterOneCycleOfMessageAndSeparator) {
    Ticker t;
    t.measurer->widths[QStringLiteral("hundred")] = 100;
    // Widths are looked up by the text that is measured, and the separator is measured with its
    // added blanks.
    t.measurer->widths[QStringLiteral(" | ")] = 8;
    t.control.put_Seperator("|");
    t.control.AddItem("hundred");
    t.control.put_ScrollSpeed(10);
    t.control.put_Scroll(true);
    ASSERT_TRUE(t.control.ScrollTimer().Enabled());
    EXPECT_EQ(t.control.Layout().SeparatorWidth, 8);
    EXPECT_EQ(t.control.Layout().TotalWidth, 100);

    // Ten ticks of 10 bring the offset to 100, still inside the cycle of 100 + 8 = 108. The
    // eleventh gives 110, and 110 - 108 leaves 2.
    t.Ticks(10);
    EXPECT_EQ(t.control.Layout().ScrollOffset, 100);
    t.Ticks(1);
    EXPECT_EQ(t.control.Layout().ScrollOffset, 2) << "110 in a cycle of 108";
    std::vector<HotSpot> spots = t.control.Layout().HotSpots;
    // Copies are laid until the surface is full: they start at -2, 106 and 214, and the next would
    // start at 322, beyond the width of 300.
    ASSERT_EQ(spots.size(), 3u);
    EXPECT_EQ(spots[0].Left, -2);
    EXPECT_EQ(spots[0].Right, 98);
    EXPECT_EQ(spots[1].Left, 106) << "the message comes back 8 pixels after its end";
    EXPECT_EQ(spots[2].Left, 214);

    // An offset equal to the cycle stays; one more is 1.
    t.control.put_ScrollSpeed(106);
    t.Ticks(1);
    // 2 + 106 is exactly 108 and is kept, as wrapping needs more than a full cycle; the next tick
    // makes 109, which wraps to 1.
    EXPECT_EQ(t.control.Layout().ScrollOffset, 108);
    t.control.put_ScrollSpeed(1);
    t.Ticks(1);
    EXPECT_EQ(t.control.Layout().ScrollOffset, 1);
}

TEST(MsgScrollerLayout, AStillStripStartsAtTheLeftAndFillsTheRest) {
    Ticker t;
    t.measurer->widths[QStringLiteral("hundred")] = 100;
    t.control.AddItem("hundred");
    EXPECT_FALSE(t.control.Layout().Scrolling);
    EXPECT_FALSE(t.control.ScrollTimer().Enabled());
    const QImage& s = t.control.Surface();
    EXPECT_TRUE(ColumnsAre(s, 100, 300, 0, 16, kButtonFace)) << "x = 100 to 300 is the background";
    EXPECT_TRUE(AnyPixelOtherThan(s, 0, 100, 0, 16, kButtonFace)) << "the text is drawn from x = 0";
    // HitTest gives the position of the message, counted from 1, or -1 where there is none.
    EXPECT_EQ(t.control.HitTest(50, 8), 1);
    EXPECT_EQ(t.control.HitTest(100, 8), 1) << "edges are inclusive";
    EXPECT_EQ(t.control.HitTest(150, 8), -1);

    std::vector<std::string> events;
    MsgScrollerEvents handlers;
    handlers.HotSpotClick = [&](LONG i) { events.push_back("HotSpotClick " + std::to_string(i)); };
    handlers.Click = [&] { events.push_back("Click"); };
    t.control.SetEvents(handlers);
    // A click on a message raises HotSpotClick first and then Click; a click beside it raises
    // Click alone.
    t.Click(50, 8);
    t.Click(150, 8);
    EXPECT_EQ(events, (std::vector<std::string>{"HotSpotClick 1", "Click", "Click"}));
}

TEST(MsgScrollerLayout, AutoScrollStartsOnlyWhenTheStripIsWiderThanTheSurface) {
    struct Row {
        float width;
        bool scrolls;
    };
    // The surface is 300 wide. A message of exactly 300 still fits, so scrolling begins at 301.
    const Row rows[] = {{299, false}, {300, false}, {301, true}};
    for (const Row& row : rows) {
        Ticker t;
        t.measurer->widths[QStringLiteral("m")] = row.width;
        // Set while the list is empty; it is the later AddItem that measures the strip and decides
        // whether to scroll.
        t.control.put_AutoScroll(true);
        t.control.AddItem("m");
        EXPECT_EQ(t.control.Layout().Scrolling, row.scrolls) << "width " << row.width;
        EXPECT_EQ(t.control.ScrollTimer().Enabled(), row.scrolls) << "width " << row.width;
    }
}

TEST(MsgScrollerLayout, TheSeparatorIsPaddedWithBlanks) {
    struct Row {
        const char* separator;
        const char* padded;
    };
    // A separator with visible text gets one blank on either side, one made of blanks stays as it
    // is, and an empty one becomes a single blank, so neighbouring messages do not touch.
    const Row rows[] = {
        {"", " "}, {"   ", "   "}, {"\u00B7", " \u00B7 "}, {"\u00B7 Spinvale \u00B7", " \u00B7 Spinvale \u00B7 "}};
    for (const Row& row : rows) {
        Ticker t;
        t.control.put_Seperator(row.separator);
        EXPECT_EQ(t.control.Layout().PaddedSeparator, row.padded) << "separator \"" << row.separator << "\"";
    }
}

TEST(MsgScrollerLayout, BandsAboveAndBelowTheTextLimitWhereThePointerHits) {
    struct Row {
        int height;
        LONG bandTop;
        LONG bandBottom;
    };
    // Heights 13 and 14 leave no room for bands, so the whole height hits. From 15 on there is a
    // band on both sides, and the bottom edge is the height less the top edge: at 17, 17 - 3 = 14.
    const Row rows[] = {{13, 0, 13}, {14, 0, 14}, {15, 2, 13}, {17, 3, 14}, {19, 4, 15}};
    for (const Row& row : rows) {
        Ticker t(300, row.height);
        // The low byte is red, so 0x00336699 is red 0x99, green 0x66 and blue 0x33, the order used
        // in the QColor below.
        t.control.put_BackColor(0x00336699);
        // A glyph in the middle of the line, clear of the bands whatever the font.
        t.control.AddItem("-");
        MsgScroller::LayoutState l = t.control.Layout();
        EXPECT_EQ(l.BandTop, row.bandTop) << "height " << row.height;
        EXPECT_EQ(l.BandBottom, row.bandBottom) << "height " << row.height;
        EXPECT_EQ(t.control.HitTest(5, static_cast<float>(row.bandTop)), 1) << "height " << row.height;
        EXPECT_EQ(t.control.HitTest(5, static_cast<float>(row.bandBottom)), 1) << "height " << row.height;
        if (row.bandTop > 0) {
            // Both edges belong to the text area, so the first miss is one pixel outside either of
            // them.
            EXPECT_EQ(t.control.HitTest(5, static_cast<float>(row.bandTop - 1)), -1) << "height " << row.height;
            EXPECT_EQ(t.control.HitTest(5, static_cast<float>(row.bandBottom + 1)), -1) << "height " << row.height;
            // At height 17 the top edge is 3, so band is 2: rows 0 and 1 and rows 15 and 16 must
            // show plain background.
            int band = row.bandTop - 1;
            const QImage& s = t.control.Surface();
            EXPECT_TRUE(ColumnsAre(s, 0, 300, 0, band, QColor(0x99, 0x66, 0x33))) << "height " << row.height;
            EXPECT_TRUE(ColumnsAre(s, 0, 300, row.height - band, row.height, QColor(0x99, 0x66, 0x33)))
                << "height " << row.height;
        }
    }
}

TEST(MsgScrollerLayout, RemovingTheLastMessageStopsAndClearsEverything) {
    Ticker t;
    t.control.put_BackColor(0x000000FF);
    t.control.AddItem("first");
    t.control.put_Scroll(true);
    t.Ticks(3);
    ASSERT_EQ(t.control.HitTest(5, 8), 1);
    // Positions count from 1, so this takes out the one message there is.
    t.control.RemoveItem(VI2(1));
    EXPECT_FALSE(t.control.ScrollTimer().Enabled());
    EXPECT_EQ(t.control.Layout().ScrollOffset, 0);
    EXPECT_TRUE(t.control.Layout().Scrolling) << "Scrolling keeps its value";
    EXPECT_TRUE(ColumnsAre(t.control.Surface(), 0, 300, 0, 16, QColor(255, 0, 0)));
    // The point at x = 5 hit the message before the removal; -1 now shows that the hot spots went
    // with it, not just the pixels.
    for (float x : {0.0f, 5.0f, 50.0f, 299.0f}) EXPECT_EQ(t.control.HitTest(x, 8), -1) << "x " << x;
}

TEST(MsgScrollerLayout, ToggleScrollStopsAndLayoutChangesRestart) {
    Ticker t;
    t.control.AddItem("first");
    t.control.put_Scroll(true);
    ASSERT_TRUE(t.control.ScrollTimer().Enabled());
    // Toggling pauses the timer while the strip remains a scrolling one, which is why the changes
    // in the table below can start it again.
    t.control.ToggleScroll();
    EXPECT_FALSE(t.control.ScrollTimer().Enabled());
    t.control.ToggleScroll();
    EXPECT_TRUE(t.control.ScrollTimer().Enabled());

    struct Row {
        const char* change;
        std::function<void(Ticker&)> apply;
    };
    const Row rows[] = {
        {"AddItem", [](Ticker& k) { k.control.AddItem("second"); }},
        {"Seperator", [](Ticker& k) { k.control.put_Seperator("*"); }},
        {"resize", [](Ticker& k) { k.control.SetSize(250, 16); }},
        {"Refresh", [](Ticker& k) { k.control.Refresh(); }},
    };
    for (const Row& row : rows) {
        // Pauses the timer that the previous row has restarted, so each row must find it running
        // and leave it running.
        t.control.ToggleScroll();
        ASSERT_FALSE(t.control.ScrollTimer().Enabled()) << row.change;
        row.apply(t);
        EXPECT_TRUE(t.control.ScrollTimer().Enabled()) << row.change;
    }
    // A still strip does not toggle.
    t.control.put_Scroll(false);
    // With Scroll off there is no timer to pause or resume, so the call has no effect.
    t.control.ToggleScroll();
    EXPECT_FALSE(t.control.ScrollTimer().Enabled());
}

TEST(MsgScrollerLayout, TextThatMeasuresNothingCannotHangTheStrip) {
    Ticker t;
    // Messages and separator all measure 0, so a cycle is 0 wide. Wrapping by subtracting the
    // cycle, or laying copies until the surface is full, would then go on without end unless a
    // zero width is caught.
    t.measurer->perCharacter = 0;
    t.control.AddItem("a");
    t.control.AddItem("b");
    t.control.put_Scroll(true);
    t.Ticks(5);
    EXPECT_EQ(t.control.Layout().ScrollOffset, 0);
    // At most one hot spot for each of the two messages, however much of the surface is left over.
    EXPECT_LE(t.control.Layout().HotSpots.size(), 2u);
    // Empty texts through List, the separator measuring nothing as well.
    t.measurer->perCharacter = 1;
    t.measurer->widths[QStringLiteral(" ")] = 0;
    t.control.put_Seperator("");
    // AddItem turns blank texts away, but a write through List accepts them, so this is how an
    // empty message gets into the strip.
    t.control.put_List(VI4(1), "");
    t.control.put_List(VI4(2), "");
    t.Ticks(5);
    t.control.put_Scroll(false);
    EXPECT_EQ(t.control.Layout().ScrollOffset, 0);
}

TEST(MsgScrollerLayout, APaintRecordsAtMost1024HotSpots) {
    Ticker t(3000, 16);
    t.measurer->perCharacter = 1;
    t.measurer->widths[QStringLiteral(" ")] = 1;
    t.control.put_Seperator("");
    // Each message is 1 wide and is followed by a blank of 1, so about 1500 would fit into 3000
    // pixels, well above the limit.
    for (int i = 0; i < 10; ++i) t.control.AddItem("m");
    t.control.put_Scroll(true);
    t.Ticks(1);
    EXPECT_EQ(t.control.Layout().HotSpots.size(), static_cast<std::size_t>(MsgScroller::kMaxHotSpots));
}

TEST(MsgScrollerLayout, AnItemColourIsAPlainColourWithRedInTheLowByte) {
    Ticker t(300, 30);
    // AnyPixel wants the exact colour, so the strokes must be thick enough to contain pixels that
    // are not blended with the background.
    t.control.put_Font(StdFont{"DejaVu Sans", 16, 700});
    t.control.AddItem("HHHH");
    // Were the bytes read the other way round, 0xFF would be drawn blue, which is why blue is
    // looked for below.
    t.control.put_ItemColor(VI2(1), 0xFF);
    EXPECT_EQ(t.control.get_ItemColor(VI2(1)), 255);
    t.control.Refresh();
    const QImage& s = t.control.Surface();
    EXPECT_TRUE(AnyPixel(s, 0, 40, 0, 30, QColor(255, 0, 0)));
    EXPECT_FALSE(AnyPixel(s, 0, 300, 0, 30, QColor(0, 0, 255)));
    EXPECT_FALSE(AnyPixel(s, 0, 300, 0, 30, QColor(0, 0, 0))) << "not the ForeColor";
}

TEST(MsgScrollerLayout, DesignModeShowsTheControlsNameRepeated) {
    auto draw = [](bool withItems) {
        // The last argument puts the control in design mode. The surface is copied before the
        // function returns, because the Ticker ends with it.
        Ticker t(484, 16, false);
        t.control.put_Seperator("|");
        if (withItems) t.control.AddItem("anything at all");
        t.control.put_Scroll(false);
        t.control.Refresh();
        return std::make_pair(t.control.Surface().copy(), t.control.Layout());
    };
    auto [plain, layout] = draw(false);
    auto [withItems, layout2] = draw(true);
    // With 10 pixels for a character, the 16 characters of the name make 160 and the padded
    // separator " | " makes 30, so copies start at 0, 190 and 380.
    EXPECT_EQ(layout.TotalWidth, 160) << "the width of \"Message Scroller\"";
    EXPECT_TRUE(layout.HotSpots.empty());
    EXPECT_TRUE(layout2.HotSpots.empty());
    EXPECT_EQ(plain, withItems) << "the list is not shown in design mode";
    // Copies start every 160 + 30 pixels; each begins with its text after the blank that ends
    // the one before.
    for (int x : {0, 190, 380}) {
        EXPECT_TRUE(AnyPixelOtherThan(plain, x, x + 8, 0, 16, kButtonFace)) << "copy at " << x;
        if (x > 0) {
            // The separator ends in a blank, so the two pixels before each later copy must be
            // background.
            EXPECT_TRUE(ColumnsAre(plain, x - 2, x, 0, 16, kButtonFace)) << "blank before " << x;
        }
    }
}

TEST(MsgScrollerLayout, AStillStripOnScreenIsPaintedOnlyWhenItChanges) {
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++paints;
            // Returning false lets the paint go on to the control; the filter just counts.
            return false;
        }
    } counter;
    // The counter is declared before the Ticker and so outlives the control it watches.
    Ticker t;
    t.control.AddItem("still");
    t.control.installEventFilter(&counter);
    t.control.show();
    // Handling events several times lets the first paints finish. A paint that asked for another
    // would keep the count rising in the second loop.
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    ASSERT_GE(counter.paints, 1);
    int settled = counter.paints;
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, settled) << "a paint must not ask for the next one";
    t.control.AddItem("more");
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    EXPECT_GT(counter.paints, settled);
}

// ---- Panning ----------------------------------------------------------------------------

TEST(MsgScrollerPanning, DraggingMovesTheStripWithThePointer) {
    Ticker t;
    t.measurer->widths[QStringLiteral("hundred")] = 100;
    t.measurer->widths[QStringLiteral(" | ")] = 8;
    t.control.put_Seperator("|");
    t.control.AddItem("hundred");
    t.control.put_ScrollSpeed(10);
    t.control.put_Scroll(true);
    t.Ticks(1);
    ASSERT_EQ(t.control.Layout().ScrollOffset, 10);

    // The pan starts with the pointer at 100 and the offset at 10, and the strip follows the
    // pointer, so moving right lowers the offset: at 105 it is 10 - 5 = 5.
    t.Mouse(QEvent::MouseButtonPress, 100, 8);
    EXPECT_TRUE(t.control.Layout().Panning);
    EXPECT_FALSE(t.control.ScrollTimer().Enabled());
    EXPECT_EQ(t.control.MousePointer(), vbCustom);
    t.Mouse(QEvent::MouseMove, 105, 8);
    EXPECT_EQ(t.control.Layout().ScrollOffset, 5);
    t.Mouse(QEvent::MouseMove, 130, 8);
    // 10 - 30 = -20 is below zero, so one cycle is added: -20 + 108 = 88.
    EXPECT_EQ(t.control.Layout().ScrollOffset, 88) << "30 to the right: -20 wrapped into the cycle of 108";
    t.Mouse(QEvent::MouseButtonRelease, 130, 8);
    EXPECT_FALSE(t.control.Layout().Panning);
    // The press stops the timer so that scrolling does not work against the drag; the release
    // brings back the state the timer had before.
    EXPECT_TRUE(t.control.ScrollTimer().Enabled()) << "the timer ran before the drag";
    EXPECT_EQ(t.control.MousePointer(), vbDefault);
    EXPECT_EQ(t.control.Layout().ScrollOffset, 88);

    // A strip stopped before the drag stays stopped.
    t.control.ToggleScroll();
    // The timer is already paused here, so a release that started it regardless would fail the
    // check.
    t.Mouse(QEvent::MouseButtonPress, 100, 8);
    t.Mouse(QEvent::MouseButtonRelease, 100, 8);
    EXPECT_FALSE(t.control.ScrollTimer().Enabled());
}

TEST(MsgScrollerPanning, OnlyTheLeftButtonOnAScrollingStripThatAllowsItPans) {
    struct Row {
        const char* name;
        Qt::MouseButton button;
        bool allowPan;
        bool scroll;
    };
    // Each row breaks one condition and meets the others, so a row that pans points at the
    // condition that was not checked.
    const Row rows[] = {
        {"right button", Qt::RightButton, true, true},
        {"middle button", Qt::MiddleButton, true, true},
        {"AllowPan False", Qt::LeftButton, false, true},
        {"still strip", Qt::LeftButton, true, false},
    };
    for (const Row& row : rows) {
        Ticker t;
        t.control.AddItem("message");
        t.control.put_AllowPan(row.allowPan);
        t.control.put_Scroll(row.scroll);
        t.Mouse(QEvent::MouseButtonPress, 50, 8, row.button);
        EXPECT_FALSE(t.control.Layout().Panning) << row.name;
        // A press that starts no pan must not touch the timer either: it runs exactly when the
        // strip scrolls.
        EXPECT_EQ(t.control.ScrollTimer().Enabled(), row.scroll) << row.name;
    }
}

TEST(MsgScrollerPanning, MovesReportTheHotSpotAndHandlersMayChangeTheList) {
    Ticker t;
    t.measurer->widths[QStringLiteral("hundred")] = 100;
    t.control.AddItem("hundred");
    std::vector<std::string> events;
    MsgScrollerEvents handlers;
    // The handler empties the list while the control is still handling the mouse event, so the
    // control must not rely on the message it has just reported once the handler returns.
    handlers.HotSpotMove = [&](LONG i) {
        events.push_back("HotSpotMove " + std::to_string(i));
        // A host that reacts by emptying the strip.
        t.control.Clear();
    };
    handlers.MouseMove = [&](SHORT b, SHORT s, float x, float y) {
        events.push_back("MouseMove " + std::to_string(b) + " " + std::to_string(s) + " " +
                         std::to_string(static_cast<int>(x)) + " " + std::to_string(static_cast<int>(y)));
    };
    handlers.HotSpotClick = [&](LONG i) { events.push_back("HotSpotClick " + std::to_string(i)); };
    handlers.Click = [&] { events.push_back("Click"); };
    t.control.SetEvents(handlers);
    t.Mouse(QEvent::MouseMove, 40, 8);
    t.Mouse(QEvent::MouseMove, 40, 8);
    t.Click(40, 8);
    // The first move finds message 1, whose handler clears the strip, and MouseMove still follows.
    // The second move finds nothing and reports -1, and the click has no message left for
    // HotSpotClick.
    EXPECT_EQ(events, (std::vector<std::string>{"HotSpotMove 1", "MouseMove 0 0 40 8", "HotSpotMove -1",
                                                "MouseMove 0 0 40 8", "Click"}));
}

// ---- The message list -------------------------------------------------------------------

TEST(MsgScrollerList, AddItemFollowsTheListRules) {
    struct Row {
        const char* name;
        std::function<void(MsgScroller&)> act;
        std::vector<std::string> texts;
    };
    // AddItem takes a text, then an optional key and position. A position from 1 to the count
    // inserts in front of that message, one below 1 appends and one above the count is refused.
    // Refusals raise no error, so the rows can compare nothing but the list that results.
    const Row rows[] = {
        {"blank text adds nothing", [](MsgScroller& c) { c.AddItem("   "); }, {}},
        {"blanks around a letter are kept", [](MsgScroller& c) { c.AddItem(" x "); }, {" x "}},
        {"a used key fails quietly",
         [](MsgScroller& c) {
             c.AddItem("x", "k");
             // Keys are compared without case, so K is already taken by k and the second message
             // is not added.
             c.AddItem("y", "K");
         },
         {"x"}},
        {"a blank key is no key",
         [](MsgScroller& c) {
             c.AddItem("x", "  ");
             // If blanks counted as a key, this second use of the same one would be refused.
             c.AddItem("y", "  ");
         },
         {"x", "y"}},
        {"index 1 on an empty list fails", [](MsgScroller& c) { c.AddItem("x", "", 1); }, {}},
        {"index 1 inserts first",
         [](MsgScroller& c) {
             c.AddItem("a");
             c.AddItem("b");
             c.AddItem("x", "", 1);
         },
         {"x", "a", "b"}},
        {"index count + 1 fails",
         [](MsgScroller& c) {
             c.AddItem("a");
             // The list holds one message, so 2 is one past the end. Appending is done by leaving
             // the position out, not by giving the count + 1.
             c.AddItem("x", "", 2);
         },
         {"a"}},
        {"index below 1 appends",
         [](MsgScroller& c) {
             c.AddItem("a");
             c.AddItem("x", "", -5);
         },
         {"a", "x"}},
    };
    for (const Row& row : rows) {
        Ticker t;
        row.act(t.control);
        std::vector<std::string> texts;
        for (LONG i = 1; i <= t.control.ListCount(); ++i) texts.push_back(t.control.get_List(VI4(i)));
        EXPECT_EQ(texts, row.texts) << row.name;
    }
}

TEST(MsgScrollerList, AFailedAddChangesNoLayout) {
    Ticker t;
    t.control.AddItem("x", "k");
    t.control.put_Scroll(true);
    // The paused timer serves as a detector: a layout pass on a scrolling strip would switch it on
    // again, so it must still be off after both failed adds.
    t.control.ToggleScroll();
    t.control.AddItem("y", "k");
    EXPECT_FALSE(t.control.ScrollTimer().Enabled()) << "no UpdateScrolling after a failed add";
    t.control.AddItem("y", "", 5);
    EXPECT_FALSE(t.control.ScrollTimer().Enabled());
}

TEST(MsgScrollerList, IndexesAreSmallIntegersOrKeysAndNothingElse) {
    Ticker t;
    t.control.AddItem("one", "1");
    t.control.AddItem("two", "k");
    Text key("K");
    Text numberKey("1");
    Text missing("zzz");
    VARIANT real{};
    real.vt = VT_R8;
    // A whole number, yet a floating type is refused as an index instead of being converted.
    real.dblVal = 1.0;
    VARIANT single{};
    single.vt = VT_R4;
    single.fltVal = 1.0f;
    VARIANT boolean{};
    boolean.vt = VT_BOOL;
    boolean.boolVal = VARIANT_TRUE;
    VARIANT byte{};
    byte.vt = VT_UI1;
    byte.bVal = 1;
    VARIANT empty{};
    SHORT two = 2;
    VARIANT byRef{};
    byRef.vt = VT_BYREF | VT_I2;
    // Points at the local variable, which has to live as long as the variant is used; the control
    // must follow the pointer to reach the 2.
    byRef.byref = &two;
    struct Row {
        const char* name;
        // Null for the two plain integer rows, whose variants are built after the table; the loop
        // picks one by the row's name.
        const VARIANT* index;
        const char* text;
    };
    const Row rows[] = {
        {"16-bit 1", nullptr, "one"},
        {"32-bit 2", nullptr, "two"},
        {"key K", &key.v, "two"},
        {"key \"1\" is a key", &numberKey.v, "one"},
        {"missing key", &missing.v, ""},
        {"double 1.0", &real, ""},
        {"single 1.0", &single, ""},
        {"Boolean", &boolean, ""},
        {"byte 1", &byte, ""},
        {"empty", &empty, ""},
        {"16-bit 2 by reference", &byRef, "two"},
    };
    VARIANT i2 = VI2(1);
    VARIANT i4 = VI4(2);
    for (const Row& row : rows) {
        const VARIANT& index = row.index ? *row.index : (std::string(row.name) == "16-bit 1" ? i2 : i4);
        EXPECT_EQ(t.control.get_List(index), row.text) << row.name;
    }
    // Two messages are in the list, so 0, 3 and -1 lie just outside it or below it and read as
    // empty text.
    for (LONG bad : {0, 3, -1}) EXPECT_EQ(t.control.get_List(VI4(bad)), "") << "position " << bad;

    // A refused index changes nothing.
    t.control.RemoveItem(real);
    EXPECT_EQ(t.control.ListCount(), 2);
    t.control.put_ItemColor(real, 0xFF);
    // -1 means that the message has no colour of its own and uses the fore colour, so it differs
    // from the 0 of a refused index.
    EXPECT_EQ(t.control.get_ItemColor(VI2(1)), -1);
    EXPECT_EQ(t.control.get_ItemColor(real), 0) << "a refused index reads 0";
    // The string K finds the message stored under k, which is "two", and "one" moves nowhere.
    t.control.RemoveItem(key.v);
    EXPECT_EQ(t.control.ListCount(), 1);
    EXPECT_EQ(t.control.get_List(VI2(1)), "one");
}

TEST(MsgScrollerList, RemovingFromAnEmptyListRaisesNothing) {
    Ticker t;
    int raised = 0;
    MsgScrollerEvents handlers;
    handlers.HotSpotMove = [&](LONG) { ++raised; };
    handlers.Click = [&] { ++raised; };
    t.control.SetEvents(handlers);
    // A list that is already empty is no error: the count stays at 0 and neither handler is
    // called.
    t.control.RemoveItem(VI2(1));
    EXPECT_EQ(t.control.ListCount(), 0);
    EXPECT_EQ(raised, 0);
}

TEST(MsgScrollerList, FindItemIgnoresCaseAndFindKeyWantsAKey) {
    Ticker t;
    t.control.AddItem("x");
    t.control.AddItem("ABC");
    t.control.AddItem("abc", "key");
    // The first match from the top wins: "ABC" at 2 is found before "abc" at 3, although the
    // latter has the same case. 0 means not found.
    EXPECT_EQ(t.control.FindItem("abc"), 2);
    EXPECT_EQ(t.control.FindItem("Abc"), 2);
    EXPECT_EQ(t.control.FindItem("none"), 0);
    EXPECT_TRUE(t.control.FindKey("KEY"));
    // The first two messages have no key, but an empty key must not find them.
    EXPECT_FALSE(t.control.FindKey(""));
    EXPECT_FALSE(t.control.FindKey("other"));
    t.control.Clear();
    EXPECT_EQ(t.control.FindItem("abc"), 0);
    EXPECT_EQ(t.control.ListCount(), 0);
}

TEST(MsgScrollerList, IndexedPropertiesReadAndWriteTheirMessage) {
    Ticker t;
    t.control.AddItem("first", "k");
    Text key("k");
    VARIANT data = VI4(42);
    // Written by key and read back by position, so both ways must lead to the same message.
    t.control.put_ItemData(key.v, data);
    VARIANT read{};
    t.control.get_ItemData(VI2(1), &read);
    EXPECT_EQ(read.vt, VT_I4);
    EXPECT_EQ(read.lVal, 42);
    t.control.get_ItemData(VI2(2), &read);
    // The variant still held 42 from the read before; a refused position has to overwrite it with
    // an empty value.
    EXPECT_EQ(read.vt, VT_EMPTY);

    // A text written through List is re-measured, "" included.
    LONG before = t.control.Layout().TotalWidth;
    t.control.put_List(key.v, "");
    EXPECT_EQ(t.control.get_List(key.v), "");
    EXPECT_LT(t.control.Layout().TotalWidth, before);
    // The single message now measures 0, and the total does not include the separator.
    EXPECT_EQ(t.control.Layout().TotalWidth, 0);
    // Even a write to nothing re-measures.
    t.measurer->measured.clear();
    t.control.put_List(VI2(7), "ignored");
    EXPECT_FALSE(t.measurer->measured.empty());
}

// ---- Properties and persistence ---------------------------------------------------------

TEST(MsgScrollerProperties, SettersTellTheHostUnderTheirStoredNames) {
    Ticker t;
    std::vector<std::string> changed;
    // The name arrives as a view, so it is copied into a string before the handler returns.
    t.control.SetPropertyChangedHandler([&](std::string_view n) { changed.emplace_back(n); });
    t.control.put_BorderStyle(1);
    t.control.put_BackColor(0x123456);
    t.control.put_ForeColor(0x654321);
    t.control.put_ScrollInterval(50);
    t.control.put_Font(StdFont{"DejaVu Sans", 10, 400});
    t.control.put_ScrollSpeed(0);
    t.control.put_ScrollSpeed(5);
    t.control.put_Enabled(true);
    t.control.put_Seperator("*");
    t.control.put_AutoScroll(true);
    t.control.put_Scroll(true);
    t.control.put_AllowPan(false);
    // Twelve setters ran and ten names arrive: speed 0 is ignored and Scroll is not reported.
    // BorderStyle and AllowPan go by the names Border and Pan, the same ones used in the property
    // bag.
    EXPECT_EQ(changed, (std::vector<std::string>{"Border", "BackColor", "ForeColor", "ScrollInterval", "Font",
                                                 "ScrollSpeed", "Enabled", "Seperator", "AutoScroll", "Pan"}));
    EXPECT_EQ(t.control.get_ScrollSpeed(), 5) << "0 is ignored";
    EXPECT_EQ(t.control.get_ScrollInterval(), 50);
    EXPECT_EQ(t.control.ScrollTimer().Interval(), 50);
    // Refused values come back as an error code, with no exception and no report to the host, and
    // the stored value stays.
    EXPECT_EQ(t.control.put_BorderStyle(2), CTL_E_INVALIDPROPERTYVALUE);
    EXPECT_EQ(t.control.put_ScrollInterval(-1), CTL_E_INVALIDPROPERTYVALUE);
    EXPECT_EQ(t.control.get_ScrollInterval(), 50);
    EXPECT_EQ(changed.size(), 10u) << "a refused value is no change";
}

TEST(MsgScrollerProperties, EnabledChangesNeitherInputNorDrawing) {
    Ticker t;
    t.control.AddItem("message");
    QImage before = t.control.Surface().copy();
    t.control.put_Enabled(false);
    t.control.Refresh();
    EXPECT_EQ(t.control.Surface(), before);
    // The control's Enabled property is a stored value of its own and does not switch the Qt
    // widget off, so the click below still arrives.
    EXPECT_TRUE(t.control.isEnabled());
    int clicks = 0;
    MsgScrollerEvents handlers;
    handlers.HotSpotClick = [&](LONG) { ++clicks; };
    t.control.SetEvents(handlers);
    t.Click(10, 8);
    EXPECT_EQ(clicks, 1);
}

TEST(MsgScrollerPersistence, AFreshInstanceWritesNothing) {
    MsgScroller c;
    c.ScrollTimer().UseManualTicks();
    c.InitNew();
    c.SetSize(484, 16);
    PropertyBag bag;
    c.Save(bag);
    // Save leaves out whatever equals its default, so a new control writes nothing. The first key
    // is read just when the check fails, and then there is one.
    EXPECT_TRUE(bag.Empty()) << bag.Keys().front();

    c.put_ScrollSpeed(5);
    c.put_AllowPan(false);
    c.put_Scroll(true);
    PropertyBag changed;
    c.Save(changed);
    EXPECT_EQ(changed.Keys(), (std::vector<std::string>{"ScrollSpeed", "Pan"})) << "Scroll is not persisted";
}

TEST(MsgScrollerPersistence, TheConsolesStoredTickerLoads) {
    PropertyBag bag;
    bag.WriteProperty("Border", LONG{0});
    bag.WriteProperty("Font", StdFont{"BankGothic", 9.75, 400});
    // Stored names are found without regard to case, as with "PAN" below.
    bag.WriteProperty("scrollspeed", LONG{1});
    bag.WriteProperty("Seperator", std::string("\u00B7 Spinvale \u00B7"));
    bag.WriteProperty("PAN", false);
    auto measurer = std::make_shared<FakeMeasurer>();
    MsgScroller c;
    c.SetTextMeasurer(measurer);
    c.ScrollTimer().UseManualTicks();
    // Properties missing from the bag take their defaults, which the reads below check beside the
    // stored values: colours, interval, Enabled and AutoScroll were not written.
    EXPECT_EQ(c.Load(bag), S_OK);
    EXPECT_EQ(c.get_BorderStyle(), 0);
    EXPECT_EQ(c.get_BackColor(), 0x8000000Fu);
    EXPECT_EQ(c.get_ForeColor(), 0x80000012u);
    EXPECT_EQ(c.get_ScrollInterval(), 120);
    EXPECT_EQ(c.get_Font(), (StdFont{"BankGothic", 9.75, 400}));
    EXPECT_EQ(c.get_ScrollSpeed(), 1);
    EXPECT_EQ(c.get_Seperator(), "\u00B7 Spinvale \u00B7");
    EXPECT_FALSE(c.get_Enabled());
    EXPECT_FALSE(c.get_AutoScroll());
    EXPECT_FALSE(c.get_AllowPan());
    EXPECT_EQ(c.Layout().PaddedSeparator, "") << "loading does not lay out; the first resize does";
    // This first resize runs the layout, so the padded separator appears now.
    c.SetSize(484, 16);
    EXPECT_EQ(c.Layout().PaddedSeparator, " \u00B7 Spinvale \u00B7 ");

    // A stored speed is taken without the setter's lower limit.
    PropertyBag slow;
    slow.WriteProperty("ScrollSpeed", LONG{0});
    MsgScroller d;
    d.Load(slow);
    EXPECT_EQ(d.get_ScrollSpeed(), 0);
    PropertyBag broken;
    broken.WriteProperty("Border", LONG{5});
    MsgScroller e;
    // An invalid border makes Load itself fail, with the same code as the setter gives.
    EXPECT_EQ(e.Load(broken), CTL_E_INVALIDPROPERTYVALUE);
}

TEST(MsgScrollerPersistence, WhatIsSavedLoadsBack) {
    Ticker t;
    t.control.put_ScrollSpeed(7);
    t.control.put_Seperator("~");
    t.control.put_BackColor(0x00FF00);
    t.control.put_ScrollInterval(40);
    t.control.put_Enabled(true);
    PropertyBag bag;
    t.control.Save(bag);
    MsgScroller copy;
    copy.Load(bag);
    EXPECT_EQ(copy.get_ScrollSpeed(), 7);
    EXPECT_EQ(copy.get_Seperator(), "~");
    EXPECT_EQ(copy.get_BackColor(), 0x00FF00u);
    EXPECT_EQ(copy.get_ScrollInterval(), 40);
    EXPECT_TRUE(copy.get_Enabled());
    // The border was not changed, so the bag has no entry for it and the copy falls back to the
    // default 0.
    EXPECT_EQ(copy.get_BorderStyle(), 0);
}

}  // namespace

// ---- Late binding ----

namespace {

// A property read or method call through the control's dispatch interface; the arguments are
// given first to last.
HRESULT Call(IDispatch* object, DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result) {
    // DISPPARAMS lists arguments last to first, so they are turned round here. The vector is the
    // function's own copy, but strings inside the variants still belong to the caller.
    std::reverse(args.begin(), args.end());
    DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    // Cleared before the call, so the result can be read and cleared even when Invoke fails.
    VariantInit(result);
    return object->Invoke(id, GUID_NULL, 0, flags, &params, result, nullptr, nullptr);
}

HRESULT Put(IDispatch* object, DISPID id, VARIANT value) {
    // A property put must name its value argument with this id; that is how the new value is told
    // apart from index arguments.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &named, 1, 1};
    return object->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
}

// From here on the plain name Text means this function, which hides the struct declared earlier in
// the same namespace. Nothing frees the string by itself: the caller has to clear the variant.
VARIANT Text(const char* text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringFromUtf8(text);
    return v;
}

// Borrows the pointer without adding a reference, so the variant must not be cleared and must not
// outlive the object.
VARIANT Object(IDispatch* object) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = object;
    return v;
}

// The value of a read as text, with its type: "I4 5", "BSTR abc", "BOOL true", "EMPTY".
std::string Shown(const VARIANT& v) {
    switch (v.vt) {
        case VT_EMPTY:
            return "EMPTY";
        case VT_I2:
            return "I2 " + std::to_string(v.iVal);
        case VT_I4:
            return "I4 " + std::to_string(v.lVal);
        case VT_R8:
            // std::to_string writes six decimals, so a size of 9.75 appears as 9.750000.
            return "R8 " + std::to_string(v.dblVal);
        case VT_BOOL:
            return std::string("BOOL ") + (v.boolVal ? "true" : "false");
        case VT_BSTR:
            return "BSTR " + SysStringToUtf8(v.bstrVal);
        case VT_DISPATCH:
            return v.pdispVal ? "DISPATCH" : "DISPATCH null";
        default:
            return "vt " + std::to_string(v.vt);
    }
}

}  // namespace

TEST(MsgScrollerDispatch, EveryMemberReadsAsTheInterfaceGivesIt) {
    Ticker t;
    t.control.AddItem("first", "k");
    t.control.AddItem("Second");
    t.control.put_ItemColor(VI4(2), 0xFF);
    CComPtr<IDispatch> d;
    ASSERT_EQ(t.control.GetDispatch(&d), S_OK);
    namespace id = MsgScrollerDispid;
    const WORD get = DISPATCH_PROPERTYGET;
    // Both flags together, as late-bound callers send when they use a result and cannot tell a
    // method from a property.
    const WORD call = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
    const struct {
        const char* what;
        DISPID id;
        WORD flags;
        std::vector<VARIANT> args;
        // Colours are returned as signed 32-bit numbers, so the system colours, with their top bit
        // set, are expected as negative values.
        std::string shown;
    } rows[] = {
        {"BorderStyle", id::BorderStyle, get, {}, "I4 0"},
        {"BackColor", id::BackColor, get, {}, "I4 " + std::to_string(static_cast<LONG>(0x8000000F))},
        {"ForeColor", id::ForeColor, get, {}, "I4 " + std::to_string(static_cast<LONG>(0x80000012))},
        {"ScrollInterval", id::ScrollInterval, get, {}, "I2 120"},
        {"Font", id::Font, get, {}, "DISPATCH"},
        {"ScrollSpeed", id::ScrollSpeed, get, {}, "I2 3"},
        {"Enabled", id::Enabled, get, {}, "BOOL false"},
        {"Seperator", id::Seperator, get, {}, "BSTR \u00B7"},
        {"AutoScroll", id::AutoScroll, get, {}, "BOOL false"},
        {"Scroll", id::Scroll, get, {}, "BOOL false"},
        {"AllowPan", id::AllowPan, get, {}, "BOOL true"},
        {"ToggleScroll", id::ToggleScroll, call, {}, "EMPTY"},
        {"FindItem", id::FindItem, call, {Text("SECOND")}, "I4 2"},
        {"FindItem of nothing", id::FindItem, call, {Text("third")}, "I4 0"},
        {"FindKey", id::FindKey, call, {Text("K")}, "BOOL true"},
        {"ListCount", id::ListCount, call, {}, "I4 2"},
        {"ItemData", id::ItemData, get, {VI2(1)}, "EMPTY"},
        {"ItemColor", id::ItemColor, get, {VI2(2)}, "I4 255"},
        {"ItemColor of the fore colour", id::ItemColor, get, {Text("k")}, "I4 -1"},
        {"ItemColor refused", id::ItemColor, get, {VI4(3)}, "I4 0"},
        {"List by position", id::List, get, {VI4(2)}, "BSTR Second"},
        {"List by key", id::List, get, {Text("k")}, "BSTR first"},
        {"List refused", id::List, get, {VI4(9)}, "BSTR "},
    };
    for (const auto& row : rows) {
        VARIANT result;
        // Refused indexes succeed as well: ItemColor answers 0 and List an empty string, so a
        // late-bound caller sees no error.
        EXPECT_EQ(Call(d, row.id, row.flags, row.args, &result), S_OK) << row.what;
        EXPECT_EQ(Shown(result), row.shown) << row.what;
        VariantClear(&result);
        // The loop variable is a copy that shares the row's string, so clearing it frees that
        // string, and the row's arguments must not be used afterwards.
        for (VARIANT arg : row.args) VariantClear(&arg);
    }
}

TEST(MsgScrollerDispatch, TheFontIsAnObjectWhosePutsChangeAndRedrawTheStrip) {
    Ticker t;
    t.control.put_Font(StdFont{"DejaVu Sans", 9.75, 400});
    t.control.AddItem("Title");
    std::vector<std::string> changed;
    t.control.SetPropertyChangedHandler([&](std::string_view n) { changed.emplace_back(n); });
    CComPtr<IDispatch> d;
    ASSERT_EQ(t.control.GetDispatch(&d), S_OK);
    VARIANT font;
    ASSERT_EQ(Call(d, MsgScrollerDispid::Font, DISPATCH_PROPERTYGET, {}, &font), S_OK);
    ASSERT_EQ(font.vt, VT_DISPATCH);
    // Borrowed from the variant, so it is valid until font is cleared at the end of the test.
    IDispatch* object = font.pdispVal;
    const struct {
        DISPID id;
        std::string shown;
    } reads[] = {{FontDispid::Name, "BSTR DejaVu Sans"},
                 {FontDispid::Size, "R8 9.750000"},
                 {FontDispid::Bold, "BOOL false"},
                 {FontDispid::Italic, "BOOL false"}};
    for (const auto& read : reads) {
        VARIANT value;
        EXPECT_EQ(Call(object, read.id, DISPATCH_PROPERTYGET, {}, &value), S_OK) << read.shown;
        EXPECT_EQ(Shown(value), read.shown);
        VariantClear(&value);
    }

    // A member's put is the control's font put: stored, reported, measured and drawn again.
    const QImage before = t.control.Surface().copy();
    // Emptied here so that an entry found later must come from the two puts.
    t.measurer->measured.clear();
    VARIANT bold;
    VariantInit(&bold);
    bold.vt = VT_BOOL;
    bold.boolVal = VARIANT_TRUE;
    // Bold is kept as a weight: true turns the 400 into 700.
    EXPECT_EQ(Put(object, FontDispid::Bold, bold), S_OK);
    VARIANT size;
    VariantInit(&size);
    size.vt = VT_I4;
    // An integer is accepted for the size and converted, so it reads back as 14.0.
    size.lVal = 14;
    EXPECT_EQ(Put(object, FontDispid::Size, size), S_OK);
    EXPECT_EQ(t.control.get_Font().Weight, 700);
    EXPECT_EQ(t.control.get_Font().Size, 14.0);
    // One report for each member put, under the name of the control's property and not of the
    // font's member.
    EXPECT_EQ(changed, (std::vector<std::string>{"Font", "Font"}));
    EXPECT_FALSE(t.measurer->measured.empty()) << "the strip is measured again";
    EXPECT_NE(t.control.Surface(), before) << "and drawn in the new font";

    // An object assignment takes another ticker's font.
    Ticker other;
    other.control.put_Font(StdFont{"DejaVu Serif", 11, 400, true});
    CComPtr<IDispatch> otherDispatch;
    ASSERT_EQ(other.control.GetDispatch(&otherDispatch), S_OK);
    VARIANT otherFont;
    ASSERT_EQ(Call(otherDispatch, MsgScrollerDispid::Font, DISPATCH_PROPERTYGET, {}, &otherFont), S_OK);
    // The variant made by Object borrows the pointer that otherFont owns, so otherFont is cleared
    // after the put.
    EXPECT_EQ(Put(d, MsgScrollerDispid::Font, Object(otherFont.pdispVal)), S_OK);
    EXPECT_EQ(t.control.get_Font(), (StdFont{"DejaVu Serif", 11, 400, true}));
    VariantClear(&otherFont);
    VARIANT name = Text("Arial");
    // A font name as a string is no font object: it is refused and the font set just before stays.
    EXPECT_EQ(Put(d, MsgScrollerDispid::Font, name), DISP_E_TYPEMISMATCH);
    VariantClear(&name);
    EXPECT_EQ(t.control.get_Font().Name, "DejaVu Serif");
    VariantClear(&font);
}

TEST(MsgScrollerDispatch, AFontObjectFailsOnceItsControlIsGone) {
    CComPtr<IDispatch> object;
    {
        Ticker t;
        t.control.put_Font(StdFont{"DejaVu Sans", 12, 700});
        CComPtr<IDispatch> d;
        ASSERT_EQ(t.control.GetDispatch(&d), S_OK);
        VARIANT font;
        ASSERT_EQ(Call(d, MsgScrollerDispid::Font, DISPATCH_PROPERTYGET, {}, &font), S_OK);
        // The smart pointer takes its own reference, so the font object survives both the clearing
        // of the variant and the end of the control.
        object = font.pdispVal;
        VariantClear(&font);
        StdFont read;
        // While the control lives, reading through the object gives the control's current font.
        ASSERT_EQ(FontFromDispatch(object, &read), S_OK);
        EXPECT_EQ(read, (StdFont{"DejaVu Sans", 12, 700}));
    }
    VARIANT name;
    // The object is still there but its control is not, so reads must fail with an error code
    // instead of reaching into the destroyed control.
    EXPECT_EQ(Call(object, FontDispid::Name, DISPATCH_PROPERTYGET, {}, &name), E_UNEXPECTED);
    StdFont read;
    EXPECT_EQ(FontFromDispatch(object, &read), E_UNEXPECTED);
}
