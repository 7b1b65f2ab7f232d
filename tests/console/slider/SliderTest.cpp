/*
 * Drives cpvSlider through its setters and through the QSlider inside it, and checks when
 * ValueChange is raised. One QApplication serves the whole suite, because Qt widgets cannot exist
 * without one. Tests about events connect to the signal before moving the slider, then compare
 * what the handlers saw with the value it holds.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QSlider>
#include <QTest>
#include <vector>

#include "console/slider/cpvSlider.h"

namespace {

class SliderTest : public ::testing::Test {
  protected:
    // Qt chooses its platform while QApplication is constructed, so the variable must be set
    // first. QApplication keeps references to argc and argv, hence the statics.
    static void SetUpTestSuite() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "slider_test";
        static char* argv[] = {name, nullptr};
        s_app = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete s_app;
        s_app = nullptr;
    }

    static QApplication* s_app;
};

QApplication* SliderTest::s_app = nullptr;

// Records the value the slider held each time its event ran.
struct EventLog {
    // Reads the slider inside the handler, so a logged value also shows that it was stored before
    // the signal went out. The connection keeps this log's address.
    explicit EventLog(cpvSlider& slider) {
        QObject::connect(&slider, &cpvSlider::ValueChange, [this, &slider] { seen.push_back(slider.Value()); });
    }
    std::vector<LONG> seen;
};

TEST_F(SliderTest, TheDesignIsInPlaceAndOmittedBoundsAreZero) {
    cpvSlider volume({.max = 65535});
    EXPECT_EQ(volume.Min(), 0);
    EXPECT_EQ(volume.Max(), 65535);
    EXPECT_EQ(volume.Value(), 0);
    cpvSlider tempo({.min = 500, .max = 1500, .value = 1000});
    EXPECT_EQ(tempo.Value(), 1000);
    EXPECT_EQ(tempo.Min(), 500);
    EXPECT_EQ(tempo.Max(), 1500);
}

TEST_F(SliderTest, CodeSetsRaiseTheEventOnlyForANewValue) {
    struct Row {
        const char* name;
        LONG start;
        LONG set;
        LONG value;
        std::vector<LONG> events;
    } rows[] = {
        {"a new value", 8, 9, 9, {9}},
        {"the same value", 8, 8, 8, {}},
        {"below the range is cut to the minimum", 8, -40, 2, {2}},
        {"above the range is cut to the maximum", 8, 400, 14, {14}},
        {"a cut that gives the value held", 14, 400, 14, {}},
    };
    for (const Row& row : rows) {
        // With the range 2 to 14, 400 becomes 14: an event when 8 was held, none when 14 was.
        cpvSlider slider({.min = 2, .max = 14, .value = row.start});
        EventLog log(slider);
        slider.SetValue(row.set);
        // The handlers have run by the time the setter returns.
        EXPECT_EQ(log.seen, row.events) << row.name;
        EXPECT_EQ(slider.Value(), row.value) << row.name;
    }
}

// a takes 11 and sets b, b takes 11 and sets a again; a already holds 11, raises nothing, and the
// recursion ends.
TEST_F(SliderTest, AMirroredPairStopsAfterOneRound) {
    cpvSlider a({.min = 2, .max = 14, .value = 8});
    cpvSlider b({.min = 2, .max = 14, .value = 8});
    int aEvents = 0;
    int bEvents = 0;
    QObject::connect(&a, &cpvSlider::ValueChange, [&] {
        ++aEvents;
        b.SetValue(a.Value());
    });
    QObject::connect(&b, &cpvSlider::ValueChange, [&] {
        ++bEvents;
        a.SetValue(b.Value());
    });
    a.SetValue(11);
    EXPECT_EQ(aEvents, 1);
    EXPECT_EQ(bEvents, 1);
    EXPECT_EQ(b.Value(), 11);
    b.SetValue(3);
    EXPECT_EQ(aEvents, 2);
    EXPECT_EQ(bEvents, 2);
    EXPECT_EQ(a.Value(), 3);
}

TEST_F(SliderTest, UserMovesRaiseTheEventWithTheValueStored) {
    cpvSlider slider({.min = 0, .max = 100, .value = 70});
    slider.show();
    EventLog log(slider);
    auto* inner = slider.findChild<QSlider*>();
    ASSERT_NE(inner, nullptr);

    QTest::keyClick(inner, Qt::Key_PageUp);
    ASSERT_EQ(log.seen.size(), 1u);
    EXPECT_GT(log.seen[0], 70);
    EXPECT_EQ(slider.Value(), log.seen[0]);

    // The step after the maximum stays at 100, so it adds no entry to the log.
    inner->triggerAction(QAbstractSlider::SliderToMaximum);
    inner->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(log.seen, (std::vector<LONG>{log.seen[0], 100}));
}

TEST_F(SliderTest, TheToolTipIsTheLastTextSet) {
    cpvSlider slider({.max = 65535});
    // The handler's text is set within SetValue, so the later "5" replaces it.
    QObject::connect(&slider, &cpvSlider::ValueChange, [&] { slider.SetToolTipText("5.000"); });
    slider.SetValue(32768);
    slider.SetToolTipText("5");
    EXPECT_EQ(slider.ToolTipText(), "5");
}

}  // namespace
