// The simple pointer protocol of the UEFI specification: a mouse's relative movement and buttons.
#pragma once

#include "uefi/system_table.h"

inline constexpr EFI_GUID EFI_SIMPLE_POINTER_PROTOCOL_GUID = {
    0x31878c87, 0x0b75, 0x11d5, {0x9a, 0x4f, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};

struct EFI_SIMPLE_POINTER_STATE {
  INT32 RelativeMovementX;
  INT32 RelativeMovementY;
  INT32 RelativeMovementZ;
  BOOLEAN LeftButton;
  BOOLEAN RightButton;
};
static_assert(sizeof(EFI_SIMPLE_POINTER_STATE) == 16);

// Counts per millimetre of each axis; 0 when the device has no such axis.
struct EFI_SIMPLE_POINTER_MODE {
  UINT64 ResolutionX;
  UINT64 ResolutionY;
  UINT64 ResolutionZ;
  BOOLEAN LeftButton;
  BOOLEAN RightButton;
};
static_assert(sizeof(EFI_SIMPLE_POINTER_MODE) == 32);

struct EFI_SIMPLE_POINTER_PROTOCOL;
using EFI_SIMPLE_POINTER_RESET = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_POINTER_PROTOCOL* This,
                                                     BOOLEAN ExtendedVerification);
using EFI_SIMPLE_POINTER_GET_STATE = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_POINTER_PROTOCOL* This,
                                                         EFI_SIMPLE_POINTER_STATE* State);

struct EFI_SIMPLE_POINTER_PROTOCOL {
  EFI_SIMPLE_POINTER_RESET Reset;
  EFI_SIMPLE_POINTER_GET_STATE GetState;
  EFI_EVENT WaitForInput;
  EFI_SIMPLE_POINTER_MODE* Mode;
};
