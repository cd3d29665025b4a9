// EFI_SMM_SX_DISPATCH2_PROTOCOL (PI, volume 4): handlers that run when the operating system
// enters or leaves a sleep state.
#pragma once

#include "uefi/base_types.h"

inline constexpr EFI_GUID EFI_SMM_SX_DISPATCH2_PROTOCOL_GUID = {
    0x456D2859, 0xA84B, 0x4E47, {0xA2, 0xEE, 0x32, 0x76, 0xD8, 0x86, 0x99, 0x7D}};

enum EFI_SLEEP_TYPE : UINT32 { SxS0, SxS1, SxS2, SxS3, SxS4, SxS5, EfiMaximumSleepType };
enum EFI_SLEEP_PHASE : UINT32 { SxEntry, SxExit, EfiMaximumPhase };

struct EFI_SMM_SX_REGISTER_CONTEXT {
  EFI_SLEEP_TYPE Type;
  EFI_SLEEP_PHASE Phase;
};

using EFI_SMM_HANDLER_ENTRY_POINT2 = EFI_STATUS(EFIAPI*)(EFI_HANDLE DispatchHandle,
                                                         const void* Context, void* CommBuffer,
                                                         UINTN* CommBufferSize);

struct EFI_SMM_SX_DISPATCH2_PROTOCOL {
  EFI_STATUS(EFIAPI* Register)(const EFI_SMM_SX_DISPATCH2_PROTOCOL* This,
                               EFI_SMM_HANDLER_ENTRY_POINT2 DispatchFunction,
                               const EFI_SMM_SX_REGISTER_CONTEXT* RegisterContext,
                               EFI_HANDLE* DispatchHandle);
  EFI_STATUS(EFIAPI* UnRegister)(const EFI_SMM_SX_DISPATCH2_PROTOCOL* This,
                                 EFI_HANDLE DispatchHandle);
};
