// The driver-binding protocol: how a driver of the UEFI driver model tests, starts and stops
// itself on a controller when ConnectController and DisconnectController ask it to.
#pragma once

#include "uefi/system_table.h"

inline constexpr EFI_GUID EFI_DRIVER_BINDING_PROTOCOL_GUID = {
    0x18A031AB, 0xB443, 0x4D1A, {0xA5, 0xC0, 0x0C, 0x09, 0x26, 0x1E, 0x9F, 0x71}};

struct EFI_DRIVER_BINDING_PROTOCOL;

using EFI_DRIVER_BINDING_SUPPORTED =
    EFI_STATUS(EFIAPI*)(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                        EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
using EFI_DRIVER_BINDING_START = EFI_STATUS(EFIAPI*)(EFI_DRIVER_BINDING_PROTOCOL* This,
                                                     EFI_HANDLE ControllerHandle,
                                                     EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
using EFI_DRIVER_BINDING_STOP = EFI_STATUS(EFIAPI*)(EFI_DRIVER_BINDING_PROTOCOL* This,
                                                    EFI_HANDLE ControllerHandle,
                                                    UINTN NumberOfChildren,
                                                    EFI_HANDLE* ChildHandleBuffer);

struct EFI_DRIVER_BINDING_PROTOCOL {
  EFI_DRIVER_BINDING_SUPPORTED Supported;
  EFI_DRIVER_BINDING_START Start;
  EFI_DRIVER_BINDING_STOP Stop;
  // Among drivers of equal standing, the higher version is tried first.
  UINT32 Version;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DriverBindingHandle;
};

#if defined(__x86_64__)
static_assert(sizeof(EFI_DRIVER_BINDING_PROTOCOL) == 48);
#else
static_assert(sizeof(EFI_DRIVER_BINDING_PROTOCOL) == 24);
#endif
