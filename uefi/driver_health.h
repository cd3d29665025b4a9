// The driver health protocol of the UEFI specification: a driver says whether a controller it
// manages is healthy, needs a repair, a configuration, a reconnect or a reboot, and repairs it.
#pragma once

#include "uefi/hii.h"
#include "uefi/system_table.h"

inline constexpr EFI_GUID EFI_DRIVER_HEALTH_PROTOCOL_GUID = {
    0x2A534210, 0x9280, 0x41D8, {0xAE, 0x79, 0xCA, 0xDA, 0x01, 0xA2, 0xB1, 0x27}};

enum EFI_DRIVER_HEALTH_STATUS : UINT32 {
  EfiDriverHealthStatusHealthy,
  EfiDriverHealthStatusRepairRequired,
  EfiDriverHealthStatusConfigurationRequired,
  EfiDriverHealthStatusFailed,
  EfiDriverHealthStatusReconnectRequired,
  EfiDriverHealthStatusRebootRequired
};

// An array of these ends with an entry whose HiiHandle is null.
struct EFI_DRIVER_HEALTH_HII_MESSAGE {
  EFI_HII_HANDLE HiiHandle;
  EFI_STRING_ID StringId;
  UINT64 MessageCode;
};

using EFI_DRIVER_HEALTH_REPAIR_NOTIFY = EFI_STATUS(EFIAPI*)(UINTN Value, UINTN Limit);

struct EFI_DRIVER_HEALTH_PROTOCOL;
// The message list is pool memory that the caller frees.
using EFI_DRIVER_HEALTH_GET_HEALTH_STATUS =
    EFI_STATUS(EFIAPI*)(EFI_DRIVER_HEALTH_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                        EFI_HANDLE ChildHandle, EFI_DRIVER_HEALTH_STATUS* HealthStatus,
                        EFI_DRIVER_HEALTH_HII_MESSAGE** MessageList, EFI_HII_HANDLE* FormHiiHandle);
using EFI_DRIVER_HEALTH_REPAIR = EFI_STATUS(EFIAPI*)(EFI_DRIVER_HEALTH_PROTOCOL* This,
                                                     EFI_HANDLE ControllerHandle,
                                                     EFI_HANDLE ChildHandle,
                                                     EFI_DRIVER_HEALTH_REPAIR_NOTIFY RepairNotify);

struct EFI_DRIVER_HEALTH_PROTOCOL {
  EFI_DRIVER_HEALTH_GET_HEALTH_STATUS GetHealthStatus;
  EFI_DRIVER_HEALTH_REPAIR Repair;
};

#if defined(__x86_64__)
static_assert(sizeof(EFI_DRIVER_HEALTH_HII_MESSAGE) == 24);
#else
static_assert(sizeof(EFI_DRIVER_HEALTH_HII_MESSAGE) == 16);
#endif
