// The decompress protocol of the UEFI specification: expands data in the UEFI compression format.
#pragma once

#include "uefi/base_types.h"

inline constexpr EFI_GUID EFI_DECOMPRESS_PROTOCOL_GUID = {
    0xd8117cfe, 0x94a6, 0x11d4, {0x9a, 0x3a, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};

struct EFI_DECOMPRESS_PROTOCOL;

// The sizes of the destination and of the scratch area that Decompress needs for Source.
// EFI_INVALID_PARAMETER when the source is corrupted.
using EFI_DECOMPRESS_GET_INFO = EFI_STATUS(EFIAPI*)(EFI_DECOMPRESS_PROTOCOL* This, void* Source,
                                                    UINT32 SourceSize, UINT32* DestinationSize,
                                                    UINT32* ScratchSize);

// EFI_INVALID_PARAMETER when the source is corrupted.
using EFI_DECOMPRESS_DECOMPRESS = EFI_STATUS(EFIAPI*)(EFI_DECOMPRESS_PROTOCOL* This, void* Source,
                                                      UINT32 SourceSize, void* Destination,
                                                      UINT32 DestinationSize, void* Scratch,
                                                      UINT32 ScratchSize);

struct EFI_DECOMPRESS_PROTOCOL {
  EFI_DECOMPRESS_GET_INFO GetInfo;
  EFI_DECOMPRESS_DECOMPRESS Decompress;
};
