// 64-bit division by a small divisor without the compiler's runtime helpers, which 32-bit
// firmware does not link. There the dividend is divided 16 bits at a time, so that every step fits
// in 32-bit arithmetic.
#pragma once

#include "uefi/base_types.h"

struct SmallQuotient {
  UINT64 Quotient;
  UINT32 Remainder;
};

// The 32-bit way, on its own so that host tests can hold it against the processor's division.
// `divisor` is 1 to 65535.
constexpr SmallQuotient DivideBySmallInParts(UINT64 dividend, UINT32 divisor) {
  UINT64 quotient = 0;
  UINT32 remainder = 0;
  for (int shift = 48; shift >= 0; shift -= 16) {
    const UINT32 part = (remainder << 16) | UINT32((dividend >> shift) & 0xFFFF);
    quotient |= UINT64(part / divisor) << shift;
    remainder = part % divisor;
  }
  return {quotient, remainder};
}

constexpr SmallQuotient DivideBySmall(UINT64 dividend, UINT32 divisor) {
  if constexpr (sizeof(UINTN) == sizeof(UINT64)) {
    return {dividend / divisor, UINT32(dividend % divisor)};
  } else {
    return DivideBySmallInParts(dividend, divisor);
  }
}
