// The resume state's place and content, and the hot-plug table's layout and slots.
#include "cpu/lib/smm_resume_state.h"

#include "base/hardware.h"
#include "base/hob_list.h"
#include "uefi/pi/mm_ppis.h"

namespace smm {
namespace {

// The 32-bit SMM services table: its number of configuration table entries, and their address.
constexpr UINT64 kSmstTableEntries = 88;
constexpr UINT64 kSmstConfigurationTable = 92;
// A configuration table entry of the 32-bit table: GUID, then a 32-bit address.
constexpr UINT64 kConfigurationEntrySize = 20;
constexpr UINT32 kMostTableEntries = 1024;

template <typename T>
T ReadPhysical(UINT64 address) {
  const void* at = hw::PhysicalPointer(address);
  return at == nullptr ? T{} : LoadFrom<T>(BytesAt(at, sizeof(T)));
}

}  // namespace

Result<UINT32> FindSmmConfigurationTable(UINT64 resume_state, const EFI_GUID& guid) {
  const auto state = ReadPhysical<SMM_RESUME_STATE>(resume_state);
  const auto smst = static_cast<UINT32>(state.Smst);
  if (smst == 0) return Failure(EFI_NOT_FOUND);
  const auto entries = ReadPhysical<UINT32>(smst + kSmstTableEntries);
  const auto table = ReadPhysical<UINT32>(smst + kSmstConfigurationTable);
  if (table == 0 || entries > kMostTableEntries) return Failure(EFI_NOT_FOUND);
  for (UINT32 index = 0; index < entries; ++index) {
    const UINT64 entry = table + UINT64{index} * kConfigurationEntrySize;
    if (ReadPhysical<EFI_GUID>(entry) == guid)
      return ReadPhysical<UINT32>(entry + sizeof(EFI_GUID));
  }
  return Failure(EFI_NOT_FOUND);
}

Result<UINT32> FindResumeState(ByteView hob_list) {
  const auto hob = TRY(FindGuidHob(hob_list, S3_SMRAM_HOB_GUID));
  if (!hob) return Failure(EFI_NOT_FOUND);
  const auto descriptor = TRY(ByteReader(hob->data).Read<EFI_SMRAM_DESCRIPTOR>());
  return static_cast<UINT32>(descriptor.CpuStart);
}

void WriteResumeState(SMM_RESUME_STATE& state, const ResumeStateValues& values) {
  state = {};
  state.Signature = kResumeState32;
  state.ResumeEntry = values.entry;
  state.ResumeStackBase = values.stack_base;
  state.ResumeStackSize = values.stack_base != 0 ? kResumeStackSize : 0;
  state.ResumeCr0 = values.cr0;
  state.ResumeCr4 = values.cr4;
  state.Smst = values.smst;
  state.ResumeCr3 = values.cr3;
}

size_t HotplugCpuTable::SizeFor(UINT32 slots) {
  return sizeof(HOTPLUG_CPU_TABLE) + size_t{slots} * (sizeof(UINT64) + sizeof(UINT32));
}

Result<HotplugCpuTable> HotplugCpuTable::Create(MutableByteView memory, UINT32 address,
                                                UINT32 slots, std::span<const UINT32> present,
                                                UINT32 tile_base) {
  if (memory.size() < SizeFor(slots)) return Failure(EFI_BUFFER_TOO_SMALL);
  if (present.size() > slots) return Failure(EFI_INVALID_PARAMETER);
  const UINT32 apic_ids = address + sizeof(HOTPLUG_CPU_TABLE);
  const UINT32 smbases = apic_ids + slots * static_cast<UINT32>(sizeof(UINT64));
  const HOTPLUG_CPU_TABLE header = {kHotplugTableRevision, slots, apic_ids, smbases};
  std::memcpy(memory.data(), &header, sizeof(header));
  HotplugCpuTable table(
      memory.subspan(sizeof(header), slots * sizeof(UINT64)),
      memory.subspan(sizeof(header) + slots * sizeof(UINT64), slots * sizeof(UINT32)), slots);
  for (UINT32 slot = 0; slot < slots; ++slot) {
    const UINT32 smbase = tile_base - kSmBaseEntryOffset + slot * kSmBaseTileSize;
    std::memcpy(table.smbases_.data() + slot * sizeof(UINT32), &smbase, sizeof(smbase));
    table.FreeSlot(slot);
  }
  for (UINT32 slot = 0; slot < present.size(); ++slot) {
    if (table.SlotOf(present[slot])) return Failure(EFI_INVALID_PARAMETER);
    table.SetApicId(slot, present[slot]);
  }
  return table;
}

Result<HotplugCpuTable> HotplugCpuTable::Open(MutableByteView memory, UINT32 address) {
  const auto header = TRY(ByteReader(memory).Read<HOTPLUG_CPU_TABLE>());
  if (header.Revision != kHotplugTableRevision) return Failure(EFI_INCOMPATIBLE_VERSION);
  // Both arrays must lie inside `memory`.
  const auto inside = [&](UINT32 at, size_t size) -> std::optional<MutableByteView> {
    if (at < address || at - address > memory.size() || size > memory.size() - (at - address)) {
      return std::nullopt;
    }
    return memory.subspan(at - address, size);
  };
  const auto apic_ids = inside(header.ApicIds, size_t{header.ArrayLength} * sizeof(UINT64));
  const auto smbases = inside(header.SmBases, size_t{header.ArrayLength} * sizeof(UINT32));
  if (!apic_ids || !smbases) return Failure(EFI_VOLUME_CORRUPTED);
  return HotplugCpuTable(*apic_ids, *smbases, header.ArrayLength);
}

UINT64 HotplugCpuTable::ApicId(UINT32 slot) const {
  return LoadFrom<UINT64>(apic_ids_, slot * sizeof(UINT64));
}

UINT32 HotplugCpuTable::SmBase(UINT32 slot) const {
  return LoadFrom<UINT32>(smbases_, slot * sizeof(UINT32));
}

void HotplugCpuTable::SetApicId(UINT32 slot, UINT64 apic_id) {
  std::memcpy(apic_ids_.data() + slot * sizeof(UINT64), &apic_id, sizeof(apic_id));
}

std::optional<UINT32> HotplugCpuTable::SlotOf(UINT64 apic_id) const {
  for (UINT32 slot = 0; slot < slots_; ++slot) {
    if (ApicId(slot) == apic_id) return slot;
  }
  return std::nullopt;
}

std::optional<UINT32> HotplugCpuTable::FreeSlotFrom(UINT32 hint) const {
  for (UINT32 slot = hint; slot < slots_; ++slot) {
    if (ApicId(slot) == kFreeSlot) return slot;
  }
  return std::nullopt;
}

}  // namespace smm
