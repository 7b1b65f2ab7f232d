#pragma once
// Identity of the tests' in-process server: a calculator class that the tests create by ProgID
// (through the registry and dlopen) and call late-bound.
#include "platform/com/Automation.h"

inline constexpr CLSID CLSID_TestCalc{0x5B0C6A1E, 0x2D47, 0x4E8A, {0x9C, 0x31, 0x7A, 0x52, 0xE0, 0x14, 0xB8, 0x6D}};
inline constexpr IID DIID_DTestCalc{0x5B0C6A1F, 0x2D47, 0x4E8A, {0x9C, 0x31, 0x7A, 0x52, 0xE0, 0x14, 0xB8, 0x6D}};
inline constexpr GUID LIBID_TestCalcLib{0x5B0C6A20, 0x2D47, 0x4E8A, {0x9C, 0x31, 0x7A, 0x52, 0xE0, 0x14, 0xB8, 0x6D}};
inline constexpr const char16_t* kTestCalcProgId = u"SPINVALE.TestCalc.1";

// DISPIDs of _DTestCalc.
constexpr DISPID kDispAdd = 1;        // long Add(long a, long b)
constexpr DISPID kDispScale = 2;      // double Scale(float value, float factor)
constexpr DISPID kDispNegate = 3;     // BOOL Negate(BOOL flag)
constexpr DISPID kDispConcat = 4;     // BSTR Concat(BSTR first, BSTR second)
constexpr DISPID kDispTwice = 5;      // short Twice(short value)
constexpr DISPID kDispFail = 6;       // void Fail(long scode): raises scode as an automation error
constexpr DISPID kDispGreeting = 10;  // property BSTR Greeting, "hello" at start
constexpr DISPID kDispLevel = 11;     // property float Level, 1.0 at start
constexpr DISPID kDispCount = 12;     // property long Count, read-only: the calls made so far
