#pragma once
// The console's shared module: the time text of the deck labels and cue labels, the display
// text of an audio file in a list, and the animated exchange of the two deck panels. All of it
// runs on the user-interface thread.
#include <string>
#include <string_view>

#include "platform/base/Types.h"

class QWidget;

// Minutes, seconds and hundredths of `milliseconds`, each at least two digits, joined by ":";
// every division truncates toward zero, so a negative count signs each non-zero field.
std::string TimeText(LONG milliseconds);

// How the type ending of a name is compared: every ending case-sensitively (files from the open
// dialog), or "mp3" in any case and the others case-sensitively (folders and search results).
enum class EndingMatch { CaseSensitive, Mp3AnyCase };

// The type suffix chosen by the last three characters of `name` (" (MP3 file)" ...).
std::string AudioTypeSuffix(std::string_view name, EndingMatch match);
// `name` without its last four characters, followed by its type suffix; false (and nothing
// written) for a name of fewer than four characters.
bool AudioDisplayText(std::string_view name, EndingMatch match, std::string* text);
// The part of `path` after its last "/".
std::string FileNamePart(std::string_view path);

// Widget tops kept in twips (1/1440 inch, 15 to a pixel), so that one-twip steps add up; the
// widget itself moves to the nearest whole pixel.
LONG TopTwips(const QWidget* widget);
void SetTopTwips(QWidget* widget, LONG twips);

// Slides the panel that is behind (Panel1 when Deck2Front is false, else Panel0) down below the
// front one and back up in front of it, moving Tabs with it and repainting the window at every
// step; `before` runs first (the window readies the controls the slide crosses). Inverts
// Deck2Front and returns the new value.
bool SwapDeckPanels(QWidget* Panel0, QWidget* Panel1, QWidget* Tabs, bool& Deck2Front,
                    void (*before)(QWidget* window) = nullptr);
