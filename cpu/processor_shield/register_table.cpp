#include "cpu/processor_shield/register_table.h"

#include <cstring>

#include "base/hardware.h"

namespace shield {
namespace {

using cpu::RegisterTableEntry;
using cpu::RegisterType;

constexpr uintptr_t kCr0CacheDisable = uintptr_t{1} << 30;
constexpr uintptr_t kCr0NotWriteThrough = uintptr_t{1} << 29;

// Memory-mapped registers may be shared between processors: one read-modify-write at a time.
constinit volatile UINT32 g_mmio_lock = 0;

UINT64 FieldMask(const RegisterTableEntry& entry) {
  if (entry.BitCount >= 64) return ~UINT64{0};
  return ((UINT64{1} << entry.BitCount) - 1) << entry.FirstBit;
}

UINT64 FieldOf(const RegisterTableEntry& entry, UINT64 value) {
  return (value & FieldMask(entry)) >> (entry.BitCount >= 64 ? 0 : entry.FirstBit);
}

UINT64 WithField(const RegisterTableEntry& entry, UINT64 value) {
  if (entry.BitCount >= 64) return entry.Value;
  const UINT64 mask = FieldMask(entry);
  return (value & ~mask) | ((entry.Value << entry.FirstBit) & mask);
}

bool AlreadyHolds(const RegisterTableEntry& entry, UINT64 current) {
  return entry.TestThenWrite && FieldOf(entry, current) == entry.Value;
}

void WriteMsrEntry(const RegisterTableEntry& entry) {
  const UINT64 current = hw::ReadMsr(entry.Index);
  if (AlreadyHolds(entry, current)) return;
  hw::WriteMsr(entry.Index, WithField(entry, current));
}

void WriteControlRegister(const RegisterTableEntry& entry) {
  uintptr_t (*read)() = nullptr;
  void (*write)(uintptr_t) = nullptr;
  switch (entry.Index) {
    case 0:
      read = hw::ReadCr0, write = hw::WriteCr0;
      break;
    case 3:
      read = hw::ReadCr3, write = hw::WriteCr3;
      break;
    case 4:
      read = hw::ReadCr4, write = hw::WriteCr4;
      break;
    default:  // CR2 holds no setting worth restoring; other numbers name no register
      return;
  }
  const UINT64 current = read();
  if (AlreadyHolds(entry, current)) return;
  write(static_cast<uintptr_t>(WithField(entry, current)));
}

void WriteMemoryMapped(const RegisterTableEntry& entry) {
  const UINT64 address = entry.Index | (UINT64{entry.HighIndex} << 32);
  while (__atomic_exchange_n(&g_mmio_lock, 1, __ATOMIC_ACQUIRE) != 0) hw::CpuPause();
  const UINT64 current = hw::Read32(address);
  hw::Write32(address, static_cast<UINT32>(WithField(entry, current)));
  __atomic_store_n(&g_mmio_lock, 0, __ATOMIC_RELEASE);
}

void SetCaching(bool enabled) {
  const uintptr_t cr0 = hw::ReadCr0();
  if (enabled) {
    hw::WriteCr0(cr0 & ~(kCr0CacheDisable | kCr0NotWriteThrough));
    return;
  }
  hw::WriteCr0(cr0 | kCr0CacheDisable);
  hw::WriteBackInvalidateCaches();
}

void Release(UINT64 semaphore) {
  __atomic_add_fetch(static_cast<UINT32*>(hw::PhysicalPointer(semaphore)), 1, __ATOMIC_SEQ_CST);
}

void Wait(UINT64 semaphore) {
  auto* word = static_cast<UINT32*>(hw::PhysicalPointer(semaphore));
  for (;;) {
    UINT32 value = __atomic_load_n(word, __ATOMIC_SEQ_CST);
    if (value != 0 && __atomic_compare_exchange_n(word, &value, value - 1, false, __ATOMIC_SEQ_CST,
                                                  __ATOMIC_SEQ_CST)) {
      return;
    }
    hw::CpuPause();
  }
}

// Every thread of the core (or package) raises each sibling's semaphore once and then takes its
// own as often as there are siblings, so nobody passes before all have arrived.
void MeetSiblings(const ProcessorS3Copy& data, UINT32 index, UINT64 kind) {
  const cpu::ProcessorS3Status& status = data.record.Status;
  if (status.Locations == 0 || data.core_semaphores == 0) return;
  cpu::ProcessorLocation at;
  std::memcpy(&at, hw::PhysicalPointer(status.Locations + UINT64{index} * sizeof(at)), sizeof(at));
  if (at.Package >= status.PackageCount || at.Core >= status.MaxCoreCount ||
      at.Thread >= status.MaxThreadCount) {
    return;
  }
  const UINT32 threads_per_package = status.MaxCoreCount * status.MaxThreadCount;
  UINT64 semaphores = 0;
  UINT32 first = 0, slots = 0, waits = 0;
  if (kind == cpu::kCoreBarrier) {
    semaphores = data.core_semaphores;
    first = at.Package * threads_per_package + at.Core * status.MaxThreadCount;
    slots = waits = status.MaxThreadCount;
  } else if (kind == cpu::kPackageBarrier) {
    semaphores = data.package_semaphores;
    first = at.Package * threads_per_package;
    slots = threads_per_package;
    waits = slots;
    if (status.ThreadCounts != 0) {
      waits = hw::Read32(status.ThreadCounts + UINT64{at.Package} * sizeof(UINT32));
    }
  } else {
    return;
  }
  const UINT32 own = at.Package * threads_per_package + at.Core * status.MaxThreadCount + at.Thread;
  for (UINT32 slot = first; slot < first + slots; ++slot) {
    Release(semaphores + UINT64{slot} * sizeof(UINT32));
  }
  for (UINT32 wait = 0; wait < waits; ++wait) Wait(semaphores + UINT64{own} * sizeof(UINT32));
}

}  // namespace

void ApplyRegisterTable(const ProcessorS3Copy& data, UINT64 tables, UINT32 index) {
  if (tables == 0 || index >= data.record.ProcessorCount) return;
  cpu::RegisterTableHeader header;
  std::memcpy(&header, hw::PhysicalPointer(tables + UINT64{index} * sizeof(header)),
              sizeof(header));
  for (UINT32 number = 0; number < header.EntryCount; ++number) {
    RegisterTableEntry entry;
    std::memcpy(&entry, hw::PhysicalPointer(header.Entries + UINT64{number} * sizeof(entry)),
                sizeof(entry));
    switch (entry.Type) {
      case RegisterType::kMsr:
        WriteMsrEntry(entry);
        break;
      case RegisterType::kControlRegister:
        WriteControlRegister(entry);
        break;
      case RegisterType::kMemoryMapped:
        WriteMemoryMapped(entry);
        break;
      case RegisterType::kCacheControl:
        SetCaching(entry.Value != 0);
        break;
      case RegisterType::kSemaphore:
        MeetSiblings(data, index, entry.Value);
        break;
    }
  }
}

}  // namespace shield
