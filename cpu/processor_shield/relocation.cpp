#include "cpu/processor_shield/relocation.h"

#include "base/hardware.h"
#include "base/pages.h"
#include "cpu/processor_shield/processor_shield.h"

namespace shield {
namespace {

constexpr UINT64 kOldSmbaseAlignment = 0x8000;
constexpr UINT64 kAlignmentPages = 8;

constexpr UINT32 kExtendedFeatures = 0x80000001;
constexpr UINT32 kLongMode = 1u << 29;  // EDX of the extended features

// Where the save-state maps keep what relocation reads and changes, from the default SMBASE. A
// revision whose low half is 0 names a map with the SMBASE at 0x3FEF8 and the auto-halt word at
// 0x3FF02: the 32-bit map, with EIP at 0x3FFF0, or on a processor of the 64-bit width the older
// 64-bit map, with RIP at 0x3FFD8 and CR3 at 0x3FFF0. Any other revision names the 64-bit map with
// the SMBASE at 0x3FF00, RIP at 0x3FF78 and the auto-halt flag in the byte at 0x3FEC9.
constexpr UINT64 kRevision = 0x3FEFC;
constexpr UINT64 kSmbase64 = 0x3FF00, kSmbase32 = 0x3FEF8;
constexpr UINT64 kRip64 = 0x3FF78, kEip32 = 0x3FFF0, kOlderRip64 = 0x3FFD8;
constexpr UINT64 kAutoHalt64 = 0x3FEC9, kAutoHalt32 = 0x3FF02;

bool HasMap64() { return (hw::Read32(kRevision) & 0xFFFF) != 0; }

}  // namespace

ProcessorModel ReadProcessorModel() {
  const UINT32 eax = hw::Cpuid(1).eax;
  const UINT32 family = (eax >> 8) & 0xF;
  UINT32 model = (eax >> 4) & 0xF;
  if (family == 6 || family == 0xF) model |= ((eax >> 16) & 0xF) << 4;
  return {family, model};
}

UINT32 SaveStateWidth() {
  if (hw::Cpuid(0x80000000).eax >= kExtendedFeatures &&
      (hw::Cpuid(kExtendedFeatures).edx & kLongMode) != 0) {
    return 64;
  }
  const ProcessorModel processor = ReadProcessorModel();
  const bool wide_model =
      processor.model == 0x0F || processor.model == 0x17 || processor.model == 0x1C;
  return processor.family == 6 && wide_model ? 64 : 32;
}

Result<UINT64> AllocateTiles(TilePages& pages, UINT32 slots) {
  const UINT64 count = PagesFor(kEntryOffset + (UINT64{slots} - 1) * kTileSize);
  const UINT32 family = ReadProcessorModel().family;
  if (family != 4 && family != 5) return pages.Allocate(count);
  const UINT64 allocated = TRY(pages.Allocate(count + kAlignmentPages));
  const UINT64 start = (allocated + kOldSmbaseAlignment - 1) & ~(kOldSmbaseAlignment - 1);
  const UINT64 before = (start - allocated) / EFI_PAGE_SIZE;
  if (before != 0) pages.Free(allocated, before);
  if (before != kAlignmentPages)
    pages.Free(start + count * EFI_PAGE_SIZE, kAlignmentPages - before);
  return start;
}

void WriteRelocatedSmbase(UINT32 smbase) {
  hw::Write32(HasMap64() ? kSmbase64 : kSmbase32, smbase);
}

UINT32 RedirectReturn(UINT32 stub, UINT32 save_state_width) {
  if (HasMap64()) {
    const UINT64 rip = hw::Read64(kRip64);
    hw::Write64(kRip64, stub);
    hw::Write8(kAutoHalt64, hw::Read8(kAutoHalt64) & 0xFE);
    return static_cast<UINT32>(rip);
  }
  hw::Write16(kAutoHalt32, hw::Read16(kAutoHalt32) & 0xFFFE);
  // An EIP of 0 is CR3 of a processor that paged nothing, when the width says the older 64-bit
  // map.
  if (const UINT32 eip = hw::Read32(kEip32); eip != 0 || save_state_width != 64) {
    hw::Write32(kEip32, stub);
    return eip;
  }
  const UINT64 rip = hw::Read64(kOlderRip64);
  hw::Write64(kOlderRip64, stub);
  return static_cast<UINT32>(rip);
}

}  // namespace shield
