/*
 * Rounds through floor and the fraction left over, so the current rounding mode plays no part;
 * RoundToLong adds the range check.
 */
#include "platform/toolkit/Rounding.h"

#include <cmath>
#include <limits>

double RoundHalfEven(double value) {
    if (!std::isfinite(value)) return value;
    double lower = std::floor(value);
    double fraction = value - lower;
    if (fraction > 0.5) return lower + 1.0;
    if (fraction < 0.5) return lower;
    // Exactly halfway: -2.5 has the floor -3, which is odd, so the result is -2.
    return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

HRESULT RoundToLong(double value, LONG* out) {
    double rounded = RoundHalfEven(value);
    // Written as a negated "in range" test because comparisons with NaN are false, which sends NaN
    // to the overflow result.
    if (!(rounded >= static_cast<double>(std::numeric_limits<LONG>::min()) &&
          rounded <= static_cast<double>(std::numeric_limits<LONG>::max())))
        return DISP_E_OVERFLOW;
    *out = static_cast<LONG>(rounded);
    return S_OK;
}
