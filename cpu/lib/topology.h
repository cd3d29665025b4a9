// Where a processor sits in the package, core and thread topology, from its APIC id and what
// CPUID of the processor that asks says of the widths of each level.
#pragma once

#include <cstdint>

namespace cpu {

struct ProcessorLocation {
  uint32_t package, core, thread;
};
ProcessorLocation LocationOf(uint32_t apic_id);
// The same with every level that CPUID leaf 0x1F reports.
struct ProcessorLocation2 {
  uint32_t package, module, tile, die, core, thread;
};
ProcessorLocation2 ExtendedLocationOf(uint32_t apic_id);

}  // namespace cpu
