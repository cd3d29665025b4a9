// SMM_PROCESSOR_SERVICE_PROTOCOL: what the SMM processor driver offers other SMM drivers about its
// processor list: a processor's record, a BSP change for the next SMI, processors added into or
// removed from their slots (taking effect as the SMI ends), and which slot the calling processor
// holds.
#pragma once

#include "uefi/pi/mp_services.h"

struct SMM_PROCESSOR_SERVICE_PROTOCOL;
struct SMM_PROCESSOR_SERVICE_PROTOCOL {
  EFI_STATUS(EFIAPI* QueryCpuInfo)(const SMM_PROCESSOR_SERVICE_PROTOCOL* This, UINTN Index,
                                   EFI_PROCESSOR_INFORMATION* Buffer);
  EFI_STATUS(EFIAPI* RequestBspSwitch)(const SMM_PROCESSOR_SERVICE_PROTOCOL* This, UINTN Index);
  EFI_STATUS(EFIAPI* RegisterHotAddedCpu)(const SMM_PROCESSOR_SERVICE_PROTOCOL* This, UINT64 ApicId,
                                          UINTN* Index);
  EFI_STATUS(EFIAPI* UnregisterCpu)(const SMM_PROCESSOR_SERVICE_PROTOCOL* This, UINTN Index);
  EFI_STATUS(EFIAPI* IdentifyCurrentCpu)(const SMM_PROCESSOR_SERVICE_PROTOCOL* This, UINTN* Index);
  EFI_STATUS(EFIAPI* HookCpuException)(const SMM_PROCESSOR_SERVICE_PROTOCOL* This, UINT32 Vector,
                                       void* Handler);
};

inline constexpr EFI_GUID SMM_PROCESSOR_SERVICE_PROTOCOL_GUID = {
    0x1D202CAB, 0xC8AB, 0x4D5C, {0x94, 0xF7, 0x3C, 0xFC, 0xC0, 0xD3, 0xD3, 0x35}};
