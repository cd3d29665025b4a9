// MultiCoreEarly's start once permanent memory exists: its own page tables and exception
// handlers, every application processor started and numbered, microcode, the processors'
// self-test results, and the HOBs and PPIs through which later code reaches them.
#pragma once

#include "cpu/multicore/mp_services.h"
#include "pcd/lib/token.h"
#include "pei/lib/pei_phase.h"

namespace cpu {

// The previous phase's volumes that now run from memory; their old places become not present.
inline constexpr EFI_GUID MIGRATED_FV_INFO_HOB_GUID = {
    0xC1AB12F7, 0x74AA, 0x408D, {0xA2, 0xF4, 0xC6, 0xCE, 0xFD, 0x17, 0x98, 0x71}};
inline constexpr EFI_GUID MICROCODE_PATCH_HOB_GUID = {
    0xD178F11D, 0x8716, 0x418E, {0xA1, 0x31, 0x96, 0x7D, 0x2A, 0xC4, 0x28, 0x43}};
// The caller named in the status code of a failed self-test.
inline constexpr EFI_GUID MULTICORE_EARLY_CALLER_GUID = {
    0xEDADEB9D, 0xDDBA, 0x48BD, {0x9D, 0x22, 0xC1, 0xC1, 0x69, 0xC8, 0xC5, 0xC6}};

// The platform's copy of the microcode updates that fit the processors.
struct SHADOW_MICROCODE_PPI {
  EFI_STATUS(EFIAPI* ShadowMicrocode)(SHADOW_MICROCODE_PPI* This, UINTN CpuIdCount,
                                      MicrocodeCpuId* MicrocodeCpuIds, UINTN* BufferSize,
                                      void** Buffer);
};
inline constexpr EFI_GUID SHADOW_MICROCODE_PPI_GUID = {
    0x430F6965, 0x9A69, 0x41C5, {0x93, 0xED, 0x8B, 0xF0, 0x64, 0x35, 0xC1, 0xC6}};

struct MultiCoreTokens {
  Token<UINT32> boot_cpu_count;
  Token<UINT32> possible_cpu_count;
  Token<bool> sev_es_active;
  Token<UINT64> ghcb_base;
  Token<UINT64> encryption_mask;
};

// The module's own PPI descriptors, which the entry owns.
struct MultiCorePpis {
  const EFI_PEI_PPI_DESCRIPTOR* mp_services = nullptr;  // both MP PPIs, one list
  EFI_PEI_PPI_DESCRIPTOR* platform_information = nullptr;
  const EFI_PEI_NOTIFY_DESCRIPTOR* s3_smm_ready = nullptr;
};

class MultiCoreEarly {
 public:
  MultiCoreEarly(ProcessorHardware& hardware, pei::PeiPhase& phase, pei::HobSink& hobs,
                 pei::PageServices& pages, const PCD_TOKEN_PPI& tokens,
                 const MultiCoreTokens& numbers)
      : hardware_(hardware),
        phase_(phase),
        hobs_(hobs),
        pages_(pages),
        tokens_(tokens),
        numbers_(numbers),
        core_(hardware, pages) {}

  // All the work of the memory-discovered notification; the status is that of installing the
  // MP services.
  Result<> Start(const MultiCorePpis& ppis);

  MpCore& Core() { return core_; }

 private:
  void SwitchPageTables();
  Result<> InstallExceptionHandlers();
  Result<> StartProcessors();
  void LocateMicrocode(uint64_t& base, uint64_t& size);
  Result<> CollectSelfTests(EFI_PEI_PPI_DESCRIPTOR* ours);
  void HideMigratedVolumes();

  ProcessorHardware& hardware_;
  pei::PeiPhase& phase_;
  pei::HobSink& hobs_;
  pei::PageServices& pages_;
  const PCD_TOKEN_PPI& tokens_;
  const MultiCoreTokens& numbers_;
  MpCore core_;
};

}  // namespace cpu
