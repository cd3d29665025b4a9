// EFI_RNG_PROTOCOL: random numbers from the platform's own source.
#pragma once

#include "uefi/base_types.h"

inline constexpr EFI_GUID EFI_RNG_PROTOCOL_GUID = {
    0x3152BCA5, 0xEADE, 0x433D, {0x86, 0x2E, 0xC0, 0x1C, 0xDC, 0x29, 0x1F, 0x44}};

using EFI_RNG_ALGORITHM = EFI_GUID;

struct EFI_RNG_PROTOCOL {
  EFI_STATUS(EFIAPI* GetInfo)(EFI_RNG_PROTOCOL* This, UINTN* RNGAlgorithmListSize,
                              EFI_RNG_ALGORITHM* RNGAlgorithmList);
  // A null algorithm takes the source's default.
  EFI_STATUS(EFIAPI* GetRNG)(EFI_RNG_PROTOCOL* This, EFI_RNG_ALGORITHM* RNGAlgorithm,
                             UINTN RNGValueLength, UINT8* RNGValue);
};
