// The PI multiprocessor services PPI: what PEI modules use to run procedures on the application
// processors, with the processor information record it reports.
#pragma once

#include "uefi/base_types.h"
#include "uefi/pi/pei_services.h"

inline constexpr UINT32 PROCESSOR_AS_BSP_BIT = 0x00000001;
inline constexpr UINT32 PROCESSOR_ENABLED_BIT = 0x00000002;
inline constexpr UINT32 PROCESSOR_HEALTH_STATUS_BIT = 0x00000004;

// Set in the processor number given to GetProcessorInfo to ask for the extended location too.
inline constexpr UINTN CPU_V2_EXTENDED_TOPOLOGY = UINTN{1} << 24;

struct EFI_CPU_PHYSICAL_LOCATION {
  UINT32 Package;
  UINT32 Core;
  UINT32 Thread;
};

struct EFI_CPU_PHYSICAL_LOCATION2 {
  UINT32 Package;
  UINT32 Module;
  UINT32 Tile;
  UINT32 Die;
  UINT32 Core;
  UINT32 Thread;
};

union EXTENDED_PROCESSOR_INFORMATION {
  EFI_CPU_PHYSICAL_LOCATION2 Location2;
};

struct EFI_PROCESSOR_INFORMATION {
  UINT64 ProcessorId;  // the APIC id
  UINT32 StatusFlag;
  EFI_CPU_PHYSICAL_LOCATION Location;
  EXTENDED_PROCESSOR_INFORMATION ExtendedInformation;
};

using EFI_AP_PROCEDURE = void(EFIAPI*)(void* Buffer);

struct EFI_PEI_MP_SERVICES_PPI {
  EFI_STATUS(EFIAPI* GetNumberOfProcessors)(const EFI_PEI_SERVICES** PeiServices,
                                            const EFI_PEI_MP_SERVICES_PPI* This,
                                            UINTN* NumberOfProcessors,
                                            UINTN* NumberOfEnabledProcessors);
  EFI_STATUS(EFIAPI* GetProcessorInfo)(const EFI_PEI_SERVICES** PeiServices,
                                       const EFI_PEI_MP_SERVICES_PPI* This, UINTN ProcessorNumber,
                                       EFI_PROCESSOR_INFORMATION* ProcessorInfoBuffer);
  EFI_STATUS(EFIAPI* StartupAllAPs)(const EFI_PEI_SERVICES** PeiServices,
                                    const EFI_PEI_MP_SERVICES_PPI* This, EFI_AP_PROCEDURE Procedure,
                                    BOOLEAN SingleThread, UINTN TimeoutInMicroSeconds,
                                    void* ProcedureArgument);
  EFI_STATUS(EFIAPI* StartupThisAP)(const EFI_PEI_SERVICES** PeiServices,
                                    const EFI_PEI_MP_SERVICES_PPI* This, EFI_AP_PROCEDURE Procedure,
                                    UINTN ProcessorNumber, UINTN TimeoutInMicroseconds,
                                    void* ProcedureArgument);
  EFI_STATUS(EFIAPI* SwitchBSP)(const EFI_PEI_SERVICES** PeiServices,
                                const EFI_PEI_MP_SERVICES_PPI* This, UINTN ProcessorNumber,
                                BOOLEAN EnableOldBSP);
  EFI_STATUS(EFIAPI* EnableDisableAP)(const EFI_PEI_SERVICES** PeiServices,
                                      const EFI_PEI_MP_SERVICES_PPI* This, UINTN ProcessorNumber,
                                      BOOLEAN EnableAP, UINT32* HealthFlag);
  EFI_STATUS(EFIAPI* WhoAmI)(const EFI_PEI_SERVICES** PeiServices,
                             const EFI_PEI_MP_SERVICES_PPI* This, UINTN* ProcessorNumber);
};
inline constexpr EFI_GUID EFI_PEI_MP_SERVICES_PPI_GUID = {
    0xEE16160A, 0xE8BE, 0x47A6, {0x82, 0x0A, 0xC6, 0x90, 0x0D, 0xB0, 0x25, 0x0A}};

static_assert(sizeof(EFI_PROCESSOR_INFORMATION) == 48);
static_assert(offsetof(EFI_PROCESSOR_INFORMATION, Location) == 12);
static_assert(sizeof(EFI_PEI_MP_SERVICES_PPI) == 7 * sizeof(void*));
