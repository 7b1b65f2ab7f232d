#pragma once
// One message of the ticker. Width, Left and Right are the ticker's layout (in pixels on the
// whole strip); Colour -1 stands for the ticker's ForeColor.
#include <string>

#include "platform/com/Automation.h"

class cMessageData {
  public:
    cMessageData() { VariantInit(&ItemData); }
    ~cMessageData() { VariantClear(&ItemData); }
    cMessageData(const cMessageData&) = delete;
    cMessageData& operator=(const cMessageData&) = delete;

    std::string Text;
    VARIANT ItemData;  // owned; starts empty
    LONG Width = 0;
    LONG Left = 0;
    LONG Right = 0;
    LONG Colour = -1;
};
