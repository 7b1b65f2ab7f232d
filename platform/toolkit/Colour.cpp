#include "platform/toolkit/Colour.h"

#include <array>

namespace {

// Indices 0 to 24 of the system colours.
constexpr std::array<DWORD, 25> kSystemColours{
    RGB(200, 200, 200),  // scroll bar
    RGB(0, 0, 0),        // desktop
    RGB(153, 180, 209),  // active caption
    RGB(191, 205, 219),  // inactive caption
    RGB(240, 240, 240),  // menu
    RGB(255, 255, 255),  // window
    RGB(100, 100, 100),  // window frame
    RGB(0, 0, 0),        // menu text
    RGB(0, 0, 0),        // window text
    RGB(0, 0, 0),        // caption text
    RGB(180, 180, 180),  // active border
    RGB(244, 247, 252),  // inactive border
    RGB(171, 171, 171),  // application workspace
    RGB(0, 120, 215),    // highlight
    RGB(255, 255, 255),  // highlight text
    RGB(240, 240, 240),  // button face
    RGB(160, 160, 160),  // button shadow
    RGB(109, 109, 109),  // grey text
    RGB(0, 0, 0),        // button text
    RGB(0, 0, 0),        // inactive caption text
    RGB(255, 255, 255),  // button highlight
    RGB(105, 105, 105),  // 3-D dark shadow
    RGB(227, 227, 227),  // 3-D light
    RGB(0, 0, 0),        // tooltip text
    RGB(255, 255, 225),  // tooltip background
};

}  // namespace

DWORD GetSysColor(int index) {
    if (index < 0 || index >= static_cast<int>(kSystemColours.size())) return 0;
    return kSystemColours[static_cast<std::size_t>(index)];
}

OLE_COLOR ResolveColour(OLE_COLOR colour) {
    if (colour & kSystemColourFlag) return GetSysColor(static_cast<int>(colour & ~kSystemColourFlag));
    return colour;
}

QColor ToQColor(OLE_COLOR colour) {
    OLE_COLOR plain = ResolveColour(colour);
    return QColor(static_cast<int>(plain & 0xFF), static_cast<int>((plain >> 8) & 0xFF),
                  static_cast<int>((plain >> 16) & 0xFF));
}
