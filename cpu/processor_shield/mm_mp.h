// EFI_MM_MP_PROTOCOL (PI): procedures on the other processors of an SMI, blocking or with a
// completion token, on one processor or on all of them, and a procedure every processor runs
// first in every SMI.
#pragma once

#include "base/result.h"
#include "cpu/processor_shield/processor_shield.h"

namespace shield {

using MM_COMPLETION = void*;

struct EFI_MM_MP_PROTOCOL {
  UINT32 Revision;
  UINT32 Attributes;
  EFI_STATUS(EFIAPI* GetNumberOfProcessors)(const EFI_MM_MP_PROTOCOL* This, UINTN* Count);
  EFI_STATUS(EFIAPI* DispatchProcedure)(const EFI_MM_MP_PROTOCOL* This, EFI_AP_PROCEDURE2 Procedure,
                                        UINTN CpuNumber, UINTN TimeoutInMicroseconds,
                                        void* ProcedureArguments, MM_COMPLETION* Token,
                                        EFI_STATUS* CPUStatus);
  EFI_STATUS(EFIAPI* BroadcastProcedure)(const EFI_MM_MP_PROTOCOL* This,
                                         EFI_AP_PROCEDURE2 Procedure, UINTN TimeoutInMicroseconds,
                                         void* ProcedureArguments, MM_COMPLETION* Token,
                                         EFI_STATUS* CPUStatus);
  EFI_STATUS(EFIAPI* SetStartupProcedure)(const EFI_MM_MP_PROTOCOL* This,
                                          EFI_AP_PROCEDURE Procedure, void* ProcedureArguments);
  EFI_STATUS(EFIAPI* CheckForProcedure)(const EFI_MM_MP_PROTOCOL* This, MM_COMPLETION Token);
  EFI_STATUS(EFIAPI* WaitForProcedure)(const EFI_MM_MP_PROTOCOL* This, MM_COMPLETION Token);
};

inline constexpr EFI_GUID EFI_MM_MP_PROTOCOL_GUID = {
    0x5D5450D7, 0x990C, 0x4180, {0xA8, 0x03, 0x8E, 0x63, 0xF0, 0x60, 0x83, 0x07}};

Result<> InstallMmMp(ProcessorShield& shield);

}  // namespace shield
