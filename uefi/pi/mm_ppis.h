// The PI PPIs for management-mode RAM in PEI: opening, closing and locking SMRAM with the map of
// its regions, and sending a message to a handler in management mode.
#pragma once

#include "uefi/base_types.h"
#include "uefi/pi/pei_services.h"

// Region states.
inline constexpr UINT64 EFI_MMRAM_OPEN = 0x00000001;
inline constexpr UINT64 EFI_MMRAM_CLOSED = 0x00000002;
inline constexpr UINT64 EFI_MMRAM_LOCKED = 0x00000004;
inline constexpr UINT64 EFI_CACHEABLE = 0x00000008;
inline constexpr UINT64 EFI_ALLOCATED = 0x00000010;
inline constexpr UINT64 EFI_NEEDS_TESTING = 0x00000020;
inline constexpr UINT64 EFI_NEEDS_ECC_INITIALIZATION = 0x00000040;

struct EFI_MMRAM_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_PHYSICAL_ADDRESS CpuStart;  // where the processor sees it in management mode
  UINT64 PhysicalSize;
  UINT64 RegionState;
};
using EFI_SMRAM_DESCRIPTOR = EFI_MMRAM_DESCRIPTOR;

struct EFI_PEI_MM_ACCESS_PPI {
  EFI_STATUS(EFIAPI* Open)(EFI_PEI_SERVICES** PeiServices, EFI_PEI_MM_ACCESS_PPI* This,
                           UINTN DescriptorIndex);
  EFI_STATUS(EFIAPI* Close)(EFI_PEI_SERVICES** PeiServices, EFI_PEI_MM_ACCESS_PPI* This,
                            UINTN DescriptorIndex);
  EFI_STATUS(EFIAPI* Lock)(EFI_PEI_SERVICES** PeiServices, EFI_PEI_MM_ACCESS_PPI* This,
                           UINTN DescriptorIndex);
  EFI_STATUS(EFIAPI* GetCapabilities)(EFI_PEI_SERVICES** PeiServices, EFI_PEI_MM_ACCESS_PPI* This,
                                      UINTN* MmramMapSize, EFI_MMRAM_DESCRIPTOR* MmramMap);
  BOOLEAN LockState;
  BOOLEAN OpenState;
};
inline constexpr EFI_GUID EFI_PEI_MM_ACCESS_PPI_GUID = {
    0x268F33A9, 0xCCCD, 0x48BE, {0x88, 0x17, 0x86, 0x05, 0x3A, 0xC3, 0x2E, 0xD6}};

struct EFI_PEI_MM_COMMUNICATION_PPI {
  EFI_STATUS(EFIAPI* Communicate)(const EFI_PEI_MM_COMMUNICATION_PPI* This, void* CommBuffer,
                                  UINTN* CommSize);
};
inline constexpr EFI_GUID EFI_PEI_MM_COMMUNICATION_PPI_GUID = {
    0xAE933E1C, 0xCC47, 0x4E38, {0x8F, 0x0E, 0xE2, 0xF6, 0x1D, 0x26, 0x05, 0xDF}};

static_assert(sizeof(EFI_MMRAM_DESCRIPTOR) == 32);
static_assert(offsetof(EFI_PEI_MM_ACCESS_PPI, LockState) == 4 * sizeof(void*));
