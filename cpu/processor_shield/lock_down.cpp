#include "cpu/processor_shield/lock_down.h"

#include "base/hardware.h"
#include "base/memory_map.h"
#include "base/services.h"
#include "cpu/processor_shield/smm_paging.h"

namespace shield {
namespace {

constexpr UINT64 k4Gb = UINT64{1} << 32;
constexpr UINT64 kLargePage = 0x200000;
constexpr size_t kMaxRanges = 256;

struct Range {
  UINT64 start;
  UINT64 size;
};

constinit Range g_absent[kMaxRanges] = {};
constinit size_t g_absent_count = 0;
constinit Range g_smram[4] = {};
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
        Range& last = g_absent[g_absent_count - 1];
        if (last.start + last.size == entry.PhysicalStart) {
          last.size += length;
          continue;
        }
      }
      if (g_absent_count == kMaxRanges) break;
      g_absent[g_absent_count++] = {entry.PhysicalStart, length};
    }
  }
}

EFI_STATUS EFIAPI AtReadyToLock(const EFI_GUID*, void*, EFI_HANDLE) {
  CaptureMemoryMap();
  Shield().lock_down_pending = true;
  return EFI_SUCCESS;
}

bool InSmram(UINT64 start, UINT64 size) {
  for (size_t index = 0; index < g_smram_count; ++index) {
    const Range& range = g_smram[index];
    if (start < range.start + range.size && range.start < start + size) return true;
  }
  return false;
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

void LockDownIfDue(ProcessorShield& shield) {
  if (!shield.lock_down_pending) return;
  shield.lock_down_pending = false;
  // Nothing outside SMRAM runs in SMM: 2 MB at a time, SMRAM's own pages split out.
  for (UINT64 region = 0; region < k4Gb; region += kLargePage) {
    if (!InSmram(region, kLargePage)) {
      (void)ChangeMemoryAttributes(region, kLargePage, kMemoryXp, true, false);
      continue;
    }
    for (UINT64 page = region; page < region + kLargePage; page += EFI_PAGE_SIZE) {
      if (!InSmram(page, EFI_PAGE_SIZE)) {
        (void)ChangeMemoryAttributes(page, EFI_PAGE_SIZE, kMemoryXp, true, false);
      }
    }
  }
  for (size_t index = 0; index < g_absent_count; ++index) {
    const Range& range = g_absent[index];
    const UINT64 start = range.start & ~UINT64{EFI_PAGE_SIZE - 1};
    const UINT64 end = (range.start + range.size) & ~UINT64{EFI_PAGE_SIZE - 1};
    if (end > start && !InSmram(start, end - start)) {
      (void)ChangeMemoryAttributes(start, end - start, kMemoryRp, true, false);
    }
  }
  FlushTlbs();
}

}  // namespace shield
