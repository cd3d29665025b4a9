#include "cpu/multicore/multicore_early.h"

#include <cstring>

#include "base/hardware.h"
#include "base/hob_list.h"
#include "cpu/lib/page_tables.h"
#include "cpu/multicore/physical.h"
#include "pei/lib/processor_control.h"
#include "uefi/pi/security_phase.h"
#include "uefi/system_table.h"

namespace cpu {
namespace {

constexpr uint32_t kCpuidFeatures = 1;
constexpr uint32_t kPaeSupported = 1u << 6;  // EDX
constexpr size_t kMigratedBaseOffset = 0;
constexpr size_t kMigratedLengthOffset = 12;
constexpr size_t kLargestHandoff = size_t{kExceptionVectorCount} * 8;

constexpr EFI_STATUS_CODE_TYPE kSelfTestErrorType = EFI_ERROR_CODE | EFI_ERROR_MAJOR;
constexpr EFI_STATUS_CODE_VALUE kSelfTestErrorValue =
    EFI_COMPUTING_UNIT_HOST_PROCESSOR | EFI_CU_HP_EC_SELF_TEST;

// Page-table pages from the phase's boot-services pages.
class PhasePages final : public PageTablePages {
 public:
  explicit PhasePages(pei::PageServices& pages) : pages_(pages) {}
  uint64_t AllocateZeroedPage() override {
    const uint64_t page = pages_.AllocatePages(pei::PageType::kBootServicesData, 1);
    void* bytes = page == 0 ? nullptr : hw::PhysicalPointer(page);
    if (bytes == nullptr) return 0;
    std::memset(bytes, 0, EFI_PAGE_SIZE);
    return page;
  }

 private:
  pei::PageServices& pages_;
};

template <typename Visit>
void ForEachGuidHob(ByteView list, const EFI_GUID& name, Visit visit) {
  for (size_t skip = 0;; ++skip) {
    const auto found = FindGuidHob(list, name, skip);
    if (!found.has_value() || !found->has_value()) return;
    visit((*found)->data);
  }
}

}  // namespace

Result<> MultiCoreEarly::Start(const MultiCorePpis& ppis) {
  SwitchPageTables();
  TRY(InstallExceptionHandlers());
  TRY(StartProcessors());
  if (ppis.s3_smm_ready != nullptr) TRY(phase_.NotifyPpi(ppis.s3_smm_ready));
  TRY(CollectSelfTests(ppis.platform_information));
  const Result<> installed =
      ppis.mp_services != nullptr ? phase_.InstallPpi(ppis.mp_services) : Result<>{};
  HideMigratedVolumes();
  return installed;
}

void MultiCoreEarly::SwitchPageTables() {
  if (hw::Cpuid(0).eax < kCpuidFeatures) return;
  if ((hw::Cpuid(kCpuidFeatures).edx & kPaeSupported) == 0) return;
  bool migrated = false;
  ForEachGuidHob(phase_.HobList(), MIGRATED_FV_INFO_HOB_GUID, [&](ByteView) { migrated = true; });
  if (!migrated) return;
  PhasePages pages(pages_);
  // Without pages the inherited tables stay; they map everything too.
  (void)BuildIdentityMap(pages, Get(tokens_, numbers_.encryption_mask));
}

Result<> MultiCoreEarly::InstallExceptionHandlers() {
  VectorHandoff handoff[kLargestHandoff];
  size_t count = 0;
  if (const auto ppi = phase_.LocatePpi(EFI_PEI_VECTOR_HANDOFF_INFO_PPI_GUID); ppi.has_value()) {
    const auto* info = static_cast<const EFI_PEI_VECTOR_HANDOFF_INFO_PPI*>(*ppi)->Info;
    for (; info != nullptr && count < kLargestHandoff; ++info) {
      if (info->Attribute == EFI_VECTOR_HANDOFF_LAST_ENTRY) break;
      handoff[count++] = {info->VectorNumber, static_cast<VectorAttribute>(info->Attribute)};
    }
  }
  return hardware_.InstallExceptionHandlers({handoff, count});
}

void MultiCoreEarly::LocateMicrocode(uint64_t& base, uint64_t& size) {
  base = 0;
  size = 0;
  bool found = false;
  ForEachGuidHob(phase_.HobList(), MICROCODE_PATCH_HOB_GUID, [&](ByteView data) {
    if (found || data.size() < 16) return;
    base = LoadFrom<uint64_t>(data, 0);
    size = LoadFrom<uint64_t>(data, 8);
    found = true;
  });
  if (found) return;
  const auto ppi = phase_.LocatePpi(SHADOW_MICROCODE_PPI_GUID);
  if (!ppi.has_value()) return;
  const uint32_t count = core_.Count();
  auto* ids = static_cast<MicrocodeCpuId*>(phase_.AllocatePool(count * sizeof(MicrocodeCpuId)));
  if (ids == nullptr) return;
  for (uint32_t n = 0; n < count; ++n) {
    ids[n] = {core_.Record(n).ProcessorSignature, core_.Record(n).PlatformId, {}};
  }
  auto* shadow = static_cast<SHADOW_MICROCODE_PPI*>(*ppi);
  UINTN buffer_size = 0;
  void* buffer = nullptr;
  if (shadow->ShadowMicrocode(shadow, count, ids, &buffer_size, &buffer) == EFI_SUCCESS &&
      buffer != nullptr) {
    base = reinterpret_cast<uintptr_t>(buffer);
    size = buffer_size;
  }
}

Result<> MultiCoreEarly::StartProcessors() {
  MpSettings settings;
  settings.possible_cpus = Get(tokens_, numbers_.possible_cpu_count);
  settings.boot_cpus = Get(tokens_, numbers_.boot_cpu_count);
  settings.sev_es = numbers_.sev_es_active.Present() && Get(tokens_, numbers_.sev_es_active);
  settings.ghcb_area = numbers_.ghcb_base.Present() ? Get(tokens_, numbers_.ghcb_base) : 0;

  // A previous phase that numbered the processors already leaves its record.
  const MP_CORE_DATA* previous = nullptr;
  ForEachGuidHob(phase_.HobList(), MP_CORE_DATA_HOB_GUID, [&](ByteView data) {
    if (previous == nullptr && data.size() >= sizeof(uint64_t)) {
      previous = At<MP_CORE_DATA>(LoadFrom<uint64_t>(data));
    }
  });
  const uint32_t max = previous != nullptr ? previous->CpuCount : settings.possible_cpus;
  TRY(core_.Allocate(max, settings));
  core_.SetHobList(phase_.HobList());
  if (previous != nullptr) {
    core_.Adopt(*previous);
  } else {
    core_.Number(settings);
  }
  uint64_t region = 0;
  uint64_t region_size = 0;
  LocateMicrocode(region, region_size);
  core_.LoadMicrocodeAndSynchronize(region, region_size, previous != nullptr);

  const uint32_t count = core_.Count();
  const MutableByteView patches =
      TRY(pei::AddGuidHob(hobs_, MICROCODE_PATCH_HOB_GUID, MicrocodePatchHobSize(count)));
  auto* processors =
      static_cast<ProcessorMicrocode*>(phase_.AllocatePool(count * sizeof(ProcessorMicrocode)));
  if (processors == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
  for (uint32_t n = 0; n < count; ++n) processors[n] = core_.MicrocodeOf(n);
  TRY(WriteMicrocodePatchHob(patches, region, region_size, {processors, count}));
  const uint64_t address = core_.DataAddress();
  return pei::AddGuidDataHob(hobs_, MP_CORE_DATA_HOB_GUID, BytesOf(address));
}

Result<> MultiCoreEarly::CollectSelfTests(EFI_PEI_PPI_DESCRIPTOR* ours) {
  const uint32_t count = core_.Count();
  // What the previous phase knew: a whole record, or one health word for the BSP.
  ByteView old_record;
  EFI_PEI_PPI_DESCRIPTOR* old_descriptor = nullptr;
  uint32_t old_count = 0;
  const auto second = phase_.LocatePpi(EFI_SEC_PLATFORM_INFORMATION2_PPI_GUID, &old_descriptor);
  if (second.has_value()) {
    auto* ppi = static_cast<EFI_SEC_PLATFORM_INFORMATION2_PPI*>(*second);
    UINT64 size = 0;
    if (ppi->PlatformInformation2(phase_.Table(), &size, nullptr) == EFI_BUFFER_TOO_SMALL &&
        size != 0 && size <= SIZE_MAX) {
      auto* buffer = static_cast<EFI_SEC_PLATFORM_INFORMATION_RECORD2*>(
          phase_.AllocatePool(static_cast<size_t>(size)));
      if (buffer != nullptr &&
          ppi->PlatformInformation2(phase_.Table(), &size, buffer) == EFI_SUCCESS) {
        old_record = BytesAt(buffer, static_cast<size_t>(size));
        old_count = LoadFrom<UINT32>(old_record.first(std::min<size_t>(4, old_record.size())));
      }
    }
  }
  uint8_t single[PlatformInfoSize(1)] = {};
  if (!second.has_value()) {
    if (const auto first = phase_.LocatePpi(EFI_SEC_PLATFORM_INFORMATION_PPI_GUID)) {
      auto* ppi = static_cast<EFI_SEC_PLATFORM_INFORMATION_PPI*>(*first);
      EFI_SEC_PLATFORM_INFORMATION_RECORD health = {};
      UINT64 size = sizeof(health);
      if (ppi->PlatformInformation(phase_.Table(), &size, &health) == EFI_SUCCESS) {
        const UINT32 one = 1;
        const UINT32 apic_id = core_.Info(core_.Bsp()).InitialApicId;
        std::memcpy(single, &one, 4);
        std::memcpy(single + kPlatformInfoHeaderSize, &apic_id, 4);
        std::memcpy(single + kPlatformInfoHeaderSize + 8, &health.IA32HealthFlags, 4);
        old_record = single;
      }
    }
  }

  // The record has room for one entry more than there are processors.
  const MutableByteView record = TRY(
      pei::AddGuidHob(hobs_, EFI_SEC_PLATFORM_INFORMATION2_PPI_GUID, PlatformInfoSize(count + 1)));
  std::memcpy(record.data(), &count, sizeof(count));
  for (uint32_t n = 0; n < count; ++n) {
    EFI_PROCESSOR_INFORMATION info = {};
    const uint32_t apic_id = MpServices(core_).GetProcessorInfo(n, &info).has_value()
                                 ? static_cast<uint32_t>(info.ProcessorId)
                                 : core_.Info(n).ApicId;
    const UINT32 health = HealthIn(old_record, apic_id);
    if (health != 0) {
      phase_.ReportStatusCode(kSelfTestErrorType, kSelfTestErrorValue, 0,
                              &MULTICORE_EARLY_CALLER_GUID);
    }
    uint8_t* entry = record.data() + kPlatformInfoHeaderSize + n * kPlatformInfoEntrySize;
    std::memcpy(entry, &apic_id, 4);
    std::memcpy(entry + 8, &health, 4);
  }

  if (ours == nullptr) return {};
  if (!second.has_value()) return phase_.InstallPpi(ours);
  if (old_count < count) return phase_.ReinstallPpi(old_descriptor, ours);
  return {};
}

void MultiCoreEarly::HideMigratedVolumes() {
  PhasePages pages(pages_);
  const uint64_t mask = Get(tokens_, numbers_.encryption_mask);
  bool marked = false;
  ForEachGuidHob(phase_.HobList(), MIGRATED_FV_INFO_HOB_GUID, [&](ByteView data) {
    if (data.size() < kMigratedLengthOffset + 4) return;
    const uint32_t base = LoadFrom<uint32_t>(data, kMigratedBaseOffset);
    const uint32_t length = LoadFrom<uint32_t>(data, kMigratedLengthOffset);
    // A late access to the volume's old place faults instead of reading stale code.
    marked |= MarkPagesNotPresent(pages, base, length, mask).has_value();
  });
  if (marked) pei::ReloadCr3();
}

}  // namespace cpu
