// 32-bit multiply-then-divide with a 64-bit intermediate product.
#pragma once

#include "win32/Types.h"

// number * numerator / denominator, rounded to the nearest integer with halves away from
// zero. Returns -1 when denominator is 0 or the result does not fit in 32 bits (so -1 is
// also an ordinary result, as callers of the platform function know).
INT MulDiv(INT number, INT numerator, INT denominator);
