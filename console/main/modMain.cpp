/*
 * Formats times, builds the display text of audio files and animates the exchange of the two deck
 * panels. The text helpers build on each other: AudioDisplayText shortens the name and gets its
 * suffix from AudioTypeSuffix, which compares endings through EndsWith. The animation depends on
 * tops stored in twips as a widget property.
 */
#include "console/main/modMain.h"

#include <QWidget>
#include <cmath>
#include <cstdio>

namespace {

// One field: at least two digits, a minus sign before the digits of a negative value.
std::string Field(LONG value) {
    char text[16];
    if (value < 0) {
        // The sign is written apart from the digits because "%02ld" counts it in the width: -5
        // would become "-5", not "-05".
        std::snprintf(text, sizeof text, "-%02ld", -static_cast<long>(value));
    } else {
        std::snprintf(text, sizeof text, "%02ld", static_cast<long>(value));
    }
    return text;
}

// Only the name is folded, so `ending` must be three lower-case letters.
bool EndsWith(std::string_view name, std::string_view ending, bool anyCase) {
    if (name.size() < 3) return false;
    std::string_view last = name.substr(name.size() - 3);
    for (std::size_t i = 0; i < 3; ++i) {
        char c = last[i];
        if (anyCase && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != ending[i]) return false;
    }
    return true;
}

constexpr const char* kTwipsProperty = "spinvaleTopTwips";

}  // namespace

// 83456 gives 1 minute, 23 seconds and 45 hundredths, "01:23:45"; -1500 gives "00:-01:-50".
std::string TimeText(LONG milliseconds) {
    // C++ division truncates toward zero and % keeps the dividend's sign, as the display wants.
    LONG minutes = milliseconds / 60000;
    LONG seconds = (milliseconds % 60000) / 1000;
    LONG hundredths = ((milliseconds % 60000) % 1000) / 10;
    return Field(minutes) + ":" + Field(seconds) + ":" + Field(hundredths);
}

std::string AudioTypeSuffix(std::string_view name, EndingMatch match) {
    bool mp3AnyCase = match == EndingMatch::Mp3AnyCase;
    if (EndsWith(name, "cda", false)) return " (audio track)";
    if (EndsWith(name, "mp3", mp3AnyCase)) return " (MP3 file)";
    if (EndsWith(name, "wav", false)) return " (Wav file)";
    if (EndsWith(name, "ogg", false)) return " (Ogg Vorbis file)";
    if (EndsWith(name, "wma", false)) return " (Windows Media Audio)";
    if (EndsWith(name, "aif", false)) return " (Aif - Mac)";
    return " (unknown audio format)";
}

bool AudioDisplayText(std::string_view name, EndingMatch match, std::string* text) {
    if (name.size() < 4) return false;
    *text = std::string(name.substr(0, name.size() - 4)) + AudioTypeSuffix(name, match);
    return true;
}

std::string FileNamePart(std::string_view path) {
    std::size_t slash = path.rfind('/');
    // A path without a slash is returned whole; one that ends in a slash gives an empty name,
    // which AudioDisplayText refuses.
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

LONG TopTwips(const QWidget* widget) {
    QVariant stored = widget->property(kTwipsProperty);
    // Once stored, the property wins over the real position, so later moves must go through
    // SetTopTwips.
    if (stored.isValid()) return stored.toInt();
    return widget->y() * 15;
}

void SetTopTwips(QWidget* widget, LONG twips) {
    widget->setProperty(kTwipsProperty, static_cast<int>(twips));
    // 7 twips round to pixel 0 and 8 to pixel 1; reading the top back from pixels would lose such
    // steps.
    widget->move(widget->x(), static_cast<int>(std::lround(twips / 15.0)));
}

bool SwapDeckPanels(QWidget* Panel0, QWidget* Panel1, QWidget* Tabs, bool& Deck2Front,
                    void (*before)(QWidget* window)) {
    QWidget* window = Panel0->window();
    if (before) before(window);
    QWidget* behind = Deck2Front ? Panel0 : Panel1;
    // From top 0 this takes 2901 steps and stops at 2901. Tabs moves by the same number of steps
    // down and up, so it returns to its own top.
    while (TopTwips(behind) <= 2900) {
        SetTopTwips(behind, TopTwips(behind) + 1);
        SetTopTwips(Tabs, TopTwips(Tabs) + 1);
        window->repaint();
    }
    // The panel comes to the front at its lowest point, so the way back up runs over the other
    // one.
    behind->raise();
    // Back up to top 0, the panels' design place, so that every exchange ends where it began.
    while (TopTwips(behind) > 0) {
        SetTopTwips(behind, TopTwips(behind) - 1);
        SetTopTwips(Tabs, TopTwips(Tabs) - 1);
        window->repaint();
    }
    Deck2Front = !Deck2Front;
    return Deck2Front;
}
