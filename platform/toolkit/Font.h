#pragma once
// The toolkit's font object: what a control stores of its font and hands to its surface.
#include <QFont>
#include <string>

#include "platform/base/Types.h"

struct StdFont {
    std::string Name;
    double Size = 8.25;  // points
    SHORT Weight = 400;  // 400 regular, 700 bold
    bool Italic = false;
    bool Underline = false;
    bool Strikethrough = false;

    friend bool operator==(const StdFont&, const StdFont&) = default;
};

QFont ToQFont(const StdFont& font);
StdFont FromQFont(const QFont& font);
