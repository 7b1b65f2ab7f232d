#pragma once
// Real message boxes for a program whose window system runs. Until this is installed (and
// whenever a test has installed its own sink) message boxes go through the base layer's sink.
#include <string_view>

#include "platform/base/MessageBox.h"

// Shows message boxes as modal toolkit windows from now on. Does nothing and returns false
// when no application object runs, when it runs on a window-less platform ("offscreen",
// "minimal"), or when a handler is already installed. Call on the user-interface thread.
bool InstallMessageBoxWindow();

// The toolkit's MsgBox: `text` with `flags` (buttons and icon) under `title`; the button pressed.
int MsgBox(std::string_view text, UINT flags, std::string_view title);
