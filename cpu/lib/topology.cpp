// The topology levels from CPUID: leaf 0xB where the processor has it, AMD's topology leaves or
// the older leaves 1 and 4 otherwise, and leaf 0x1F for the extended levels.
#include "cpu/lib/topology.h"

#include <bit>

#include "base/hardware.h"
#include "cpu/lib/processor_vendor.h"

namespace cpu {
namespace {

constexpr uint32_t kCpuidFeatures = 1;
constexpr uint32_t kHyperThreading = 1u << 28;  // EDX
constexpr uint32_t kCpuidCacheParameters = 4;
constexpr uint32_t kCpuidTopology = 0xB;
constexpr uint32_t kCpuidTopologyV2 = 0x1F;
constexpr uint32_t kCpuidMaxExtended = 0x80000000;
constexpr uint32_t kCpuidExtendedFeatures = 0x80000001;
constexpr uint32_t kAmdTopologyExtensions = 1u << 22;  // ECX
constexpr uint32_t kCpuidAddressSizes = 0x80000008;
constexpr uint32_t kCpuidAmdProcessorTopology = 0x8000001E;

constexpr uint32_t kLevelTypeShift = 8;
constexpr uint32_t kLevelTypeMask = 0xFF;
constexpr uint32_t kShiftMask = 0x1F;
enum LevelType : uint32_t { kInvalid = 0, kSmt = 1, kCore = 2, kModule = 3, kTile = 4, kDie = 5 };

// The number of bits that `count` ids need, 0 for one.
uint32_t BitsFor(uint32_t count) { return count <= 1 ? 0 : std::bit_width(count - 1); }

uint32_t Field(uint32_t id, uint32_t shift, uint32_t bits) {
  return bits >= 32 ? id >> shift : (id >> shift) & ((1u << bits) - 1);
}

}  // namespace

ProcessorLocation LocationOf(uint32_t apic_id) {
  if ((hw::Cpuid(kCpuidFeatures).edx & kHyperThreading) == 0) return {0, 0, 0};
  const uint32_t max_basic = hw::Cpuid(kCpuidVendor).eax;
  uint32_t thread_bits = 0;
  uint32_t core_bits = 0;
  if (max_basic > 10 && hw::Cpuid(kCpuidTopology, 0).ebx != 0) {
    thread_bits = hw::Cpuid(kCpuidTopology, 0).eax & kShiftMask;
    for (uint32_t subleaf = 1;; ++subleaf) {
      const hw::CpuidResult level = hw::Cpuid(kCpuidTopology, subleaf);
      const uint32_t type = (level.ecx >> kLevelTypeShift) & kLevelTypeMask;
      if (type == kInvalid) break;
      if (type == kCore) {
        core_bits = (level.eax & kShiftMask) - thread_bits;
        break;
      }
    }
  } else {
    uint32_t logical = (hw::Cpuid(kCpuidFeatures).ebx >> 16) & 0xFF;
    uint32_t cores = 1;
    const bool amd = IsAmdProcessor();
    if (amd) {
      if (hw::Cpuid(kCpuidMaxExtended).eax >= kCpuidAmdProcessorTopology &&
          (hw::Cpuid(kCpuidExtendedFeatures).ecx & kAmdTopologyExtensions) != 0) {
        logical = 1u << ((hw::Cpuid(kCpuidAddressSizes).ecx >> 12) & 0xF);
        cores = logical / (((hw::Cpuid(kCpuidAmdProcessorTopology).ebx >> 8) & 0xFF) + 1);
      }
    } else if (max_basic >= kCpuidCacheParameters) {
      cores = ((hw::Cpuid(kCpuidCacheParameters, 0).eax >> 14) & 0xFFF) + 1;
    }
    if (cores == 0) cores = 1;
    thread_bits = BitsFor(logical / cores);
    core_bits = BitsFor(cores);
  }
  return {apic_id >> (thread_bits + core_bits), Field(apic_id, thread_bits, core_bits),
          Field(apic_id, 0, thread_bits)};
}

ProcessorLocation2 ExtendedLocationOf(uint32_t apic_id) {
  if (hw::Cpuid(kCpuidVendor).eax < kCpuidTopologyV2) {
    const ProcessorLocation location = LocationOf(apic_id);
    return {location.package, 0, 0, 0, location.core, location.thread};
  }
  // The shift of each level type up to and including it; a level not reported takes the width
  // of the one below.
  uint32_t shifts[kDie + 1] = {};
  for (uint32_t subleaf = 0;; ++subleaf) {
    const hw::CpuidResult level = hw::Cpuid(kCpuidTopologyV2, subleaf);
    const uint32_t type = (level.ecx >> kLevelTypeShift) & kLevelTypeMask;
    if (type == kInvalid || subleaf > 0xFF) break;
    if (type <= kDie) shifts[type] = level.eax & kShiftMask;
  }
  for (uint32_t type = kCore; type <= kDie; ++type) {
    if (shifts[type] < shifts[type - 1]) shifts[type] = shifts[type - 1];
  }
  return {apic_id >> shifts[kDie],
          Field(apic_id, shifts[kCore], shifts[kModule] - shifts[kCore]),
          Field(apic_id, shifts[kModule], shifts[kTile] - shifts[kModule]),
          Field(apic_id, shifts[kTile], shifts[kDie] - shifts[kTile]),
          Field(apic_id, shifts[kSmt], shifts[kCore] - shifts[kSmt]),
          Field(apic_id, 0, shifts[kSmt])};
}

}  // namespace cpu
