#pragma once
// Conversion of real numbers to whole numbers as the toolkit does it: to the nearest, a half to
// the even neighbour (0.5 -> 0, 1.5 -> 2, 2.5 -> 2), whatever the floating-point environment.
#include "platform/base/HResult.h"
#include "platform/base/Types.h"

// NaN and infinities come back unchanged.
double RoundHalfEven(double value);
// DISP_E_OVERFLOW (and *out untouched) for NaN or a result outside the 32-bit range.
HRESULT RoundToLong(double value, LONG* out);
