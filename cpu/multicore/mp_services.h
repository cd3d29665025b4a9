// The workers behind both multiprocessor PPIs of the early phase: counting and describing the
// processors, running procedures on all of them or on one with a time-out, handing the boot
// processor's role to another, and enabling or disabling processors. Every member must be called
// on the boot processor.
#pragma once

#include "cpu/multicore/mp_core.h"
#include "uefi/pi/mp_services.h"

namespace cpu {

// The PPI that has the members of EFI_PEI_MP_SERVICES_PPI without the services argument, and
// StartupAllCPUs.
struct PEI_MP_SERVICES_EX_PPI {
  EFI_STATUS(EFIAPI* GetNumberOfProcessors)(UINTN* NumberOfProcessors,
                                            UINTN* NumberOfEnabledProcessors);
  EFI_STATUS(EFIAPI* GetProcessorInfo)(UINTN ProcessorNumber,
                                       EFI_PROCESSOR_INFORMATION* ProcessorInfoBuffer);
  EFI_STATUS(EFIAPI* StartupAllAPs)(EFI_AP_PROCEDURE Procedure, BOOLEAN SingleThread,
                                    UINTN TimeoutInMicroSeconds, void* ProcedureArgument);
  EFI_STATUS(EFIAPI* StartupThisAP)(EFI_AP_PROCEDURE Procedure, UINTN ProcessorNumber,
                                    UINTN TimeoutInMicroseconds, void* ProcedureArgument);
  EFI_STATUS(EFIAPI* SwitchBSP)(UINTN ProcessorNumber, BOOLEAN EnableOldBSP);
  EFI_STATUS(EFIAPI* EnableDisableAP)(UINTN ProcessorNumber, BOOLEAN EnableAP, UINT32* HealthFlag);
  EFI_STATUS(EFIAPI* WhoAmI)(UINTN* ProcessorNumber);
  EFI_STATUS(EFIAPI* StartupAllCPUs)(EFI_AP_PROCEDURE Procedure, UINTN TimeoutInMicroSeconds,
                                     void* ProcedureArgument);
};
inline constexpr EFI_GUID PEI_MP_SERVICES_EX_PPI_GUID = {
    0x5CB9CB3D, 0x31A4, 0x480C, {0x94, 0x98, 0x29, 0xD2, 0x69, 0xBA, 0xCF, 0xBA}};
static_assert(sizeof(PEI_MP_SERVICES_EX_PPI) == 8 * sizeof(void*));

class MpServices {
 public:
  explicit MpServices(MpCore& core) : core_(core) {}

  Result<> GetNumberOfProcessors(UINTN* count, UINTN* enabled) const;
  Result<> GetProcessorInfo(UINTN number, EFI_PROCESSOR_INFORMATION* info) const;
  // StartupAllAPs with `exclude_bsp`, StartupAllCPUs without.
  Result<> StartupAll(EFI_AP_PROCEDURE procedure, bool single_thread, UINTN timeout, void* argument,
                      bool exclude_bsp);
  Result<> StartupThisAP(EFI_AP_PROCEDURE procedure, UINTN number, UINTN timeout, void* argument);
  Result<> SwitchBsp(UINTN number, bool enable_old_bsp);
  Result<> EnableDisableAP(UINTN number, bool enable, const UINT32* health);
  Result<UINTN> WhoAmI() const;

 private:
  Result<> RequireBsp() const;
  uint32_t FirstWaiting() const;

  MpCore& core_;
};

// The processors' self-test results, as the previous phase and this module publish them: a
// count, then 64 bytes per processor with the APIC id at 0 and the health word at 8.
inline constexpr size_t kPlatformInfoEntrySize = 64;
inline constexpr size_t kPlatformInfoHeaderSize = 8;
inline constexpr size_t PlatformInfoSize(size_t processors) {
  return kPlatformInfoHeaderSize + kPlatformInfoEntrySize * processors;
}
// The health of the processor with `apic_id` in a record of the previous phase (the last entry
// that names it), 0 when none does.
UINT32 HealthIn(ByteView record, uint32_t apic_id);

}  // namespace cpu
