// The PI CPU I/O and PCI configuration PPIs, which the PEI services table points at.
#pragma once

#include "uefi/base_types.h"
#include "uefi/pi/pei_services.h"

enum EFI_PEI_CPU_IO_PPI_WIDTH : UINT32 {
  EfiPeiCpuIoWidthUint8,
  EfiPeiCpuIoWidthUint16,
  EfiPeiCpuIoWidthUint32,
  EfiPeiCpuIoWidthUint64,
  EfiPeiCpuIoWidthFifoUint8,
  EfiPeiCpuIoWidthFifoUint16,
  EfiPeiCpuIoWidthFifoUint32,
  EfiPeiCpuIoWidthFifoUint64,
  EfiPeiCpuIoWidthFillUint8,
  EfiPeiCpuIoWidthFillUint16,
  EfiPeiCpuIoWidthFillUint32,
  EfiPeiCpuIoWidthFillUint64,
  EfiPeiCpuIoWidthMaximum
};

struct EFI_PEI_CPU_IO_PPI;

using EFI_PEI_CPU_IO_PPI_IO_MEM = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                                      const EFI_PEI_CPU_IO_PPI* This,
                                                      EFI_PEI_CPU_IO_PPI_WIDTH Width,
                                                      UINT64 Address, UINTN Count, void* Buffer);

struct EFI_PEI_CPU_IO_PPI_ACCESS {
  EFI_PEI_CPU_IO_PPI_IO_MEM Read;
  EFI_PEI_CPU_IO_PPI_IO_MEM Write;
};

template <typename T>
using EFI_PEI_CPU_IO_PPI_READ = T(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                           const EFI_PEI_CPU_IO_PPI* This, UINT64 Address);
template <typename T>
using EFI_PEI_CPU_IO_PPI_WRITE = void(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                               const EFI_PEI_CPU_IO_PPI* This, UINT64 Address,
                                               T Data);

struct EFI_PEI_CPU_IO_PPI {
  EFI_PEI_CPU_IO_PPI_ACCESS Mem;
  EFI_PEI_CPU_IO_PPI_ACCESS Io;
  EFI_PEI_CPU_IO_PPI_READ<UINT8> IoRead8;
  EFI_PEI_CPU_IO_PPI_READ<UINT16> IoRead16;
  EFI_PEI_CPU_IO_PPI_READ<UINT32> IoRead32;
  EFI_PEI_CPU_IO_PPI_READ<UINT64> IoRead64;
  EFI_PEI_CPU_IO_PPI_WRITE<UINT8> IoWrite8;
  EFI_PEI_CPU_IO_PPI_WRITE<UINT16> IoWrite16;
  EFI_PEI_CPU_IO_PPI_WRITE<UINT32> IoWrite32;
  EFI_PEI_CPU_IO_PPI_WRITE<UINT64> IoWrite64;
  EFI_PEI_CPU_IO_PPI_READ<UINT8> MemRead8;
  EFI_PEI_CPU_IO_PPI_READ<UINT16> MemRead16;
  EFI_PEI_CPU_IO_PPI_READ<UINT32> MemRead32;
  EFI_PEI_CPU_IO_PPI_READ<UINT64> MemRead64;
  EFI_PEI_CPU_IO_PPI_WRITE<UINT8> MemWrite8;
  EFI_PEI_CPU_IO_PPI_WRITE<UINT16> MemWrite16;
  EFI_PEI_CPU_IO_PPI_WRITE<UINT32> MemWrite32;
  EFI_PEI_CPU_IO_PPI_WRITE<UINT64> MemWrite64;
};
inline constexpr EFI_GUID EFI_PEI_CPU_IO_PPI_INSTALLED_GUID = {
    0xE6AF1F7B, 0xFC3F, 0x46DA, {0xA8, 0x28, 0xA3, 0xB4, 0x57, 0xA4, 0x42, 0x82}};

enum EFI_PEI_PCI_CFG_PPI_WIDTH : UINT32 {
  EfiPeiPciCfgWidthUint8,
  EfiPeiPciCfgWidthUint16,
  EfiPeiPciCfgWidthUint32,
  EfiPeiPciCfgWidthUint64,
  EfiPeiPciCfgWidthMaximum
};

// Bus, device, function and register in one address: register | function << 8 | device << 16 |
// bus << 24, with a register above 0xFF in the upper 32 bits.
constexpr UINT64 EFI_PEI_PCI_CFG_ADDRESS(UINT64 bus, UINT64 device, UINT64 function, UINT64 reg) {
  return (reg < 256 ? reg : (reg << 32)) | (function << 8) | (device << 16) | (bus << 24);
}

struct EFI_PEI_PCI_CFG2_PPI;

using EFI_PEI_PCI_CFG2_PPI_IO = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                                    const EFI_PEI_PCI_CFG2_PPI* This,
                                                    EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address,
                                                    void* Buffer);

struct EFI_PEI_PCI_CFG2_PPI {
  EFI_PEI_PCI_CFG2_PPI_IO Read;
  EFI_PEI_PCI_CFG2_PPI_IO Write;
  EFI_STATUS(EFIAPI* Modify)(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_PCI_CFG2_PPI* This,
                             EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address, void* SetBits,
                             void* ClearBits);
  UINT16 Segment;
};
inline constexpr EFI_GUID EFI_PEI_PCI_CFG2_PPI_GUID = {
    0x057A449A, 0x1FDC, 0x4C06, {0xBF, 0xC9, 0xF5, 0x3F, 0x6A, 0x99, 0xBB, 0x92}};

static_assert(sizeof(EFI_PEI_CPU_IO_PPI) == 20 * sizeof(void*));
static_assert(offsetof(EFI_PEI_PCI_CFG2_PPI, Segment) == 3 * sizeof(void*));
