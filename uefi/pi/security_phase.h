// What the security phase hands to the PEI foundation: the hand-off record with the boot volume
// and temporary RAM, and the PPIs it may pass in its list (temporary-RAM migration, processor
// health, extra HOBs, the foundation's own volume, exception vectors to keep).
#pragma once

#include "uefi/base_types.h"
#include "uefi/pi/hob.h"
#include "uefi/pi/pei_services.h"

struct EFI_SEC_PEI_HAND_OFF {
  UINT16 DataSize;  // of this record
  void* BootFirmwareVolumeBase;
  UINTN BootFirmwareVolumeSize;
  void* TemporaryRamBase;
  UINTN TemporaryRamSize;
  void* PeiTemporaryRamBase;  // the part of temporary RAM the foundation may use for its heap
  UINTN PeiTemporaryRamSize;
  void* StackBase;
  UINTN StackSize;
};

// The foundation's entry point, as the security phase calls it.
using EFI_PEI_CORE_ENTRY_POINT = void(EFIAPI*)(const EFI_SEC_PEI_HAND_OFF* SecCoreData,
                                               const EFI_PEI_PPI_DESCRIPTOR* PpiList);

// --- Temporary RAM ---------------------------------------------------------------------------

// Copies temporary RAM to permanent memory and moves the stack there.
struct EFI_PEI_TEMPORARY_RAM_SUPPORT_PPI {
  EFI_STATUS(EFIAPI* TemporaryRamMigration)(const EFI_PEI_SERVICES** PeiServices,
                                            EFI_PHYSICAL_ADDRESS TemporaryMemoryBase,
                                            EFI_PHYSICAL_ADDRESS PermanentMemoryBase,
                                            UINTN CopySize);
};
inline constexpr EFI_GUID EFI_TEMPORARY_RAM_SUPPORT_PPI_GUID = {
    0xDBE23AA9, 0xA345, 0x4B97, {0x85, 0xB6, 0xB2, 0x26, 0xF1, 0x61, 0x73, 0x89}};

// Ends the use of temporary RAM once nothing lives there any more.
struct EFI_PEI_TEMPORARY_RAM_DONE_PPI {
  EFI_STATUS(EFIAPI* TemporaryRamDone)();
};
inline constexpr EFI_GUID EFI_PEI_TEMPORARY_RAM_DONE_PPI_GUID = {
    0xCEAB683C, 0xEC56, 0x4A2D, {0xA9, 0x06, 0x40, 0x53, 0xFA, 0x4E, 0x9C, 0x16}};

// --- Processor health from the security phase ------------------------------------------------

// The health of one processor; the x86 builds use the first word (the BIST result).
union EFI_SEC_PLATFORM_INFORMATION_RECORD {
  UINT32 IA32HealthFlags;
  UINT32 x64HealthFlags;
  UINT64 ItaniumHealthFlags[7];
};

struct EFI_SEC_PLATFORM_INFORMATION_CPU {
  UINT32 CpuLocation;  // the processor's APIC id
  EFI_SEC_PLATFORM_INFORMATION_RECORD InfoRecord;
};

struct EFI_SEC_PLATFORM_INFORMATION_RECORD2 {
  UINT32 NumberOfCpus;
  EFI_SEC_PLATFORM_INFORMATION_CPU CpuInstance[1];  // NumberOfCpus entries
};

struct EFI_SEC_PLATFORM_INFORMATION_PPI {
  EFI_STATUS(EFIAPI* PlatformInformation)(
      const EFI_PEI_SERVICES** PeiServices, UINT64* StructureSize,
      EFI_SEC_PLATFORM_INFORMATION_RECORD* PlatformInformationRecord);
};
inline constexpr EFI_GUID EFI_SEC_PLATFORM_INFORMATION_PPI_GUID = {
    0x6F8C2B35, 0xFEF4, 0x448D, {0x82, 0x56, 0xE1, 0x1B, 0x19, 0xD6, 0x10, 0x77}};

struct EFI_SEC_PLATFORM_INFORMATION2_PPI {
  EFI_STATUS(EFIAPI* PlatformInformation2)(
      const EFI_PEI_SERVICES** PeiServices, UINT64* StructureSize,
      EFI_SEC_PLATFORM_INFORMATION_RECORD2* PlatformInformationRecord2);
};
inline constexpr EFI_GUID EFI_SEC_PLATFORM_INFORMATION2_PPI_GUID = {
    0x9E9F374B, 0x8F16, 0x4230, {0x98, 0x24, 0x58, 0x46, 0xEE, 0x76, 0x6A, 0x97}};

// --- More from the security phase ------------------------------------------------------------

// HOBs that the security phase built and wants added to the list.
struct EFI_SEC_HOB_DATA_PPI {
  EFI_STATUS(EFIAPI* GetHobs)(const EFI_SEC_HOB_DATA_PPI* This, EFI_HOB_GENERIC_HEADER** HobList);
};
inline constexpr EFI_GUID EFI_SEC_HOB_DATA_PPI_GUID = {
    0x3EBDAF20, 0x6667, 0x40D8, {0xB4, 0xEE, 0xF5, 0x99, 0x9A, 0xC1, 0xB7, 0x1F}};

// The volume that holds the foundation, when it is not the boot volume.
struct EFI_PEI_CORE_FV_LOCATION_PPI {
  void* PeiCoreFvLocation;
};
inline constexpr EFI_GUID EFI_PEI_CORE_FV_LOCATION_PPI_GUID = {
    0x52888EAE, 0x5B10, 0x47D0, {0xA8, 0x7F, 0xB8, 0x22, 0xAB, 0xA0, 0xCA, 0xC4}};

// Exception vectors that the security phase has hooked and that later handlers must respect.
inline constexpr UINT32 EFI_VECTOR_HANDOFF_DO_NOT_HOOK = 0x00000000;
inline constexpr UINT32 EFI_VECTOR_HANDOFF_HOOK_BEFORE = 0x00000001;
inline constexpr UINT32 EFI_VECTOR_HANDOFF_HOOK_AFTER = 0x00000002;
inline constexpr UINT32 EFI_VECTOR_HANDOFF_LAST_ENTRY = 0x80000000;

struct EFI_VECTOR_HANDOFF_INFO {
  UINT32 VectorNumber;
  UINT32 Attribute;
  EFI_GUID Owner;
};

struct EFI_PEI_VECTOR_HANDOFF_INFO_PPI {
  EFI_VECTOR_HANDOFF_INFO* Info;  // ends with the entry whose Attribute is LAST_ENTRY
};
inline constexpr EFI_GUID EFI_PEI_VECTOR_HANDOFF_INFO_PPI_GUID = {
    0x3CD652B4, 0x6D33, 0x4DCE, {0x89, 0xDB, 0x83, 0xDF, 0x97, 0x66, 0xFC, 0xCA}};

#if defined(__x86_64__)
static_assert(sizeof(EFI_SEC_PEI_HAND_OFF) == 72);
#else
static_assert(sizeof(EFI_SEC_PEI_HAND_OFF) == 36);
#endif
static_assert(sizeof(EFI_SEC_PLATFORM_INFORMATION_RECORD) == 56);
static_assert(sizeof(EFI_SEC_PLATFORM_INFORMATION_CPU) == 64);
static_assert(offsetof(EFI_SEC_PLATFORM_INFORMATION_RECORD2, CpuInstance) == 8);
static_assert(sizeof(EFI_VECTOR_HANDOFF_INFO) == 24);
