// The two records that the SMM processor driver leaves for code that does not call it: the
// resume state in the first 4 KB of TSEG, through which the S3 resume enters SMRAM and comes back,
// and the hot-plug table of processor slots with their APIC ids and SMBASEs, which the hot-add
// handler fills. Both are written by 32-bit SMM code: their addresses are 32-bit values.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "base/bytes.h"
#include "base/result.h"
#include "uefi/base_types.h"

namespace smm {

// {AF9FFD67-EC10-488A-9DFC-6CBF5EE22C2E}: the GUID HOB whose one SMRAM descriptor is the first
// 4 KB of TSEG; its CPU start is where the resume state lives.
inline constexpr EFI_GUID S3_SMRAM_HOB_GUID = {
    0xAF9FFD67, 0xEC10, 0x488A, {0x9D, 0xFC, 0x6C, 0xBF, 0x5E, 0xE2, 0x2C, 0x2E}};

inline constexpr UINT64 kResumeState32 = 0x32335F33534D4D53;  // "SMMS3_32": 32-bit SMM code
inline constexpr UINT64 kResumeState64 = 0x34365F33534D4D53;  // "SMMS3_64"
inline constexpr UINT64 kResumeStackSize = 0x8000;            // 8 pages

#pragma pack(push, 1)
struct SMM_RESUME_STATE {
  UINT64 Signature;
  UINT64 ResumeEntry;      // the S3 restore routine in SMRAM
  UINT64 ResumeStackBase;  // 0 when the stack could not be had
  UINT64 ResumeStackSize;  // 0 then too
  UINT64 ResumeCr0;
  UINT64 ResumeCr3;  // for a 64-bit resume path only
  UINT64 ResumeCr4;
  // Written by the S3 resume before it enters: where the restore routine returns to.
  UINT16 BackCs;
  UINT64 BackEntry;
  UINT64 BackContext1;
  UINT64 BackContext2;
  UINT64 BackStack;
  UINT64 Smst;  // the SMM services table
};
#pragma pack(pop)
static_assert(sizeof(SMM_RESUME_STATE) == 98);
// ResumeEntry(S3 context, 0) runs on the resume stack; the restore routine comes back by calling
// BackEntry(BackContext1, BackContext2) on BackStack. Both take their arguments as 64-bit values
// in the interface convention, in either width.
using ResumeEntryPoint = void(EFIAPI*)(UINT64 context, UINT64 zero);
using ResumeBackEntry = void(EFIAPI*)(UINT64 context1, UINT64 context2);
static_assert(offsetof(SMM_RESUME_STATE, BackCs) == 56);
static_assert(offsetof(SMM_RESUME_STATE, BackEntry) == 58);
static_assert(offsetof(SMM_RESUME_STATE, BackStack) == 82);
static_assert(offsetof(SMM_RESUME_STATE, Smst) == 90);

// The address of the resume state: the low half of the CPU start of the descriptor in the HOB
// list's S3_SMRAM_HOB_GUID. EFI_NOT_FOUND without that HOB, EFI_VOLUME_CORRUPTED for a damaged
// list or a HOB too short for a descriptor.
Result<UINT32> FindResumeState(ByteView hob_list);

// The address of the table that the SMM services table named in the resume state at
// `resume_state` lists under `guid`, read from SMRAM, which must be open. EFI_NOT_FOUND without a
// services table or such an entry, or for a table count beyond reason.
Result<UINT32> FindSmmConfigurationTable(UINT64 resume_state, const EFI_GUID& guid);

// What the SMM processor driver puts in the resume state at start-up.
struct ResumeStateValues {
  UINT64 entry;
  UINT64 stack_base;  // 0 when the stack could not be had
  UINT64 cr0;
  UINT64 cr3;
  UINT64 cr4;
  UINT64 smst;
};

// Clears all of the record, return path included, then fills it; the page table comes last, so a
// half-written record never names one. A stack base of 0 leaves the stack's size 0 too.
void WriteResumeState(SMM_RESUME_STATE& state, const ResumeStateValues& values);

// The hot-plug table: its header, then arrays that the header names by 32-bit address.
struct HOTPLUG_CPU_TABLE {
  UINT32 Revision;     // 1
  UINT32 ArrayLength;  // processor slots
  UINT32 ApicIds;      // ArrayLength UINT64
  UINT32 SmBases;      // ArrayLength 32-bit SMBASEs
};
static_assert(sizeof(HOTPLUG_CPU_TABLE) == 16);

inline constexpr UINT32 kHotplugTableRevision = 1;
// A free slot's APIC id: both halves all ones.
inline constexpr UINT64 kFreeSlot = ~UINT64{0};
inline constexpr UINT32 kSmBaseTileSize = 0x2000;
// An SMBASE's entry point lies 0x8000 above it: slot i's SMBASE is the tile area's base less
// this, plus i tiles.
inline constexpr UINT32 kSmBaseEntryOffset = 0x8000;

// The table over the memory it lives in. `memory` holds the header and both arrays; the header's
// addresses must point into it.
class HotplugCpuTable {
 public:
  // Lays out a table of `slots` slots in `memory` (at physical address `address`): the first
  // `present.size()` slots hold those APIC ids, the rest are free; slot i's SMBASE follows from
  // `tile_base`. EFI_BUFFER_TOO_SMALL when `memory` is too small, EFI_INVALID_PARAMETER for more
  // present processors than slots or an APIC id held twice.
  static Result<HotplugCpuTable> Create(MutableByteView memory, UINT32 address, UINT32 slots,
                                        std::span<const UINT32> present, UINT32 tile_base);
  // The bytes a table of `slots` slots needs.
  static size_t SizeFor(UINT32 slots);
  // A table already in `memory` at `address`, checked against it.
  static Result<HotplugCpuTable> Open(MutableByteView memory, UINT32 address);

  UINT32 Slots() const { return slots_; }
  UINT64 ApicId(UINT32 slot) const;
  UINT32 SmBase(UINT32 slot) const;
  void SetApicId(UINT32 slot, UINT64 apic_id);
  void FreeSlot(UINT32 slot) { SetApicId(slot, kFreeSlot); }
  // The slot that holds `apic_id`, or nothing.
  std::optional<UINT32> SlotOf(UINT64 apic_id) const;
  // The first free slot at or after `hint`, or nothing.
  std::optional<UINT32> FreeSlotFrom(UINT32 hint) const;

 private:
  HotplugCpuTable(MutableByteView apic_ids, MutableByteView smbases, UINT32 slots)
      : apic_ids_(apic_ids), smbases_(smbases), slots_(slots) {}

  MutableByteView apic_ids_;
  MutableByteView smbases_;
  UINT32 slots_;
};

}  // namespace smm
