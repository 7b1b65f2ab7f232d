#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cmath>
#include <limits>

#include "platform/toolkit/Collection.h"
#include "platform/toolkit/Colour.h"
#include "platform/toolkit/Errors.h"
#include "platform/toolkit/PropertyBag.h"
#include "platform/toolkit/Rounding.h"
#include "platform/toolkit/Timer.h"

namespace {

TEST(Rounding, HalvesGoToTheEvenNeighbour) {
    struct Row {
        double value;
        double expected;
    };
    const Row rows[] = {{0.5, 0.0},    {1.5, 2.0},         {2.5, 2.0},        {3.5, 4.0},       {-0.5, 0.0},
                        {-1.5, -2.0},  {-2.5, -2.0},       {2.4999999, 2.0},  {2.5000001, 3.0}, {7.5, 8.0},
                        {-0.036, 0.0}, {7290.036, 7290.0}, {1e15 + 0.5, 1e15}};
    for (const Row& row : rows) EXPECT_EQ(RoundHalfEven(row.value), row.expected) << "value " << row.value;
    EXPECT_TRUE(std::isnan(RoundHalfEven(std::nan(""))));
}

TEST(Rounding, ConversionToLongRefusesWhatDoesNotFit) {
    struct Row {
        double value;
        HRESULT hr;
        LONG expected;
    };
    const Row rows[] = {
        {2147483647.4, S_OK, 2147483647},
        {2147483647.5, DISP_E_OVERFLOW, 0},
        {-2147483648.5, S_OK, -2147483647 - 1},
        {-2147483649.0, DISP_E_OVERFLOW, 0},
        {std::nan(""), DISP_E_OVERFLOW, 0},
        {std::numeric_limits<double>::infinity(), DISP_E_OVERFLOW, 0},
        {-6.5, S_OK, -6},
    };
    for (const Row& row : rows) {
        LONG out = 12345;
        EXPECT_EQ(RoundToLong(row.value, &out), row.hr) << "value " << row.value;
        EXPECT_EQ(out, row.hr == S_OK ? row.expected : 12345) << "value " << row.value;
    }
}

TEST(Colour, PlainColoursKeepRedInTheLowByteAndSystemColoursAreLookedUp) {
    struct Row {
        OLE_COLOR colour;
        QColor expected;
    };
    const Row rows[] = {
        {0x000000FF, QColor(255, 0, 0)},        {0x0000FF00, QColor(0, 255, 0)},     {0x00FF0000, QColor(0, 0, 255)},
        {0x00102030, QColor(0x30, 0x20, 0x10)}, {0x8000000F, QColor(240, 240, 240)},  // button face
        {0x80000012, QColor(0, 0, 0)},                                                // button text
        {0x80000005, QColor(255, 255, 255)},                                          // window
        {0x80000063, QColor(0, 0, 0)},                                                // no such system colour
        {0xFFFFFFFF, QColor(0, 0, 0)},
    };
    for (const Row& row : rows) EXPECT_EQ(ToQColor(row.colour), row.expected) << std::hex << "colour 0x" << row.colour;
    EXPECT_EQ(ResolveColour(0x8000000F), GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(GetSysColor(-1), 0u);
}

TEST(PropertyBag, KeysIgnoreCaseAndDefaultsAreNotStored) {
    PropertyBag bag;
    // The third argument is the default: 1 against 3 differs and is stored, false against false is
    // not. Keys() gives the stored names in the order and spelling in which they were written.
    bag.WriteProperty("ScrollSpeed", LONG{1}, LONG{3});
    bag.WriteProperty("Pan", false, true);
    bag.WriteProperty("Enabled", false, false);
    bag.WriteProperty("Seperator", std::string("x"), std::string("x"));
    EXPECT_EQ(bag.Keys(), (std::vector<std::string>{"ScrollSpeed", "Pan"}));
    // The 3 is what an absent key would give, so reading 1 proves that the stored value was found
    // under another spelling.
    EXPECT_EQ(bag.ReadLong("SCROLLSPEED", 3), 1);
    EXPECT_FALSE(bag.ReadBool("pan", true));
    EXPECT_TRUE(bag.ReadBool("Missing", true));

    // Writing the default again takes the key out.
    bag.WriteProperty("scrollspeed", LONG{3}, LONG{3});
    EXPECT_FALSE(bag.Contains("ScrollSpeed"));
    EXPECT_EQ(bag.ReadLong("ScrollSpeed", 3), 3);

    // Without a default a value is always stored, 0 included.
    bag.WriteProperty("Value", LONG{0});
    EXPECT_TRUE(bag.Contains("value"));
}

TEST(PropertyBag, TypedReadsConvertNumbersAndFallBackOnOtherKinds) {
    PropertyBag bag;
    bag.WriteProperty("Number", LONG{5});
    bag.WriteProperty("Half", 2.5);
    bag.WriteProperty("Flag", true);
    bag.WriteProperty("Text", std::string("abc"));
    // A non-zero number reads as true, 2.5 becomes 2 by rounding the half to even, and true reads
    // as the number -1. Where the stored kind does not suit the read, as with text read as a LONG
    // or a number read as a string, the caller's default comes back.
    EXPECT_TRUE(bag.ReadBool("Number", false));
    EXPECT_EQ(bag.ReadLong("Half", 0), 2);
    EXPECT_EQ(bag.ReadLong("Flag", 0), -1);
    EXPECT_EQ(bag.ReadLong("Text", 7), 7);
    EXPECT_EQ(bag.ReadString("Number", "d"), "d");
    StdFont font{"BankGothic", 9.75, 400};
    EXPECT_EQ(bag.ReadFont("Text", font), font);
}

TEST(Collection, PositionsKeysAndInsertion) {
    Collection<int> c;
    auto item = [](int v) { return std::make_shared<int>(v); };
    // Inserting before a position that does not exist fails, one past the end included.
    EXPECT_EQ(c.Add(item(1), {}, 1), CTL_E_ILLEGALFUNCTIONCALL);
    EXPECT_EQ(c.Count(), 0);
    // Positions count from 1, and 0 as the place to insert before means append. The values go from
    // [1] to [1, 2]; inserting before 3 fails with two items present; inserting before 1 gives [0,
    // 1, 2].
    EXPECT_EQ(c.Add(item(1), "one"), S_OK);
    EXPECT_EQ(c.Add(item(2), {}, 0), S_OK);
    EXPECT_EQ(c.Add(item(3), {}, 3), CTL_E_ILLEGALFUNCTIONCALL);
    EXPECT_EQ(c.Add(item(0), "zero", 1), S_OK);
    ASSERT_EQ(c.Count(), 3);
    EXPECT_EQ(*c.Item(1), 0);
    EXPECT_EQ(*c.Item(2), 1);
    EXPECT_EQ(*c.Item(3), 2);
    EXPECT_EQ(c.Item(0), nullptr);
    EXPECT_EQ(c.Item(4), nullptr);

    struct KeyRow {
        const char* key;
        LONG position;
    };
    // Position 0 means no such key. The item holding 2 was added without a key, so neither "two"
    // nor the empty key finds anything.
    const KeyRow keys[] = {{"ONE", 2}, {"Zero", 1}, {"two", 0}, {"", 0}};
    for (const KeyRow& row : keys) EXPECT_EQ(c.IndexOfKey(row.key), row.position) << "key " << row.key;
    EXPECT_EQ(c.Add(item(9), "One"), CTL_E_KEYALREADYUSED);
    EXPECT_EQ(c.Count(), 3);

    // Removing "one" leaves [0, 2], so position 3 no longer exists, and removing position 1 then
    // moves the 2 to the front.
    EXPECT_EQ(c.Remove("one"), S_OK);
    EXPECT_EQ(c.Remove("one"), CTL_E_ILLEGALFUNCTIONCALL);
    EXPECT_EQ(c.Remove(3), CTL_E_ILLEGALFUNCTIONCALL);
    EXPECT_EQ(c.Remove(1), S_OK);
    EXPECT_EQ(*c.Item(1), 2);
}

TEST(Collection, KeysIgnoreCaseBeyondAscii) {
    Collection<int> c;
    // Folding case for ASCII letters alone would leave Ä and ä different and let the second key
    // in.
    ASSERT_EQ(c.Add(std::make_shared<int>(1), "Äpfel"), S_OK);
    EXPECT_EQ(c.IndexOfKey("äPFEL"), 1);
    EXPECT_EQ(c.Add(std::make_shared<int>(2), "ÄPFEL"), CTL_E_KEYALREADYUSED);
}

TEST(Timer, FiresOnlyWhileEnabledWithAnInterval) {
    Timer timer;
    // In this mode the test calls Tick itself, so the counts do not depend on real time.
    timer.UseManualTicks();
    int ticks = 0;
    timer.SetHandler([&] { ++ticks; });
    timer.Tick();
    EXPECT_EQ(ticks, 0) << "disabled, interval 0";
    timer.SetEnabled(true);
    timer.Tick();
    EXPECT_EQ(ticks, 0) << "enabled, interval 0 means off";
    EXPECT_EQ(timer.SetInterval(120), S_OK);
    timer.Tick();
    EXPECT_EQ(ticks, 1);
    // A refused interval leaves the earlier 120 in force.
    EXPECT_EQ(timer.SetInterval(-1), CTL_E_INVALIDPROPERTYVALUE);
    EXPECT_EQ(timer.Interval(), 120);
    EXPECT_EQ(timer.SetInterval(65536), CTL_E_INVALIDPROPERTYVALUE);
    timer.SetEnabled(false);
    timer.Tick();
    EXPECT_EQ(ticks, 1);
}

TEST(Timer, AnEnabledTimerOfIntervalZeroNeverRunsFromTheEventLoop) {
    Timer timer;
    int ticks = 0;
    timer.SetHandler([&] { ++ticks; });
    timer.SetEnabled(true);
    // A Qt timer started with interval 0 fires whenever the event loop is idle, so fifty passes
    // would expose one that had been started by mistake.
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(ticks, 0);

    // The same timer with an interval ticks from the event loop (generous limit, no timing).
    ASSERT_EQ(timer.SetInterval(1), S_OK);
    // The timer was already enabled, so setting the interval alone has to start it. The wait ends
    // at the first tick; the 20 seconds only matter in a failing run.
    QElapsedTimer clock;
    clock.start();
    while (ticks == 0 && clock.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_GT(ticks, 0);
}

TEST(Errors, DescriptionsOfTheToolkitsFailures) {
    EXPECT_EQ(ErrorDescription(CTL_E_FILENOTFOUND), "File not found");
    EXPECT_EQ(ErrorDescription(HResultFromErrno(ENOSPC)), "Disk full");
    EXPECT_EQ(ErrorDescription(HResultFromErrno(EACCES)), "Permission denied");
    EXPECT_EQ(ErrorDescription(CTL_E_INPUTPASTENDOFFILE), "Input past end of file");
    // A code without a text of its own gets a general message that carries the code in
    // hexadecimal.
    EXPECT_EQ(ErrorDescription(E_FAIL), "Unexpected error (0x80004005)");
}

}  // namespace
