// 64-bit division without the compiler's runtime routines, which 32-bit firmware does not link.
// There a dividend and divisor that both fit in 32 bits take the processor's division; a divisor
// below 2^16 divides the dividend 16 bits at a time, so that every step fits in 32-bit arithmetic;
// any other divisor goes bit by bit.
#pragma once

#include "uefi/base_types.h"

struct Division {
  UINT64 Quotient;
  UINT64 Remainder;
};

// The 32-bit way, on its own so that host tests can hold it against the processor's division.
// `divisor` is not 0.
constexpr Division DivideIn32Bits(UINT64 dividend, UINT64 divisor) {
  constexpr UINT64 kLow32 = 0xFFFFFFFF;
  constexpr UINT64 kLow16 = 0xFFFF;
  if (dividend <= kLow32 && divisor <= kLow32) {
    const auto low_dividend = static_cast<UINT32>(dividend);
    const auto low_divisor = static_cast<UINT32>(divisor);
    return {low_dividend / low_divisor, low_dividend % low_divisor};
  }
  UINT64 quotient = 0;
  if (divisor <= kLow16) {
    const auto small = static_cast<UINT32>(divisor);
    UINT32 remainder = 0;
    for (int shift = 48; shift >= 0; shift -= 16) {
      const UINT32 part = (remainder << 16) | static_cast<UINT32>((dividend >> shift) & kLow16);
      quotient |= UINT64{part / small} << shift;
      remainder = part % small;
    }
    return {quotient, remainder};
  }
  // A remainder left by a subtraction is below 2^63, so the shift loses none of its bits.
  UINT64 remainder = 0;
  for (int bit = 63; bit >= 0; --bit) {
    remainder = (remainder << 1) | ((dividend >> bit) & 1);
    if (remainder >= divisor) {
      remainder -= divisor;
      quotient |= UINT64{1} << bit;
    }
  }
  return {quotient, remainder};
}

constexpr Division Divide(UINT64 dividend, UINT64 divisor) {
  if constexpr (sizeof(UINTN) == sizeof(UINT64)) {
    return {dividend / divisor, dividend % divisor};
  } else {
    return DivideIn32Bits(dividend, divisor);
  }
}

constexpr UINT64 DivideRoundingUp(UINT64 dividend, UINT64 divisor) {
  const Division division = Divide(dividend, divisor);
  return division.Quotient + (division.Remainder != 0 ? 1 : 0);
}
