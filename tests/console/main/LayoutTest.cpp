// The main window's layout: at its design size and after a resize every control of a deck panel
// and of a tab page lies in its room, apart from its neighbours, and every caption has the width
// of its text; the panels and the tab strip follow the window's size and keep their tops.
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QStackedLayout>
#include <QTabWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "WindowFixture.h"
#include "console/main/SmartNetButton.h"
#include "console/main/XTab.h"
#include "console/main/modMain.h"
#include "console/slider/cpvSlider.h"
#include "console/support/Picprogress.h"
#include "platform/toolkit/FileListBox.h"

namespace {

// Names a widget for a failure message: a label by its text, otherwise the object name, and the
// class name when that is empty.
std::string Describe(const QWidget* widget) {
    if (auto* label = qobject_cast<const QLabel*>(widget)) return "label \"" + label->text().toStdString() + "\"";
    if (!widget->objectName().isEmpty()) return widget->objectName().toStdString();
    return widget->metaObject()->className();
}

// Lists on one another by design: the sample category lists.
bool Stacked(const QWidget* a, const QWidget* b) {
    return dynamic_cast<const FileListBox*>(a) && dynamic_cast<const FileListBox*>(b);
}

// Every shown control directly on `parent` lies within `room`, is not empty, overlaps no other
// (but the stacked lists) and, when it is a label, is as wide as its text.
void ExpectTidy(QWidget* parent, const QRect& room, const std::string& where) {
    std::vector<QWidget*> shown;
    // isHidden is asked rather than isVisible because it tells whether the child itself was
    // hidden, whatever the state of its parents.
    for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->isHidden()) shown.push_back(child);
    // Without a single control the loops below would check nothing and pass.
    ASSERT_FALSE(shown.empty()) << where;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const QRect place = shown[i]->geometry();
        EXPECT_FALSE(place.isEmpty()) << where << ": " << Describe(shown[i]) << " has no room";
        EXPECT_TRUE(room.contains(place)) << where << ": " << Describe(shown[i]) << " leaves its room";
        if (auto* label = qobject_cast<QLabel*>(shown[i])) {
            EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()))
                << where << ": " << Describe(label) << " is cut";
            EXPECT_GE(label->height(), label->fontMetrics().height()) << where << ": " << Describe(label) << " is cut";
        }
        // Starting at i + 1 compares each pair once and no control with itself.
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            if (!Stacked(shown[i], shown[j])) {
                EXPECT_FALSE(place.intersects(shown[j]->geometry()))
                    << where << ": " << Describe(shown[i]) << " overlaps " << Describe(shown[j]);
            }
        }
    }
}

// Showing is a step apart from opening, so that a test can rearrange the window before its first
// layout.
class LayoutTest : public WindowTest {
  protected:
    void Show() {
        window->show();
        Settle();
    }
    // Delivers the posted layout requests first and then the remaining events, so that the
    // geometry read afterwards is settled. Needed after each change of size, text, page or
    // picture.
    static void Settle() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
    // The values whose texts are the widest each label shows.
    void ShowWidestValues() {
        for (int d = 1; d <= 2; ++d) {
            DeckState& deck = window->Deck(d);
            deck.sldTempo->SetValue(1500);
            deck.sldSpeed->SetValue(1500);
            deck.sldPitchGrad->SetValue(1500);
            deck.sldPitchSemi->SetValue(-12);
            deck.sldMixInterval->SetValue(14);
            deck.sldBalance->SetValue(-100);
        }
        Settle();
    }
    void ExpectEveryPartTidy(const std::string& where) {
        for (int d = 1; d <= 2; ++d) {
            // The contents rectangle leaves out the group box's frame and title, so a control
            // drawn over the title counts as out of its room. A page below has no such frame and
            // offers its whole rectangle.
            QGroupBox* panel = window->Deck(d).fraPlayer;
            ExpectTidy(panel, panel->contentsRect(), where + ", deck " + std::to_string(d));
        }
        // A page is laid out when it is shown.
        for (int page = 0; page < window->xTab->count(); ++page) {
            window->xTab->setCurrentIndex(page);
            Settle();
            QWidget* widget = window->xTab->widget(page);
            ExpectTidy(widget, widget->rect(), where + ", page " + window->xTab->tabText(page).toStdString());
        }
        // Leaves the first page showing, so that later checks start from the same state.
        window->xTab->setCurrentIndex(0);
    }
    // The tests compare this widget's size with the design size. They resize the window by a
    // difference, so anything it keeps around this widget drops out of the sum.
    QWidget* Client() { return window->centralWidget(); }
};

// A 24-bit Windows bitmap of `width` x `height` grey pixels.
std::string Bitmap(int width, int height) {
    // Bitmap rows are padded to a multiple of 4 bytes: a width of 5 takes 15 bytes and is stored
    // as 16, a width of 420 takes 1260 and needs no padding.
    const int row = (width * 3 + 3) / 4 * 4;
    const std::uint32_t data = static_cast<std::uint32_t>(row * height);
    // 54 bytes are the 14 of the file header and the 40 of the info header. Fields not put below
    // stay zero, among them the compression, which means plain pixels.
    std::string bytes(54, '\0');
    // Writes the low byte first, as the format asks: 54 in four bytes becomes 36 00 00 00 in hex.
    auto put = [&bytes](std::size_t at, std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put(2, 54 + data, 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, static_cast<std::uint32_t>(width), 4);
    put(22, static_cast<std::uint32_t>(height), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    put(34, data, 4);
    // Equal blue, green and red bytes give grey; the padding gets the same byte.
    bytes.append(data, '\x80');
    return bytes;
}

}  // namespace

TEST_F(LayoutTest, AtTheDesignSizeEveryControlHasItsOwnRoomAndItsWholeCaption) {
    OpenWith(Named("AB"));
    Show();
    EXPECT_EQ(Client()->size(), QSize(501, 618));
    // Both panels have the same place, one behind the other, so the overlap check is made inside
    // each panel and not between them.
    for (int d = 1; d <= 2; ++d)
        EXPECT_EQ(window->Deck(d).fraPlayer->geometry(), QRect(5, 0, 493, 194)) << "deck " << d;
    EXPECT_EQ(window->xTab->geometry(), QRect(3, 229, 493, 385));
    EXPECT_EQ(window->cmdQuillmark->geometry(), QRect(404, 198, 92, 23));
    ExpectEveryPartTidy("at start");
    ShowWidestValues();
    ExpectEveryPartTidy("with the widest values");
}

TEST_F(LayoutTest, AResizedWindowWidensThePanelsAndGrowsTheTabStripKeepingTheirTops) {
    OpenWith(Named("AB"));
    Show();
    // The client area grows by the same amounts: 501 + 500 = 1001 and 618 + 300 = 918. The panels
    // gain the width only, 493 + 500 = 993, while the tab strip also gains the height, 385 + 300 =
    // 685.
    window->resize(window->width() + 500, window->height() + 300);
    Settle();
    const QSize client = Client()->size();
    ASSERT_EQ(client, QSize(1001, 918));
    for (int d = 1; d <= 2; ++d) {
        QGroupBox* panel = window->Deck(d).fraPlayer;
        EXPECT_EQ(panel->geometry(), QRect(5, 0, 993, 194)) << "deck " << d;
        EXPECT_EQ(TopTwips(panel), 0) << "deck " << d;
    }
    EXPECT_EQ(window->xTab->geometry(), QRect(3, 229, 993, 685));
    // Tops are compared in twips, 15 to the pixel here: 229 * 15 = 3435.
    EXPECT_EQ(TopTwips(window->xTab), 3435);
    EXPECT_EQ(window->cmdQuillmark->geometry(), QRect(904, 198, 92, 23)) << "it stays at the panels' right";
    EXPECT_GT(window->Deck(1).sldTempo->width(), 200) << "the sliders take the new width";
    EXPECT_GT(window->lstAudio->height(), 600) << "the playlist takes the new height";
    ExpectEveryPartTidy("resized");

    window->resize(200, 200);
    Settle();
    EXPECT_EQ(Client()->size(), QSize(501, 618)) << "the design size is the smallest";
    ExpectEveryPartTidy("shrunk");
}

TEST_F(LayoutTest, AResizeAfterAnExchangeOfThePanelsKeepsWhereTheExchangeLeftThem) {
    OpenWith({});
    bool front = false;
    // The exchange runs before the window is first shown, so both the first layout and the resize
    // have to respect the places it left.
    SwapDeckPanels(window->Deck(1).fraPlayer, window->Deck(2).fraPlayer, window->xTab, front);
    Show();
    window->resize(window->width() + 200, window->height() + 100);
    Settle();
    EXPECT_EQ(TopTwips(window->Deck(2).fraPlayer), 0);
    EXPECT_EQ(TopTwips(window->Deck(1).fraPlayer), 0);
    EXPECT_EQ(TopTwips(window->xTab), 3435);
    // 493 + 200 = 693 for the width; the strip's height is 385 + 100 = 485.
    EXPECT_EQ(window->Deck(2).fraPlayer->size(), QSize(693, 194));
    EXPECT_EQ(window->xTab->size(), QSize(693, 485));
}

TEST_F(LayoutTest, AMeterPictureLargerThanItsRoomIsCutOffThere) {
    OpenWith({});
    Show();
    fixtures::CTempFolder::Write(folder / "large.bmp", Bitmap(420, 60));
    Picprogress* meter = window->Deck(1).VUleft;
    ASSERT_EQ(meter->put_image(folder / "large.bmp"), S_OK);
    Settle();
    // Two pixels more than the picture in each direction.
    EXPECT_EQ(meter->size(), QSize(422, 62)) << "the meter takes its picture's size";
    // Only direct children of the panel are checked, so this looks at the widget that holds the
    // meter. The holder has to keep its room while the meter inside it is larger.
    ExpectTidy(window->Deck(1).fraPlayer, window->Deck(1).fraPlayer->contentsRect(), "large meter");

    meter->put_image(folder / "util/keysec.dat");
    Settle();
    // Here the holder shrinks to the meter, so nothing is cut.
    EXPECT_EQ(meter->parentWidget()->size(), meter->size()) << "a picture that fits shows whole";
}
