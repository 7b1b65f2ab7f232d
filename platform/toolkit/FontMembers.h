#pragma once
// The toolkit's font object for late binding: the members of the standard font interface, by
// their dispatch identifiers, over a control's font. A control lists them in a table of their
// own and serves it as an object of its own (a ControlDispatch), so the object reads the
// control's font at every call, hands every change to the control at once, and fails like the
// control's own interface once the control is gone. User-interface thread only.
#include <functional>

#include "platform/com/Automation.h"
#include "platform/toolkit/Dispatch.h"
#include "platform/toolkit/Font.h"

namespace FontDispid {
constexpr DISPID Name = 0;
constexpr DISPID Size = 2;  // points, a double
constexpr DISPID Bold = 3;
constexpr DISPID Italic = 4;
constexpr DISPID Underline = 5;
constexpr DISPID Strikethrough = 6;
constexpr DISPID Weight = 7;
}  // namespace FontDispid

// Adds the font members to `table`: each read asks `read` for the font, each put hands the
// changed font to `write`. A size of 0 or less, or a weight outside 1..1000, is refused.
void AddFontMembers(DispatchTable& table, std::function<StdFont()> read, std::function<void(const StdFont&)> write);

// Reads any font object through those members: the name and the size, and where the object
// has them the weight (else Bold), Italic, Underline and Strikethrough. E_POINTER for none;
// the object's failure when the name or the size cannot be read.
HRESULT FontFromDispatch(IDispatch* font, StdFont* out);
