#pragma once
// Message boxes raised below the window toolkit. Without a handler the caption and text go to
// standard error and the call returns IDOK at once, so nothing blocks on a headless machine.
// A host with a running toolkit installs a handler that shows a real box.
#include <functional>
#include <string_view>

#include "platform/base/Types.h"

constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

using MessageBoxHandler = std::function<int(std::string_view text, std::string_view caption, UINT flags)>;

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT flags);
// Installs `handler` (an empty one restores standard error); returns the previous handler.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);
