// What the configuration with SMM adds: TSEG and the SMRAM at the default SMBASE are probed in
// the PCI Express host bridge and kept out of the RAM that DXE may use, and the memory-type
// table grows to what the previous boot needed.
#include "pei/machine_init/machine_early_init.h"
#include "pei/machine_init/platform_ranges.h"

namespace machine_init {
namespace {

constexpr uint16_t kExtendedTsegProbe = 0xFFFF;
constexpr uint8_t kDefaultSmbaseProbe = 0xFF;
constexpr uint8_t kDefaultSmbaseAvailable = 1;

constexpr uint64_t kDefaultSmbaseRam = 0x30000;
constexpr uint64_t kDefaultSmbaseRamSize = 0x20000;
constexpr uint64_t kLegacyVideo = 0xA0000;

constexpr const CHAR16 kMemoryTypeVariable[] = u"MemoryTypeInformation";
constexpr size_t kLargestMemoryTypeVariable = 128;
constexpr size_t kRaisedEntries = 5;

}  // namespace

void MachineEarlyInit::SizeSmram() {
  // The host bridge answers the probe with the TSEG size in MB when it offers an extended TSEG.
  pei::CfgPortWrite16(kExtendedTsegSize, kExtendedTsegProbe);
  const uint16_t megabytes = pei::CfgPortRead16(kExtendedTsegSize);
  if (megabytes != kExtendedTsegProbe) SetToken(config_.tokens.tseg_megabytes, megabytes);
  state_.tseg_megabytes =
      megabytes != kExtendedTsegProbe ? megabytes : Get(tokens_, config_.tokens.tseg_megabytes);

  pei::CfgPortWrite8(kDefaultSmbaseControl, kDefaultSmbaseProbe);
  state_.default_smbase_ram = pei::CfgPortRead8(kDefaultSmbaseControl) == kDefaultSmbaseAvailable;
  SetToken(config_.tokens.default_smbase_ram, state_.default_smbase_ram);
}

Result<> MachineEarlyInit::DescribeSmmLowRam() {
  const uint64_t tseg_size = uint64_t{state_.tseg_megabytes} << 20;
  const uint64_t tseg_base = state_.low_top + state_.s3_area_size;
  TRY(pei::AddAllocationHob(hobs_, tseg_base, tseg_size, EfiReservedMemoryType));
  if (!state_.default_smbase_ram) return pei::AddLowRamHob(hobs_);
  // Hot-added processors start their SMM at the default SMBASE; its RAM is SMRAM, not DXE's.
  TRY(pei::AddAllocationHob(hobs_, kDefaultSmbaseRam, kDefaultSmbaseRamSize,
                            EfiReservedMemoryType));
  TRY(pei::AddRamSpanHob(hobs_, 0, kDefaultSmbaseRam));
  TRY(pei::AddResourceHob(hobs_, EFI_RESOURCE_MEMORY_RESERVED, pei::kTestedMemoryAttributes,
                          kDefaultSmbaseRam, kDefaultSmbaseRamSize));
  const uint64_t above = kDefaultSmbaseRam + kDefaultSmbaseRamSize;
  return pei::AddRamSpanHob(hobs_, above, kLegacyVideo - above);
}

Result<> MachineEarlyInit::BuildMemoryUsageFromVariable(
    pei::HobSink& hobs, const EFI_PEI_READ_ONLY_VARIABLE2_PPI& variables) {
  EFI_MEMORY_TYPE_INFORMATION table[std::size(kDefaultMemoryUsage)];
  std::memcpy(table, kDefaultMemoryUsage, sizeof(table));

  EFI_MEMORY_TYPE_INFORMATION
  stored[kLargestMemoryTypeVariable / sizeof(EFI_MEMORY_TYPE_INFORMATION)];
  UINTN size = sizeof(stored);
  const EFI_STATUS status = variables.GetVariable(
      &variables, kMemoryTypeVariable, &EFI_MEMORY_TYPE_INFORMATION_GUID, nullptr, &size, stored);
  if (status == EFI_SUCCESS && size <= sizeof(stored) &&
      size % sizeof(EFI_MEMORY_TYPE_INFORMATION) == 0) {
    // The table only grows: a need that shrank keeps the default.
    for (size_t i = 0; i < kRaisedEntries; ++i) {
      for (size_t j = 0; j < size / sizeof(EFI_MEMORY_TYPE_INFORMATION); ++j) {
        if (stored[j].Type == table[i].Type && stored[j].NumberOfPages > table[i].NumberOfPages) {
          table[i].NumberOfPages = stored[j].NumberOfPages;
        }
      }
    }
  }
  return pei::AddGuidDataHob(hobs, EFI_MEMORY_TYPE_INFORMATION_GUID,
                             {reinterpret_cast<const uint8_t*>(table), sizeof(table)});
}

}  // namespace machine_init
