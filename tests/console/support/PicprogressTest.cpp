/*
 * Checks the level meter from the raw file header up to the painted pixels. The probe and curve
 * tests call free functions directly, with byte strings built by Header and Le32. The render tests
 * share a fixture that writes a one-colour 198 x 8 bitmap, loads it into a meter and counts that
 * colour in a grab of the widget. The order there is put_image first, then put_percent, then the
 * grab. Further tests cover the stored property, access through IDispatch and the picture file in
 * the program's folder.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <cmath>
#include <limits>
#include <vector>

#include "PaintCounter.h"
#include "console/support/Picprogress.h"
#include "platform/toolkit/Errors.h"
#include "tests/fixtures/TestFixtures.h"

namespace {

// A header of `size` bytes, zero but for the bytes given at their offsets.
std::string Header(std::size_t size, std::vector<std::pair<std::size_t, std::vector<int>>> bytes) {
    // The callers keep every offset plus its bytes within `size`, as h[at + i] has no bounds
    // check. The furthest write into a 300-byte header is the 9-byte frame at 250, ending at 258.
    std::string h(size, '\0');
    for (const auto& [at, values] : bytes)
        for (std::size_t i = 0; i < values.size(); ++i) h[at + i] = static_cast<char>(values[i]);
    return h;
}

// Lowest byte first, as bitmap headers store numbers. The cast to unsigned makes the shifts well
// defined for negative values: -8 becomes 0xFFFFFFF8 and gives F8 FF FF FF.
std::vector<int> Le32(std::int32_t v) {
    auto u = static_cast<std::uint32_t>(v);
    return {static_cast<int>(u & 0xFF), static_cast<int>((u >> 8) & 0xFF), static_cast<int>((u >> 16) & 0xFF),
            static_cast<int>(u >> 24)};
}

TEST(PicprogressProbe, HeadersGiveTheSizeTheyClaim) {
    fixtures::CTempFolder folder;
    struct Row {
        const char* name;
        std::string bytes;
        LONG width;
        LONG height;
    };
    const std::vector<int> jpeg = {0xFF, 0xD8};
    // Height sits at bytes 5 and 6 from the marker, width at 7 and 8, high byte first: 0x012C is
    // 300, 0x0190 is 400.
    const std::vector<int> sof = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0x2C, 0x01, 0x90};  // 300 high, 400 wide
    // A field that cannot be used reads 0, and a bad width also drops the height, while a bad
    // height keeps the width. For JPEG only bytes 0 to 254 count: a marker at 248 has its height
    // at 253 and 254 but its width from 255 on, so only 300 survives; at 250 the height is out of
    // reach too. The Huffman row needs a byte-by-byte search, since a jump by the table's length,
    // 0x40, would go from 8 to 72 and miss the frame at 40.
    const Row rows[] = {
        {"GIF", Header(16, {{0, {'G', 'I', 'F', '8', '9', 'a', 0x40, 0x01, 0xF0, 0x00}}}), 320, 240},
        {"GIF width 0x8000", Header(16, {{0, {'G', 'I', 'F', '8', '7', 'a', 0x00, 0x80, 0xF0, 0x00}}}), 0, 0},
        {"GIF height 0x8000", Header(16, {{0, {'G', 'I', 'F', '8', '7', 'a', 0x10, 0x00, 0x00, 0x80}}}), 16, 0},
        {"bitmap, 40-byte header", Header(54, {{0, {'B', 'M'}}, {14, {40}}, {18, Le32(198)}, {22, Le32(8)}}), 198, 8},
        {"bitmap, 12-byte header", Header(26, {{0, {'B', 'M'}}, {14, {12}}, {18, {198, 0, 8, 0}}}), 198, 8},
        {"bitmap, top-down", Header(54, {{0, {'B', 'M'}}, {14, {40}}, {18, Le32(198)}, {22, Le32(-8)}}), 198, 0},
        {"bitmap, negative width", Header(54, {{0, {'B', 'M'}}, {14, {40}}, {18, Le32(-198)}, {22, Le32(8)}}), 0, 0},
        {"bitmap, 108-byte header", Header(122, {{0, {'B', 'M'}}, {14, {108}}, {18, Le32(198)}, {22, Le32(8)}}), 0, 0},
        {"PNG", Header(33, {{0, {0x89, 'P', 'N', 'G'}}, {16, {0, 0, 0x01, 0x02, 0, 0, 0x00, 0x20}}}), 258, 32},
        {"JPEG, frame header at 20", Header(300, {{0, jpeg}, {20, sof}}), 400, 300},
        {"JPEG, Huffman table before the frame", Header(300, {{0, jpeg}, {6, {0xFF, 0xC4, 0, 0x40}}, {40, sof}}), 400,
         300},
        {"JPEG, marker at 248: height only", Header(300, {{0, jpeg}, {248, sof}}), 0, 300},
        {"JPEG, marker at 250: nothing", Header(300, {{0, jpeg}, {250, sof}}), 0, 0},
        {"JPEG, no marker in 0..254", Header(400, {{0, jpeg}, {255, {0xFF, 0xC0}}, {300, sof}}), 0, 0},
        {"short JPEG", Header(12, {{0, jpeg}, {4, {0xFF, 0xC2, 0, 0x11, 0x08, 0x00, 0x10}}}), 0, 16},
        {"unknown", "plain text, no picture", 0, 0},
        {"empty", "", 0, 0},
    };
    for (const Row& row : rows) {
        std::string file = folder / "probe.dat";
        fixtures::CTempFolder::Write(file, row.bytes);
        ImageHeaderSize size = ProbeImageHeader(file);
        EXPECT_EQ(size.Width, row.width) << row.name;
        EXPECT_EQ(size.Height, row.height) << row.name;
    }
    // A file that does not exist gives 0 x 0 just like an unknown format, with no error. put_image
    // relies on the same result for its tiny empty box.
    ImageHeaderSize missing = ProbeImageHeader(folder / "missing.dat");
    EXPECT_EQ(missing.Width, 0);
    EXPECT_EQ(missing.Height, 0);
}

TEST(PicprogressCurve, LevelsShowTheColumnsOfTheCurve) {
    struct Row {
        float level;
        LONG width;
    };
    // A drawing area of 198 pixels: each of the 99 columns is 2 pixels.
    const Row rows[] = {
        {0.0f, 0},
        {0.25f, 0},
        {0.5f, 6},
        {0.75f, 47},
        {0.9f, 117},
        {0.95f, 153},
        {1.0f, 198},
        {1.25f, 47},
        {1.5f, 6},
        {2.0f, 0},
        {-0.5f, 0},
        {2.5f, 0},
        {1e10f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {-std::numeric_limits<float>::infinity(), 0},
        {std::numeric_limits<float>::infinity(), 0},
    };
    for (const Row& row : rows) EXPECT_EQ(MeterWidth(198, row.level), row.width) << "level " << row.level;
}

// Members are built in the order they are declared, so `folder` must stay above `file`, whose path
// comes from it. Each test gets a fresh fixture, and so a meter with no picture yet.
class PicprogressRender : public testing::Test {
  protected:
    void SetUp() override {
        QImage picture(198, 8, QImage::Format_RGB32);
        picture.fill(kPicture);
        // The format is named because the .dat suffix tells Qt nothing. A bitmap keeps the colour
        // exactly, which the == comparisons in PictureColumns depend on. ASSERT in SetUp keeps the
        // test body from running without a picture.
        ASSERT_TRUE(picture.save(QString::fromStdString(file), "BMP"));
    }
    // The drawing area of the meter, inside the picture box's frame.
    QImage Area() { return meter.grab().toImage().copy(Picprogress::kFrame, Picprogress::kFrame, 198, 8); }
    // Row 3 gives the length of the block at the left; then all rows to the right of it are
    // searched for stray picture pixels. The -1 for a stray matches no expected count, so a block
    // in the wrong place cannot pass as a shorter one. At level 0.5 columns 0 to 5 match and the
    // result is 6.
    int PictureColumns(const QImage& area) const {
        int columns = 0;
        while (columns < area.width() && area.pixelColor(columns, 3) == kPicture) ++columns;
        for (int x = columns; x < area.width(); ++x)
            for (int y = 0; y < area.height(); ++y)
                if (area.pixelColor(x, y) == kPicture) return -1;  // picture pixels beyond the block
        return columns;
    }

    const QColor kPicture{20, 180, 60};
    fixtures::CTempFolder folder;
    std::string file = folder / "keysec.dat";
    Picprogress meter;
};

TEST_F(PicprogressRender, TheLevelCopiesTheLeftmostColumnsOfThePicture) {
    QImage before = Area();
    meter.put_percent(1.0f);
    EXPECT_EQ(PictureColumns(Area()), 0) << "no picture before image is set";

    ASSERT_EQ(meter.put_image(file), S_OK);
    // The box is the picture plus one pixel of frame on each side: 198 + 2 by 8 + 2. At 15 twips a
    // pixel that is 3000 by 150.
    EXPECT_EQ(meter.PictureBoxSize(), QSize(200, 10));
    EXPECT_EQ(meter.width() * kTwipsPerPixel, 3000);
    EXPECT_EQ(meter.height() * kTwipsPerPixel, 150);
    // The level 1 written before the picture was loaded does not show now; the meter stays empty
    // until the next put_percent. The grab has to be taken here, while no level is drawn, because
    // the rows below compare against it.
    QImage background = Area();
    EXPECT_EQ(PictureColumns(background), 0);

    struct Row {
        float level;
        int columns;
    };
    // The levels go down as well as up, so a shorter block must also clear what the longer one
    // before it left: after 198 columns, level 0.5 has to restore columns 6 to 197.
    const Row rows[] = {{1.0f, 198}, {0.5f, 6}, {0.75f, 47}, {1.5f, 6}, {0.0f, 0}, {2.0f, 0}, {-0.5f, 0}, {1e10f, 0}};
    for (const Row& row : rows) {
        meter.put_percent(row.level);
        QImage area = Area();
        EXPECT_EQ(PictureColumns(area), row.columns) << "level " << row.level;
        for (int x = row.columns; x < 198; ++x)
            ASSERT_EQ(area.pixelColor(x, 4), background.pixelColor(x, 4)) << "level " << row.level << " column " << x;
    }
    // The getter does not hand back what was written: the last row put 1e10.
    EXPECT_EQ(meter.get_percent(), 0.0f);
    EXPECT_EQ(meter.get_image(), "");
}

TEST_F(PicprogressRender, OnlyANewWidthIsDrawn) {
    // The position timer sets the level every 30 ms; a level at the same width costs no paint.
    ASSERT_EQ(meter.put_image(file), S_OK);
    // A hidden widget gets no paint events, so the meter must be shown before counting, and the
    // first Settle throws away the paints that showing it caused.
    meter.show();
    PaintCounter paints(&meter);
    paints.Settle();
    struct Row {
        float level;
        bool drawn;
    };
    // Each row is judged against the width left by the row before, so their order matters. 0.5001
    // lands on the same 6 pixels as 0.5, and 2.0 follows 0.0 with both at width 0.
    const Row rows[] = {{1.0f, true},     {1.0f, false}, {0.5f, true},  {0.5f, false},
                        {0.5001f, false}, {0.0f, true},  {2.0f, false}, {0.75f, true}};
    for (const Row& row : rows) {
        meter.put_percent(row.level);
        // Only whether a paint came is checked, not how many, since Qt may merge or repeat
        // updates.
        EXPECT_EQ(paints.Settle() > 0, row.drawn) << "level " << row.level;
    }
}

TEST_F(PicprogressRender, AMissingPictureLeavesATinyEmptyBox) {
    // A missing file is not an error to the caller: the 0 x 0 size leaves just the frame, 0 + 2
    // each way, or 30 twips.
    ASSERT_EQ(meter.put_image(folder / "missing.dat"), S_OK);
    EXPECT_EQ(meter.PictureBoxSize(), QSize(2, 2));
    EXPECT_EQ(meter.width() * kTwipsPerPixel, 30);
    meter.put_percent(1.0f);
    EXPECT_EQ(meter.ImageWidth(), 0);
}

TEST_F(PicprogressRender, AHeaderTooLargeForAWindowIsRefused) {
    std::string huge = folder / "huge.dat";
    fixtures::CTempFolder::Write(huge,
                                 Header(54, {{0, {'B', 'M'}}, {14, {40}}, {18, Le32(0x7FFFFFFF)}, {22, Le32(8)}}));
    // Adding the frame to a width of 0x7FFFFFFF would pass the range of a 32-bit LONG. The refusal
    // comes after the picture's width is stored but before the box is resized, so ImageWidth
    // already shows the new value while the box is still at its starting 202 x 12.
    EXPECT_EQ(meter.put_image(huge), CTL_E_OVERFLOW);
    EXPECT_EQ(meter.ImageWidth(), 0x7FFFFFFF);
    EXPECT_EQ(meter.PictureBoxSize(), QSize(202, 12)) << "the box keeps its size";
}

TEST_F(PicprogressRender, TheBackColourIsTheOnlyStoredProperty) {
    std::vector<std::string> changed;
    meter.SetPropertyChangedHandler([&](std::string_view n) { changed.emplace_back(n); });
    PropertyBag fresh;
    meter.Save(fresh);
    EXPECT_TRUE(fresh.Empty()) << "the default is not written";

    // Colours are 0x00BBGGRR, so this is red, which makes the grey expected further down a real
    // test of what covers the back colour.
    meter.put_BackColor(0x000000FF);
    EXPECT_EQ(meter.get_BackColor(), 0x000000FFu);
    EXPECT_EQ(changed, std::vector<std::string>{"BackColor"});
    ASSERT_EQ(meter.put_image(file), S_OK);
    meter.put_percent(0.5f);
    // Column 100 lies well past the 6 columns of level 0.5, so no picture pixel can be there.
    EXPECT_EQ(Area().pixelColor(100, 7), QColor(212, 212, 212)) << "the grey bar lies over the back colour";
    PropertyBag bag;
    meter.Save(bag);
    EXPECT_EQ(bag.Keys(), std::vector<std::string>{"BackColor"});
    Picprogress loaded;
    loaded.Load(bag);
    EXPECT_EQ(loaded.get_BackColor(), 0x000000FFu);
}

TEST_F(PicprogressRender, ItsMembersWorkThroughLateBinding) {
    std::string huge = folder / "huge.dat";
    fixtures::CTempFolder::Write(huge,
                                 Header(54, {{0, {'B', 'M'}}, {14, {40}}, {18, Le32(0x7FFFFFFF)}, {22, Le32(8)}}));
    CComPtr<IDispatch> d;
    ASSERT_EQ(meter.GetDispatch(&d), S_OK);
    // A property put must pass its value as an argument named DISPID_PROPERTYPUT; other calls have
    // no named arguments. The vector copies the VARIANT structs but not their strings, so the
    // caller still owns them and can pass `path` several times.
    auto call = [&d](DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result, EXCEPINFO* excep) {
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{args.data(), flags == DISPATCH_PROPERTYPUT ? &named : nullptr, static_cast<UINT>(args.size()),
                          flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
        return d->Invoke(id, GUID_NULL, 0, flags, &params, result, excep, nullptr);
    };
    // The string is allocated here and belongs to the caller, who frees it with VariantClear at
    // the end of the test.
    auto text = [](const std::string& utf8) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocStringFromUtf8(utf8.c_str());
        return v;
    };

    VARIANT path = text(file);
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(call(PicprogressDispid::image, DISPATCH_PROPERTYPUT, {path}, nullptr, nullptr), S_OK);
    EXPECT_EQ(meter.PictureBoxSize(), QSize(200, 10));
    VARIANT half = text("0.5");
    ASSERT_EQ(call(PicprogressDispid::percent, DISPATCH_PROPERTYPUT, {half}, nullptr, nullptr), S_OK)
        << "a number given as text converts";
    EXPECT_EQ(Area().pixelColor(100, 7), QColor(212, 212, 212));
    VARIANT blue{};
    blue.vt = VT_I4;
    blue.lVal = 0x00FF0000;
    ASSERT_EQ(call(PicprogressDispid::BackColor, DISPATCH_PROPERTYPUT, {blue}, nullptr, nullptr), S_OK);
    ASSERT_EQ(call(PicprogressDispid::BackColor, DISPATCH_PROPERTYGET, {}, &result, nullptr), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 0x00FF0000);
    ASSERT_EQ(call(PicprogressDispid::LoadGraphicDC, DISPATCH_METHOD, {path}, &result, nullptr), S_OK);
    LONG first = result.lVal;
    ASSERT_EQ(call(PicprogressDispid::LoadGraphicDC, DISPATCH_METHOD, {path}, &result, nullptr), S_OK);
    EXPECT_EQ(result.lVal, first + 1) << "each load hands out a new handle";

    VARIANT tooLarge = text(huge);
    EXCEPINFO excep{};
    // With an EXCEPINFO the failure arrives as DISP_E_EXCEPTION and the real code is in scode; the
    // description string is then the caller's to free.
    EXPECT_EQ(call(PicprogressDispid::image, DISPATCH_PROPERTYPUT, {tooLarge}, nullptr, &excep), DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, CTL_E_OVERFLOW);
    SysFreeString(excep.bstrDescription);
    EXPECT_EQ(call(PicprogressDispid::image, DISPATCH_PROPERTYPUT, {tooLarge}, nullptr, nullptr), CTL_E_OVERFLOW)
        << "without exception information the code itself comes back";
    EXPECT_EQ(meter.PictureBoxSize(), QSize(200, 10)) << "the refused picture changes nothing";
    for (VARIANT* v : {&path, &half, &tooLarge}) VariantClear(v);
}

TEST(PicprogressPicture, TheBuildMakesTheMetersPictureInTheProgramsFolder) {
    std::string file = QCoreApplication::applicationDirPath().toStdString() + "/util/keysec.dat";
    ImageHeaderSize size = ProbeImageHeader(file);
    EXPECT_EQ(size.Width, 198);
    EXPECT_EQ(size.Height, 8);
    Picprogress meter;
    ASSERT_EQ(meter.put_image(file), S_OK);
    EXPECT_EQ(meter.PictureBoxSize(), QSize(200, 10));
    QImage picture(QString::fromStdString(file));
    // The sizes must agree before the images are compared. Both sides are converted to RGB32
    // because QImage's == also compares the format.
    ASSERT_EQ(picture.size(), QSize(198, 8));
    meter.put_percent(1.0f);
    QImage area = meter.grab().toImage().copy(1, 1, 198, 8);
    EXPECT_EQ(area.convertToFormat(QImage::Format_RGB32), picture.convertToFormat(QImage::Format_RGB32))
        << "level 1 shows the whole picture";
}

}  // namespace
