// The module's order of work, and its memory side: the boot mode, the size of RAM from QEMU's
// memory map or the CMOS, the permanent PEI memory, the RAM and fixed-range HOBs, the firmware
// volumes and the default caching.
#include <bit>

#include "base/hardware.h"
#include "pei/lib/e820.h"
#include "pei/lib/mtrr.h"
#include "pei/lib/pci_config.h"
#include "pei/lib/port_io.h"
#include "pei/machine_init/machine_early_init.h"
#include "pei/machine_init/platform_ranges.h"
#include "uefi/pi/firmware_volume.h"
#include "uefi/pi/pei_ppis.h"
#include "uefi/system_table.h"

namespace machine_init {
namespace {

constexpr uint8_t kCmosShutdownStatus = 0x0F;
constexpr uint8_t kCmosS3Resume = 0xFE;

constexpr uint64_t k1Mb = 0x100000;
constexpr uint64_t k4Gb = 0x100000000ull;
constexpr uint64_t kLegacyVideo = 0xA0000;
constexpr uint64_t kLegacyVideoSize = 0x60000;
constexpr uint64_t kExpressUncachedStart = 0xB0000000;

// The S3 area: what PEI may use of memory on resume, sized for every possible processor.
constexpr uint64_t kS3AreaPerCpu = 0x8000;
constexpr uint64_t kS3AreaBase = 0x80000;

constexpr uint64_t kPeiMemoryExtra = 64 * k1Mb + EFI_PAGE_SIZE;
constexpr uint64_t kSmmPeiMemorySize = 64 * k1Mb;
constexpr uint64_t kSmmS3PeiMemoryBase = kSmmS3Scratch + kSmmS3ScratchSize;

constexpr uint16_t kSystemControlPortA = 0x92;
constexpr uint8_t kA20Enable = 0x02;
constexpr uint8_t kIoSpaceBits = 16;

constexpr std::string_view kSystemStatesFile = "etc/system-states";
constexpr size_t kSystemStatesSize = 6;
constexpr size_t kS3StateByte = 3;
constexpr uint8_t kStateEnabled = 0x80;
constexpr std::string_view kE820File = "etc/e820";
constexpr std::string_view kNxForStackFile = "opt/zera/PcdSetNxForStack";

constexpr uint64_t kMtrrAllLanesWriteBack = 0x0606060606060606ull;
constexpr uint64_t kMtrrDefaultsOn = pei::kMtrrEnable | pei::kMtrrFixedEnable;

constinit EFI_GUID g_master_boot_mode_guid = EFI_PEI_MASTER_BOOT_MODE_PPI_GUID;
constinit EFI_PEI_PPI_DESCRIPTOR g_master_boot_mode = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &g_master_boot_mode_guid,
    nullptr};
constinit EFI_GUID g_volume_info_guid = EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID;

void WriteCmosByte(uint8_t index, uint8_t value) {
  hw::Out8(pei::kCmosIndexPort, index);
  hw::Out8(pei::kCmosDataPort, value);
}

// Calls `visit` with each RAM entry of QEMU's memory map that starts at or above 4 GB. The
// item is read one entry at a time: EFI_PROTOCOL_ERROR when its size is not a whole number of
// entries, and the lookup's failure when there is no map.
template <typename Visit>
Result<> ForEachHighRamEntry(const pei::FwCfgState& fw_cfg, Visit visit) {
  const pei::FwCfgFile file = TRY(pei::FwCfgLookupItem(fw_cfg, kE820File));
  if (file.size % sizeof(pei::E820Entry) != 0) return Failure(EFI_PROTOCOL_ERROR);
  pei::FwCfgChooseItem(file.item);
  for (uint64_t left = file.size / sizeof(pei::E820Entry); left != 0; --left) {
    pei::E820Entry entry;
    pei::FwCfgReadInto(fw_cfg, MutableBytesOf(entry));
    if (entry.type == pei::kE820Ram && entry.base >= k4Gb) TRY(visit(entry));
  }
  return {};
}

// The processors' share of the PEI memory grows with the page tables DXE needs for the
// address space: P pages, with P = 2^(width - 30) + 1 up to 39 bits, 513 × 2^(width - 39) above.
uint64_t PeiMemoryCap(uint8_t address_width) {
  // Widths above 48 come only from unusual window sizes; they get the 48-bit share.
  const unsigned width = address_width > 48 ? 48 : address_width;
  const uint64_t pages =
      width <= 39 ? (uint64_t{1} << (width - 30)) + 1 : 513 * (uint64_t{1} << (width - 39));
  return pages * EFI_PAGE_SIZE + kPeiMemoryExtra;
}

}  // namespace

Result<> MachineEarlyInit::Run() {
  if (!config_.smm) state_.sev = pei::ReadSevStatus();
  DetectXen();
  ReadS3Support();
  TRY(DecideBootMode());
  FindFirstAddressAboveRam();
  PlaceMmio64Window();
  state_.host_bridge = pei::CfgPortRead16(kHostBridgeDeviceIdRegister);
  CountProcessors();
  if (config_.smm) {
    // The configuration with SMM needs TSEG, which only the PCI Express host bridge has.
    if (state_.host_bridge != kExpressHostBridge) return Failure(EFI_UNSUPPORTED);
    SizeSmram();
  }
  TRY(InstallPermanentMemory());
  TRY(DescribeRamAndCaching());
  TRY(ReserveFixedRanges());
  if (state_.xen_leaf != 0) TRY(SetUpXenHypercalls());
  if (!S3Resume()) TRY(PublishVolumesAndTables());
  if (config_.notifies.clear_cache != nullptr) TRY(phase_.NotifyPpi(config_.notifies.clear_cache));
  if (!config_.smm) TRY(SetUpMemoryEncryption());
  TRY(AddCpuHobAndA20());
  ProgramChipsetBases();
  return ArrangeFeatureControl();
}

void MachineEarlyInit::ReadS3Support() {
  const auto file = pei::FwCfgLookupItem(state_.fw_cfg, kSystemStatesFile);
  if (!file.has_value() || file->size != kSystemStatesSize) return;
  uint8_t states[kSystemStatesSize];
  pei::FwCfgChooseItem(file->item);
  pei::FwCfgReadInto(state_.fw_cfg, states);
  if ((states[kS3StateByte] & kStateEnabled) == 0) return;
  state_.s3_supported = true;
  SetToken(config_.tokens.s3_enabled, true);
}

// The boot mode comes from the CMOS shutdown status alone, which is cleared on every boot, so a
// reset after a resume boots normally.
Result<> MachineEarlyInit::DecideBootMode() {
  if (pei::ReadCmosByte(kCmosShutdownStatus) == kCmosS3Resume) {
    state_.boot_mode = BOOT_ON_S3_RESUME;
  }
  WriteCmosByte(kCmosShutdownStatus, 0);
  TRY(phase_.SetBootMode(state_.boot_mode));
  return phase_.InstallPpi(&g_master_boot_mode);
}

void MachineEarlyInit::FindFirstAddressAboveRam() {
  uint64_t top = k4Gb;
  const auto scanned = ForEachHighRamEntry(state_.fw_cfg, [&](const pei::E820Entry& entry) {
    const uint64_t end = entry.base + entry.length;
    // An entry that wraps is damage; it cannot make RAM reach past the address space.
    if (end >= entry.base && end > top) top = end;
    return Result<>{};
  });
  state_.first_above_ram = scanned.has_value() ? top : k4Gb + pei::HighRamSizeFromCmos();
}

Result<> MachineEarlyInit::InstallPermanentMemory() {
  const uint64_t cmos_low = pei::LowRamSizeFromCmos();
  state_.low_top = cmos_low;
  if (config_.smm) state_.low_top -= uint64_t{state_.tseg_megabytes} << 20;
  if (state_.s3_supported) {
    state_.s3_area_size = uint64_t{state_.possible_cpus} * kS3AreaPerCpu + kS3AreaBase;
    state_.low_top -= state_.s3_area_size;
    state_.s3_area_base = state_.low_top;
  }

  uint64_t base = 0;
  uint64_t size = 0;
  if (S3Resume()) {
    // On resume everything else below the top belongs to the operating system.
    base = state_.s3_area_base;
    size = state_.s3_area_size;
  } else if (config_.smm) {
    base = state_.s3_supported ? kSmmS3PeiMemoryBase : kPeiMemoryBase;
    size = state_.low_top > base ? state_.low_top - base : 0;
    if (size == 0 || size > kSmmPeiMemorySize) {
      size = kSmmPeiMemorySize;
      base = state_.low_top - size;
    }
  } else {
    const uint64_t cap = PeiMemoryCap(state_.address_width);
    if (state_.low_top <= kPeiMemoryBase) return Failure(EFI_OUT_OF_RESOURCES);
    base = kPeiMemoryBase;
    size = state_.low_top - base;
    if (size > cap) {
      base = state_.low_top - cap;
      size = cap;
    }
  }
  return phase_.InstallPeiMemory(base, size);
}

Result<> MachineEarlyInit::DescribeRamAndCaching() {
  if (state_.xen_leaf != 0) return DescribeXenRam();

  const uint64_t cmos_low = pei::LowRamSizeFromCmos();
  state_.uncached_start = state_.host_bridge == kExpressHostBridge
                              ? kExpressUncachedStart
                              : k4Gb - std::bit_floor(k4Gb - cmos_low);

  if (config_.smm) {
    TRY(DescribeSmmLowRam());
  } else {
    TRY(pei::AddLowRamHob(hobs_));
  }
  if (!S3Resume()) {
    TRY(pei::AddRamSpanHob(hobs_, k1Mb, cmos_low - k1Mb));
    bool any_failed = false;
    const auto scanned = ForEachHighRamEntry(state_.fw_cfg, [&](const pei::E820Entry& entry) {
      const uint64_t end = entry.base + entry.length;
      if (end < entry.base) return Result<>{};
      const uint64_t first = AlignUp(entry.base, EFI_PAGE_SIZE);
      const uint64_t last = end & ~EFI_PAGE_MASK;
      if (last <= first) return Result<>{};
      const auto added = pei::AddRamSpanHob(hobs_, first, last - first);
      any_failed |= !added.has_value();
      return added;
    });
    if (any_failed) return Failure(EFI_OUT_OF_RESOURCES);
    const uint64_t cmos_high = pei::HighRamSizeFromCmos();
    if (!scanned.has_value() && cmos_high != 0) TRY(pei::AddRamSpanHob(hobs_, k4Gb, cmos_high));
  }
  SetDefaultCaching();
  return {};
}

// Everything write-back by default; the legacy video hole and the 32-bit uncached area are
// carved out of it.
void MachineEarlyInit::SetDefaultCaching() {
  if (!pei::HasMtrrSupport()) return;
  pei::MTRR_SNAPSHOT snapshot = {};
  pei::TakeMtrrSnapshot(snapshot);
  for (uint64_t& fixed : snapshot.Fixed) fixed = kMtrrAllLanesWriteBack;
  for (pei::MtrrPair& pair : snapshot.Variables) pair = {};
  snapshot.DefaultType |= kMtrrDefaultsOn | static_cast<uint64_t>(pei::CacheType::kWriteBack);
  pei::WriteMtrrSnapshot(snapshot);
  // A failure leaves the registers as they were; the machine then only runs slower.
  (void)pei::SetRangeCacheType(kLegacyVideo, kLegacyVideoSize, pei::CacheType::kUncacheable);
  (void)pei::SetRangeCacheType(state_.uncached_start, k4Gb - state_.uncached_start,
                               pei::CacheType::kUncacheable);
}

Result<> MachineEarlyInit::ReserveFixedRanges() {
  if (S3Resume()) return {};
  const bool sev_es = state_.sev.sev_es_enabled;
  if (state_.s3_supported) {
    // What the security phase uses again on resume must stay the firmware's.
    TRY(pei::AddAllocationHob(hobs_, state_.s3_area_base, state_.s3_area_size, EfiACPIMemoryNVS));
    TRY(pei::AddAllocationHob(hobs_, kSecTemporaryRam, kSecTemporaryRamSize, EfiACPIMemoryNVS));
    TRY(pei::AddAllocationHob(hobs_, kSecData, EFI_PAGE_SIZE, EfiACPIMemoryNVS));
    TRY(pei::AddAllocationHob(hobs_, kSecPageTables, kSecPageTablesSize, EfiACPIMemoryNVS));
    if (sev_es) {
      TRY(pei::AddAllocationHob(hobs_, kSevEsGhcbPage, EFI_PAGE_SIZE, EfiACPIMemoryNVS));
      TRY(pei::AddAllocationHob(hobs_, kSevEsGhcbBackup, 2 * EFI_PAGE_SIZE, EfiACPIMemoryNVS));
    }
  }
  const EFI_MEMORY_TYPE kept = state_.s3_supported ? EfiACPIMemoryNVS : EfiBootServicesData;
  for (const uint64_t page : {kMemoryLockBoxArea, kSevEsApStartupArea}) {
    if (page == kSevEsApStartupArea && !sev_es) continue;
    if (void* bytes = hw::PhysicalPointer(page)) std::memset(bytes, 0, EFI_PAGE_SIZE);
    TRY(pei::AddAllocationHob(hobs_, page, EFI_PAGE_SIZE, kept));
  }
  return {};
}

Result<> MachineEarlyInit::PublishVolumesAndTables() {
  if (!config_.smm) {
    const uint64_t store =
        pages_.AllocatePages(pei::PageType::kRuntimeServicesData, kEmulatedVariableStorePages);
    if (store == 0) return Failure(EFI_OUT_OF_RESOURCES);
    SetToken(config_.tokens.emulated_variable_store, store);
  }
  const EFI_MEMORY_TYPE kept = state_.s3_supported ? EfiACPIMemoryNVS : EfiBootServicesData;
  TRY(pei::AddAllocationHob(hobs_, kPeiVolumeBase, kPeiVolumeSize, kept));

  TRY(pei::AddFvHob(hobs_, kDxeVolumeBase, kDxeVolumeSize));
  const bool smm_s3 = config_.smm && state_.s3_supported;
  TRY(pei::AddAllocationHob(hobs_, kDxeVolumeBase, kDxeVolumeSize,
                            smm_s3 ? EfiACPIMemoryNVS : EfiBootServicesData));
  struct Publication {
    EFI_PEI_PPI_DESCRIPTOR descriptor;
    EFI_PEI_FIRMWARE_VOLUME_INFO_PPI info;
  };
  auto* publication = static_cast<Publication*>(phase_.AllocatePool(sizeof(Publication)));
  if (publication == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
  publication->info = {EFI_FIRMWARE_FILE_SYSTEM2_GUID,
                       reinterpret_cast<void*>(static_cast<uintptr_t>(kDxeVolumeBase)),
                       static_cast<UINT32>(kDxeVolumeSize), nullptr, nullptr};
  publication->descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                             &g_volume_info_guid, &publication->info};
  TRY(phase_.InstallPpi(&publication->descriptor));
  if (smm_s3) {
    TRY(pei::AddAllocationHob(hobs_, kSmmS3Scratch, kSmmS3ScratchSize, EfiACPIMemoryNVS));
  }

  if (config_.smm) {
    if (config_.notifies.memory_type_info != nullptr) {
      TRY(phase_.NotifyPpi(config_.notifies.memory_type_info));
    }
  } else {
    TRY(pei::AddGuidDataHob(
        hobs_, EFI_MEMORY_TYPE_INFORMATION_GUID,
        {reinterpret_cast<const uint8_t*>(kDefaultMemoryUsage), sizeof(kDefaultMemoryUsage)}));
  }
  TRY(pei::AddMmioSpanHob(hobs_, kLegacyVideo, kLegacyVideoSize));
  TRY(DescribePciWindows());

  if (const auto nx = pei::FwCfgTextToBool(state_.fw_cfg, kNxForStackFile); nx.has_value()) {
    SetToken(config_.tokens.nx_for_stack, *nx);
  }
  return {};
}

Result<> MachineEarlyInit::AddCpuHobAndA20() {
  hw::Out8(kSystemControlPortA, hw::In8(kSystemControlPortA) | kA20Enable);
  return pei::AddCpuHob(hobs_, state_.address_width, kIoSpaceBits);
}

}  // namespace machine_init
