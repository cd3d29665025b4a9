// EFI_SMM_CPU_IO2_PROTOCOL (PI, volume 4): memory-mapped and port I/O for code in SMM. The SMM
// services table carries the same four functions in its CPU I/O field.
#pragma once

#include "uefi/base_types.h"

inline constexpr EFI_GUID EFI_SMM_CPU_IO2_PROTOCOL_GUID = {
    0x3242A9D8, 0xCE70, 0x4AA0, {0x95, 0x5D, 0x5E, 0x7B, 0x14, 0x0D, 0xE4, 0xD2}};

enum EFI_SMM_IO_WIDTH : UINT32 {
  SMM_IO_UINT8 = 0,
  SMM_IO_UINT16 = 1,
  SMM_IO_UINT32 = 2,
  SMM_IO_UINT64 = 3
};

struct EFI_SMM_CPU_IO2_PROTOCOL;
using EFI_SMM_CPU_IO2 = EFI_STATUS(EFIAPI*)(const EFI_SMM_CPU_IO2_PROTOCOL* This,
                                            EFI_SMM_IO_WIDTH Width, UINT64 Address, UINTN Count,
                                            void* Buffer);

struct EFI_SMM_IO_ACCESS2 {
  EFI_SMM_CPU_IO2 Read;
  EFI_SMM_CPU_IO2 Write;
};

struct EFI_SMM_CPU_IO2_PROTOCOL {
  EFI_SMM_IO_ACCESS2 Mem;
  EFI_SMM_IO_ACCESS2 Io;
};
static_assert(sizeof(EFI_SMM_CPU_IO2_PROTOCOL) == 4 * sizeof(void*));
