#include "cpu/processor_shield/lock_down.h"

#include <cstring>

#include "base/debug/serial_log.h"
#include "base/hardware.h"
#include "base/memory_map.h"
#include "base/services.h"
#include "cpu/processor_shield/smm_paging.h"
#include "storage/lib/memory_map_capture.h"
#include "uefi/pi/dxe_services.h"

namespace shield {
namespace {

constexpr UINT64 k4Gb = UINT64{1} << 32;
constexpr UINT64 kLargePage = 0x200000;
constexpr UINT64 kPage = EFI_PAGE_SIZE;
constexpr size_t kMaxRanges = 256;

// What becomes not present: the memory map's entries of the class, then the untested reserved
// memory and the read-only runtime entries of the UEFI memory-attributes table.
constinit CapturedRange g_absent[kMaxRanges] = {};
constinit size_t g_absent_count = 0;
constinit SmramRange g_smram[4] = {};
constinit size_t g_smram_count = 0;

// Loader code and data, boot-services code and data, conventional, unusable, ACPI reclaim.
bool IsAbsentType(UINT32 type) {
  return (type >= EfiLoaderCode && type <= EfiBootServicesData) ||
         (type >= EfiConventionalMemory && type <= EfiACPIReclaimMemory);
}

void CaptureMemoryMap() {
  g_absent_count = 0;
  if (const auto map = FetchMemoryMap(*TheBootServices())) {
    for (size_t index = 0; index < map->Count(); ++index) {
      const EFI_MEMORY_DESCRIPTOR entry = map->At(index);
      if (!IsAbsentType(entry.Type) || entry.PhysicalStart >= k4Gb) continue;
      UINT64 length = entry.NumberOfPages * EFI_PAGE_SIZE;
      if (length > k4Gb - entry.PhysicalStart) length = k4Gb - entry.PhysicalStart;
      // Neighbours of the class become one range.
      if (g_absent_count > 0) {
        CapturedRange& last = g_absent[g_absent_count - 1];
        if (last.start + last.size == entry.PhysicalStart) {
          last.size += length;
          continue;
        }
      }
      if (g_absent_count == kMaxRanges) break;
      g_absent[g_absent_count++] = {entry.PhysicalStart, length, CapturedKind::kNotPresentClass};
    }
  }
}

void Keep(std::span<const nv::MemoryRange> ranges, CapturedKind kind) {
  for (const nv::MemoryRange& range : ranges) {
    if (g_absent_count == kMaxRanges || range.start >= k4Gb) return;
    const UINT64 size = range.size < k4Gb - range.start ? range.size : k4Gb - range.start;
    g_absent[g_absent_count++] = {range.start, size, kind};
  }
}

// Reserved memory that is present and initialised but not tested, from the GCD map.
void CaptureUntestedMemory() {
  auto* dxe = reinterpret_cast<DXE_SERVICES*>(TheDxeServices());
  if (dxe == nullptr) return;
  UINTN count = 0;
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR* descriptors = nullptr;
  if (dxe->GetMemorySpaceMap(&count, &descriptors) != EFI_SUCCESS) return;
  if (const auto untested = nv::UntestedReservedMemory({descriptors, count})) {
    Keep(*untested, CapturedKind::kUntested);
  }
  TheBootServices()->FreePool(descriptors);
}

// Runtime code and data that the UEFI memory-attributes table marks read-only.
void CaptureReadOnlyRuntime() {
  const auto table = FindConfigurationTable(nv::kMemoryAttributesTableGuid);
  if (!table || *table == nullptr) return;
  EFI_MEMORY_ATTRIBUTES_TABLE header;
  std::memcpy(&header, *table, sizeof(header));
  const UINT64 size = sizeof(header) + UINT64{header.NumberOfEntries} * header.DescriptorSize;
  if (size > SIZE_MAX) return;
  const ByteView bytes(static_cast<const uint8_t*>(*table), static_cast<size_t>(size));
  if (const auto read_only = nv::ReadOnlyRuntimeEntries(bytes)) {
    Keep(*read_only, CapturedKind::kReadOnlyRuntime);
  }
}

EFI_STATUS EFIAPI AtReadyToLock(const EFI_GUID*, void*, EFI_HANDLE) {
  CaptureMemoryMap();
  CaptureUntestedMemory();
  CaptureReadOnlyRuntime();
  Shield().lock_down_pending = true;
  return EFI_SUCCESS;
}

bool Overlaps(UINT64 range_start, UINT64 range_size, UINT64 start, UINT64 size) {
  return start < range_start + range_size && range_start < start + size;
}

bool InSmram(const ProcessorShield& shield, UINT64 start, UINT64 size) {
  if (shield.smrr.size != 0 && Overlaps(shield.smrr.base, shield.smrr.size, start, size)) {
    return true;
  }
  for (size_t index = 0; index < g_smram_count; ++index) {
    if (Overlaps(g_smram[index].start, g_smram[index].size, start, size)) return true;
  }
  return false;
}

void Change(UINT64 base, UINT64 length, UINT64 attributes, bool set) {
  (void)ChangeMemoryAttributes(base, length, attributes, set, false);
}

// Nothing outside SMRAM runs in SMM: 2 MB at a time, SMRAM's own pages split out.
void NoExecuteOutsideSmram(const ProcessorShield& shield) {
  for (UINT64 region = 0; region < k4Gb; region += kLargePage) {
    if (!InSmram(shield, region, kLargePage)) {
      Change(region, kLargePage, kMemoryXp, true);
      continue;
    }
    for (UINT64 page = region; page < region + kLargePage; page += kPage) {
      if (!InSmram(shield, page, kPage)) Change(page, kPage, kMemoryXp, true);
    }
  }
}

// The SMM images as the core's memory-attributes table lists their sections: code becomes
// read-only, everything else not executable.
void ProtectImages(const ProcessorShield& shield) {
  const EFI_SMM_SYSTEM_TABLE2& smst = *shield.smst;
  for (UINTN index = 0; index < smst.NumberOfTableEntries; ++index) {
    const EFI_CONFIGURATION_TABLE& table = smst.SmmConfigurationTable[index];
    if (table.VendorGuid != SMM_MEMORY_ATTRIBUTES_TABLE_GUID || table.VendorTable == nullptr) {
      continue;
    }
    const auto* bytes = static_cast<const uint8_t*>(table.VendorTable);
    EFI_MEMORY_ATTRIBUTES_TABLE header;
    std::memcpy(&header, bytes, sizeof(header));
    if (header.DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) return;
    for (UINT32 entry = 0; entry < header.NumberOfEntries; ++entry) {
      EFI_MEMORY_DESCRIPTOR descriptor;
      std::memcpy(&descriptor, bytes + sizeof(header) + size_t{entry} * header.DescriptorSize,
                  sizeof(descriptor));
      if (descriptor.NumberOfPages == 0 || descriptor.NumberOfPages > k4Gb / kPage) continue;
      Change(descriptor.PhysicalStart, descriptor.NumberOfPages * kPage,
             descriptor.Type == EfiRuntimeServicesCode ? kMemoryRo : kMemoryXp, true);
    }
    return;
  }
}

// Each tile's entry code is read-only and executable; the rest of the tile, where the save
// states and descriptors of other slots lie, writable and not executable, and so are the GDTs,
// the TSSs (which task switches write) and the IDT.
void ProtectTiles(const ProcessorShield& shield) {
  for (UINT32 slot = 0; slot < shield.slot_count; ++slot) {
    const UINT64 entry = shield.smbases[slot] + kEntryOffset;
    Change(entry, kPage, kMemoryRo, true);
    Change(entry, kPage, kMemoryXp, false);
    // The last slot's save state lies 28 KB above its entry page.
    const UINT64 rest = slot + 1 == shield.slot_count ? 7 * kPage : kTileSize - kPage;
    Change(entry + kPage, rest, kMemoryRo, false);
    Change(entry + kPage, rest, kMemoryXp, true);
  }
  const UINT64 gdt_bytes = UINT64{shield.slot_count} * shield.gdt_stride;
  Change(shield.gdts, (gdt_bytes + kPage - 1) & ~(kPage - 1), kMemoryXp, true);
  Change(shield.idt, kPage, kMemoryXp, true);
}

// Boot, loader, conventional, unusable and reclaimable memory of the captured map, untested
// memory and read-only runtime memory.
void RemoveAbsentMemory(const ProcessorShield& shield) {
  for (size_t index = 0; index < g_absent_count; ++index) {
    const CapturedRange& range = g_absent[index];
    const UINT64 start = range.start & ~(kPage - 1);
    const UINT64 end = (range.start + range.size) & ~(kPage - 1);
    if (end > start && !InSmram(shield, start, end - start)) {
      Change(start, end - start, kMemoryRp, true);
    }
  }
}

}  // namespace

Result<> PrepareLockDown(ProcessorShield& shield) {
  auto* access = FindProtocol<EFI_SMM_ACCESS2_PROTOCOL>(EFI_SMM_ACCESS2_PROTOCOL_GUID);
  if (access == nullptr) return Failure(EFI_NOT_FOUND);
  EFI_SMRAM_DESCRIPTOR map[4];
  UINTN size = sizeof(map);
  TRY(FromStatus(access->GetCapabilities(access, &size, map)));
  g_smram_count = size / sizeof(EFI_SMRAM_DESCRIPTOR);
  for (size_t index = 0; index < g_smram_count; ++index) {
    g_smram[index] = {map[index].CpuStart, map[index].PhysicalSize};
  }
  void* registration = nullptr;
  return FromStatus(shield.smst->SmmRegisterProtocolNotify(&EFI_SMM_READY_TO_LOCK_PROTOCOL_GUID,
                                                           AtReadyToLock, &registration));
}

std::span<const CapturedRange> CapturedRanges() { return {g_absent, g_absent_count}; }

std::span<const SmramRange> SmramRanges() { return {g_smram, g_smram_count}; }

void LockDownIfDue(ProcessorShield& shield) {
  if (!shield.lock_down_pending) return;
  shield.lock_down_pending = false;
  NoExecuteOutsideSmram(shield);
  ProtectImages(shield);
  ProtectTiles(shield);
  RemoveAbsentMemory(shield);
  // Last, as the splits above add table pages.
  if (const auto locked = LockPageTable(); !locked) {
    serial_log::Print("Zera: the SMM page table stays writable: %r\n", locked.error());
  }
  FlushTlbs();
}

}  // namespace shield
