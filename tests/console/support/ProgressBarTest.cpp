/*
 * Checks the progress bar from the rounding of its fill width to the pixels it paints. FillWidth
 * turns track, value and maximum into a width; put_Value applies it to picActive, the fill, which
 * lies over picInactive, the track. Most tests set a size and a maximum first and then write a
 * value, because that write is what moves the fill. The last test does the same through IDispatch.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <limits>

#include "PaintCounter.h"
#include "console/support/ProgressBar.h"

namespace {

TEST(ProgressBarFill, TheShareOfTheTrackRoundsHalfToEvenAndStaysOnTheTrack) {
    struct Row {
        LONG track;
        LONG value;
        LONG max;
        LONG width;
    };
    // The width is track x value / max. Halves go to the even neighbour, so 2.5 gives 2 and 7.5
    // gives 8. Negative results become 0, but a fill may run past the track: 8 on a track of 5,
    // and the largest LONG stops at 490 on a track of 486. The extreme rows also need a product
    // wider than 32 bits.
    const Row rows[] = {
        {7290, 100000, 200000, 3645},
        {7290, 200001, 200000, 7290},  // 7290.036
        {5, 1, 2, 2},                  // 2.5
        {5, 3, 2, 8},                  // 7.5, wider than the track
        {7290, -1, 200000, 0},         // -0.036
        {486, -1, 300, 0},             // -1.62: no negative fill
        {486, std::numeric_limits<LONG>::max(), 1, 490},
        {486, std::numeric_limits<LONG>::min(), 1, 0},
        {486, 243, 486, 243},
    };
    for (const Row& row : rows)
        EXPECT_EQ(FillWidth(row.track, row.value, row.max), row.width)
            << row.track << " x " << row.value << " / " << row.max;
}

TEST(ProgressBar, ANewBarIsEmptyWithAMaximumOf10000) {
    ProgressBar bar;
    bar.InitNew();
    EXPECT_EQ(bar.get_Max(), 10000);
    EXPECT_EQ(bar.get_Min(), 0);
    EXPECT_EQ(bar.get_Value(), 0);
    EXPECT_EQ(bar.width(), 493);
    EXPECT_EQ(bar.height(), 13);
    // The fill keeps its design place, wholly left of the edge.
    EXPECT_LE(bar.picActive().right(), -1);
    // The first value write brings the fill from its place off the left edge to kFillLeft.
    bar.put_Value(100);
    EXPECT_EQ(bar.picActive().left(), ProgressBar::kFillLeft);
    EXPECT_EQ(bar.picActive().width(), 5) << "493 x 100 / 10000 = 4.93";
}

TEST(ProgressBar, OnlyAMoveOfTheFillIsDrawn) {
    // The position timer writes every 30 ms; a value that leaves the fill at its column costs
    // no paint.
    ProgressBar bar;
    bar.InitNew();
    bar.show();
    PaintCounter paints(&bar);
    paints.Settle();
    struct Row {
        LONG value;
        bool drawn;
    };
    // At 493 pixels and a maximum of 10000, 100 and 101 give 4.93 and 4.98, both 5 wide; 5000
    // gives 246.5, which rounds to the even 246, and 4999 gives 246.45, also 246. The value is
    // stored even when nothing is drawn.
    const Row rows[] = {{100, true}, {100, false}, {101, false}, {5000, true}, {4999, false}, {0, true}};
    for (const Row& row : rows) {
        bar.put_Value(row.value);
        EXPECT_EQ(bar.get_Value(), row.value);
        EXPECT_EQ(paints.Settle() > 0, row.drawn) << "value " << row.value;
    }
}

TEST(ProgressBar, ValueWritesWaitForAMaximumAboveZero) {
    // Load is used because InitNew would set the maximum to 10000. While the maximum is 0 or
    // below, put_Value changes neither the stored value nor the fill, so no division by zero can
    // arise. Once it is positive, even -1 is stored, with an empty fill.
    for (LONG max : {0, -1}) {
        ProgressBar bar;
        PropertyBag stored;
        stored.WriteProperty("Value", LONG{0});
        stored.WriteProperty("Max", max);
        bar.Load(stored);
        bar.SetSize(486, 12);
        bar.put_Value(5000);
        EXPECT_EQ(bar.get_Value(), 0) << "max " << max;
        EXPECT_LE(bar.picActive().right(), -1) << "max " << max;
        bar.put_Max(200000);
        bar.put_Value(-1);
        EXPECT_EQ(bar.get_Value(), -1) << "max " << max;
        EXPECT_EQ(bar.picActive().width(), 0) << "max " << max;
    }
}

TEST(ProgressBar, AResizeKeepsTheFillUntilTheNextValue) {
    ProgressBar bar;
    bar.InitNew();
    bar.SetSize(200, 12);
    bar.put_Max(100);
    bar.put_Value(50);
    EXPECT_EQ(bar.picActive().width(), 100);
    // Both heights and the track follow the new size at once, but the fill stays at 200 x 50 / 100
    // = 100.
    bar.SetSize(400, 12);
    EXPECT_EQ(bar.picInactive().width(), 400);
    EXPECT_EQ(bar.picInactive().height(), 12);
    EXPECT_EQ(bar.picActive().height(), 12);
    EXPECT_EQ(bar.picActive().width(), 100);
    // Writing the same value again must still work out the width, now 400 x 50 / 100 = 200. A
    // shortcut for an unchanged value would leave the fill at its old width after a resize.
    bar.put_Value(50);
    EXPECT_EQ(bar.picActive().width(), 200);
}

TEST(ProgressBar, ValueAndMaxAreAlwaysStoredAndMinNever) {
    ProgressBar bar;
    bar.InitNew();
    bar.put_Min(5);
    bar.put_Max(0);
    PropertyBag bag;
    bar.Save(bag);
    EXPECT_EQ(bag.Keys(), (std::vector<std::string>{"Value", "Max"}));
    // The fallback of 99 tells a stored 0 from a missing key.
    EXPECT_EQ(bag.ReadLong("Value", 99), 0);
    EXPECT_EQ(bag.ReadLong("Max", 99), 0);

    ProgressBar loaded;
    // An empty bag does not bring back the 10000 of InitNew. With the maximum at 0, value writes
    // are ignored until put_Max is called.
    loaded.Load(PropertyBag{});
    EXPECT_EQ(loaded.get_Max(), 0) << "a missing key reads 0";
}

TEST(ProgressBar, TheFillCoversTheTrackFromTheLeft) {
    ProgressBar bar;
    bar.InitNew();
    bar.SetSize(486, 12);
    bar.put_Max(200000);
    QImage empty = bar.grab().toImage();
    bar.put_Value(100000);
    QImage half = bar.grab().toImage();
    // The fill starts 2 pixels left of the edge: 243 wide, 241 of it on the control, below
    // its top 2 rows.
    QColor track = empty.pixelColor(300, 6);
    EXPECT_EQ(half.pixelColor(300, 6), track);
    EXPECT_NE(half.pixelColor(240, 6), track);
    EXPECT_NE(half.pixelColor(0, 6), track);
    EXPECT_EQ(half.pixelColor(241, 6), empty.pixelColor(241, 6)) << "the first column past the fill";
    EXPECT_EQ(half.pixelColor(100, 1), empty.pixelColor(100, 1)) << "the track shows above the fill";
    for (int x = 0; x < 241; ++x) ASSERT_NE(half.pixelColor(x, 6), empty.pixelColor(x, 6)) << "column " << x;
}

}  // namespace

TEST(ProgressBar, ItsPropertiesReadAndWriteThroughLateBinding) {
    ProgressBar bar;
    bar.InitNew();
    bar.put_Min(-5);
    CComPtr<IDispatch> d;
    ASSERT_EQ(bar.GetDispatch(&d), S_OK);
    // The VARIANT is returned without clearing, which is fine for a VT_I4 as it owns no memory.
    auto read = [&d](DISPID id) {
        DISPPARAMS none{};
        VARIANT value;
        VariantInit(&value);
        HRESULT hr = d->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
        return std::pair{hr, value};
    };
    auto write = [&d](DISPID id, LONG number) {
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_I4;
        value.lVal = number;
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{&value, &named, 1, 1};
        return d->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
    };
    // The maximum goes in first so that the value is measured against 200000: 493 x 100000 /
    // 200000 = 246.5 rounds to 246, the same as the integer 493 / 2 checked at the end.
    EXPECT_EQ(write(ProgressBarDispid::Max, 200000), S_OK);
    EXPECT_EQ(write(ProgressBarDispid::Value, 100000), S_OK);
    const struct {
        const char* what;
        DISPID id;
        LONG value;
    } rows[] = {{"Min", ProgressBarDispid::Min, -5},
                {"Max", ProgressBarDispid::Max, 200000},
                {"Value", ProgressBarDispid::Value, 100000}};
    for (const auto& row : rows) {
        auto [hr, value] = read(row.id);
        EXPECT_EQ(hr, S_OK) << row.what;
        EXPECT_EQ(value.vt, VT_I4) << row.what;
        EXPECT_EQ(value.lVal, row.value) << row.what;
    }
    EXPECT_EQ(bar.picActive().width(), bar.picInactive().width() / 2) << "a Value put fills the bar";
}
