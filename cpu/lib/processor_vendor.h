// Which vendor made the processor that runs the code, by CPUID leaf 0.
#pragma once

#include "base/hardware.h"

namespace cpu {

inline constexpr uint32_t kCpuidVendor = 0;
inline constexpr uint32_t kAmdVendorEbx = 0x68747541;  // "Auth" of "AuthenticAMD"

inline bool IsAmdProcessor() { return hw::Cpuid(kCpuidVendor).ebx == kAmdVendorEbx; }

}  // namespace cpu
