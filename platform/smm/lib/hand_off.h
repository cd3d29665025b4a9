// What the SMM loader (outside SMRAM) and the SMM core (inside it) tell each other: the loader
// places the core in SMRAM and installs this record under kSmmHandOffGuid in the DXE handle
// database before it calls the core's entry; the core fills in its half there and then.
//
// The mailbox (pei/lib/smm_mailbox.h) is how a communication buffer reaches the core.
#pragma once

#include "pei/lib/smm_mailbox.h"
#include "uefi/event_groups.h"
#include "uefi/pi/bds_arch.h"
#include "uefi/pi/smm.h"

namespace smm {

// {3D8C1B5A-92E4-4F07-A6B1-5E0D7C29F384}
inline constexpr EFI_GUID kSmmHandOffGuid = {
    0x3D8C1B5A, 0x92E4, 0x4F07, {0xA6, 0xB1, 0x5E, 0x0D, 0x7C, 0x29, 0xF3, 0x84}};

inline constexpr size_t kMaxSmramRanges = 4;

struct SmmHandOff {
  // Filled in by the loader.
  EFI_SMRAM_DESCRIPTOR smram[kMaxSmramRanges];
  UINT32 smram_count;
  UINT64 free_base;  // SMRAM the core may hand out
  UINT64 free_size;
  SmmMailbox* mailbox;
  UINT64 volume_base;  // the DXE volume, whose SMM drivers the core loads
  UINT64 volume_size;
  // The core's own image: its file, and where it was loaded.
  UINT64 core_file;
  UINT64 core_file_size;
  UINT64 core_base;
  UINT64 core_size;
  // Filled in by the core.
  EFI_SMM_SYSTEM_TABLE2* smst;
  EFI_SMM_ENTRY_POINT entry;
  // Outside SMM: loads the SMM drivers whose dependencies are met until the processor driver
  // has published EFI_SMM_CONFIGURATION_PROTOCOL; the rest are loaded in SMM, on
  // kDispatchMessageGuid.
  EFI_STATUS(EFIAPI* dispatch)();
};

// The message names of what the loader tells the core: load the SMM drivers that can start now,
// the end of DXE (the event group's GUID) and the lock to come (the DXE protocol's GUID). None
// has a payload. The loader sends them with the interrupt controller's lines masked, since the
// boot services that SMM drivers call meanwhile turn interrupts on.
// {C1F5D6A0-47B2-4E3C-9A18-2D6B0E7F5C39}
inline constexpr EFI_GUID kDispatchMessageGuid = {
    0xC1F5D6A0, 0x47B2, 0x4E3C, {0x9A, 0x18, 0x2D, 0x6B, 0x0E, 0x7F, 0x5C, 0x39}};
inline constexpr EFI_GUID kEndOfDxeMessageGuid = EFI_END_OF_DXE_EVENT_GROUP_GUID;
inline constexpr EFI_GUID kReadyToLockMessageGuid = EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID;

// The value written to the APM control port to raise an SMI for a message. The hot-add command
// is 4; QEMU's ACPI tables give 0xF0 and 0xF1 to the operating system.
inline constexpr UINT8 kCommunicateCommand = 0x2B;
inline constexpr uint16_t kApmControlPort = 0xB2;

}  // namespace smm
