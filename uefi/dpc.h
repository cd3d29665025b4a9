// The deferred procedure call protocol: procedures queued at a task priority run when someone
// dispatches them at that priority or below, so that event notifications at a high priority can
// leave their work to a lower one. The network drivers meet through it.
#pragma once

#include "uefi/base_types.h"
#include "uefi/system_table.h"

inline constexpr EFI_GUID EFI_DPC_PROTOCOL_GUID = {
    0x480F8AE9, 0x0C46, 0x4AA9, {0xBC, 0x89, 0xDB, 0x9F, 0xBA, 0x61, 0x98, 0x06}};

using EFI_DPC_PROCEDURE = void(EFIAPI*)(void* DpcContext);

struct EFI_DPC_PROTOCOL {
  EFI_STATUS(EFIAPI* QueueDpc)(EFI_DPC_PROTOCOL* This, EFI_TPL DpcTpl,
                               EFI_DPC_PROCEDURE DpcProcedure, void* DpcContext);
  EFI_STATUS(EFIAPI* DispatchDpc)(EFI_DPC_PROTOCOL* This);
};
