// 64-bit division by a native-width divisor without the compiler's runtime support routines,
// which the 32-bit firmware does not link.
#pragma once

#include "uefi/base_types.h"

namespace nv {

struct Quotient {
  UINT64 quotient;
  UINT64 remainder;
};

constexpr Quotient Divide(UINT64 value, UINT64 divisor) {
  if constexpr (sizeof(UINTN) == sizeof(UINT64)) {
    return {value / divisor, value % divisor};
  } else {
    if ((value >> 32) == 0 && (divisor >> 32) == 0) {
      return {static_cast<UINT32>(value) / static_cast<UINT32>(divisor),
              static_cast<UINT32>(value) % static_cast<UINT32>(divisor)};
    }
    UINT64 quotient = 0, remainder = 0;
    for (int bit = 63; bit >= 0; --bit) {
      remainder = (remainder << 1) | ((value >> bit) & 1);
      if (remainder >= divisor) {
        remainder -= divisor;
        quotient |= UINT64{1} << bit;
      }
    }
    return {quotient, remainder};
  }
}

constexpr UINT64 DivideRoundingUp(UINT64 value, UINT64 divisor) {
  const Quotient q = Divide(value, divisor);
  return q.quotient + (q.remainder != 0 ? 1 : 0);
}

}  // namespace nv
