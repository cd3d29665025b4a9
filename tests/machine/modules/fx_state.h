// The x87 and SSE state of the calling processor, for probes that check that an SMI leaves it as
// the interrupted code had it.
#pragma once

#include <cstring>

#include "base/hardware.h"
#include "uefi/base_types.h"

namespace fx_state {

struct alignas(16) Area {
  uint8_t bytes[512];
};

// The control and status words, the x87 registers and XMM0-7; the rest of the area is reserved.
inline constexpr size_t kArchitectural = 288;

inline void Save(Area& area) { asm volatile("fxsave %0" : "+m"(area)); }

// Turns SSE on (the operating system's bits in CR4, which DXE need not have set) and leaves known
// values in x87 registers and in XMM0, XMM3 and XMM7.
inline void LoadPattern() {
  hw::WriteCr4(hw::ReadCr4() | (1u << 9) | (1u << 10));
  static constexpr UINT32 kPattern[4] = {0x12345678, 0x9ABCDEF0, 0x0F1E2D3C, 0x4B5A6978};
  asm volatile(
      "fninit\n"
      "fld1\n"
      "fldz\n"
      "fld1\n"
      "movups %0, %%xmm0\n"
      "movups %0, %%xmm3\n"
      "movups %0, %%xmm7\n" ::"m"(kPattern)
      : "memory");
}

// Empties the x87 stack again.
inline void Reset() { asm volatile("fninit" ::: "memory"); }

inline bool Same(const Area& before, const Area& after) {
  return std::memcmp(before.bytes, after.bytes, kArchitectural) == 0;
}

}  // namespace fx_state
