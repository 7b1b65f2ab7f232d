#pragma once
// Colours as the toolkit's controls keep them: 0x00BBGGRR for a plain colour (red in the low
// byte), or, with the top bit set, a system colour named by the low 31 bits.
#include <QColor>

#include "platform/base/Types.h"

using OLE_COLOR = DWORD;

constexpr OLE_COLOR kSystemColourFlag = 0x80000000u;

constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWFRAME = 6;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_GRAYTEXT = 17;
constexpr int COLOR_BTNTEXT = 18;
constexpr int COLOR_BTNHIGHLIGHT = 20;

constexpr OLE_COLOR RGB(BYTE r, BYTE g, BYTE b) {
    return static_cast<OLE_COLOR>(r) | (static_cast<OLE_COLOR>(g) << 8) | (static_cast<OLE_COLOR>(b) << 16);
}

// The plain colour of system colour `index` from a fixed light theme, so that drawing is the
// same on every machine; 0 (black) for an index the table does not hold.
DWORD GetSysColor(int index);
// A plain colour as it stands, a system colour looked up.
OLE_COLOR ResolveColour(OLE_COLOR colour);
// The Qt colour of `colour`, resolved first.
QColor ToQColor(OLE_COLOR colour);
