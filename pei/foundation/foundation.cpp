// Start-up, the services that belong to no single part, status codes, reset and the hand-off.
#include "pei/foundation/foundation.h"

#include <cstring>

#include "base/hardware.h"
#include "base/hob_list.h"
#include "pei/foundation/own_ppis.h"
#include "pei/lib/pei_services_pointer.h"

namespace foundation {
namespace {

constexpr EFI_STATUS_CODE_VALUE kFoundationEntered = EFI_SOFTWARE_PEI_CORE | EFI_SW_PC_INIT;
constexpr EFI_STATUS_CODE_VALUE kDxeLoaderMissing =
    EFI_SOFTWARE_PEI_CORE | EFI_SW_PEI_CORE_EC_DXEIPL_NOT_FOUND;
constexpr EFI_STATUS_CODE_VALUE kResetNotAvailable = EFI_SOFTWARE_PEI_CORE | EFI_SUBCLASS_SPECIFIC;

}  // namespace

Foundation* Foundation::From(const EFI_PEI_SERVICES** services) {
  if (services == nullptr) {
    services = reinterpret_cast<const EFI_PEI_SERVICES**>(pei::LoadPeiServicesTable());
  }
  if (services == nullptr) return nullptr;
  auto* foundation = reinterpret_cast<Foundation*>(reinterpret_cast<uint8_t*>(services) -
                                                   offsetof(Foundation, services_pointer_));
  return foundation->signature_ == kFoundationSignature ? foundation : nullptr;
}

Foundation* Foundation::Current() { return From(nullptr); }

void Foundation::StoreServicesPointer() {
  services_pointer_ = &services_;
  pei::StorePeiServicesTable(reinterpret_cast<uintptr_t>(Services()));
}

void Foundation::Initialize(Surroundings& surroundings, const EFI_SEC_PEI_HAND_OFF& start_up,
                            const EFI_PEI_PPI_DESCRIPTOR* sec_ppis, uintptr_t main) {
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  signature_ = kFoundationSignature;
  surroundings_ = &surroundings;
  start_up_ = start_up;
  sec_ppis_ = sec_ppis;
  main_ = main;
  services_ = ServicesTemplate();
  StoreServicesPointer();
  heap_.Start(start_up.PeiTemporaryRamBase, start_up.PeiTemporaryRamSize);
  Log("Zera: early dispatcher started, boot volume at 0x%lx\n",
      hw::PhysicalAddressOf(start_up.BootFirmwareVolumeBase));

  // The registry is empty here: its first entries always fit.
  (void)ppis_.Notify(RegistryContext(), SecurityNotify(), true);
  fv_descriptors_ = FirmwareVolumePpis();
  (void)ppis_.Install(RegistryContext(), fv_descriptors_);
  if (!RecordBootVolume()) Log("Zera: the boot volume cannot be read\n");
  (void)ppis_.Notify(RegistryContext(), VolumeInfoNotifies());
  load_file_descriptor_ = LoadFilePpi();
  (void)ppis_.Install(RegistryContext(), load_file_descriptor_);
  Report(EFI_PROGRESS_CODE, kFoundationEntered);
  TakeSecurityPhasePpis(sec_ppis);
  TakeSecurityPhaseHobs();
}

void Foundation::Run() {
  Dispatch();
  HandOff();
}

void Foundation::TakeSecurityPhasePpis(const EFI_PEI_PPI_DESCRIPTOR* list) {
  if (list == nullptr) return;
  for (const EFI_PEI_PPI_DESCRIPTOR* descriptor = list;; ++descriptor) {
    const bool notify = (descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES) != 0;
    const Result<> taken =
        notify ? ppis_.Notify(RegistryContext(),
                              reinterpret_cast<const EFI_PEI_NOTIFY_DESCRIPTOR*>(descriptor), true)
               : ppis_.Install(RegistryContext(), descriptor, true);
    if (!taken) {
      Log("Zera: a PPI of the security phase is refused: %r\n", taken.error());
      return;
    }
    if ((descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) return;
  }
}

// HOBs that the security phase built go to the end of the list, all of them or none.
void Foundation::TakeSecurityPhaseHobs() {
  const auto descriptor = ppis_.Locate(EFI_SEC_HOB_DATA_PPI_GUID, 0);
  if (!descriptor) return;
  auto* ppi = static_cast<EFI_SEC_HOB_DATA_PPI*>((*descriptor)->Ppi);
  EFI_HOB_GENERIC_HEADER* list = nullptr;
  if (ppi == nullptr || EFI_ERROR(ppi->GetHobs(ppi, &list)) || list == nullptr) return;
  const EFI_HOB_HANDOFF_INFO_TABLE& phit = *heap_.Phit();
  const uint64_t free_bytes = phit.EfiFreeMemoryTop - phit.EfiFreeMemoryBottom;
  // The walk never reads beyond what would fit: a longer list is skipped anyway.
  const ByteView bytes = BytesAt(list, static_cast<size_t>(free_bytes));
  HobReader reader(bytes);
  size_t total = 0;
  for (;;) {
    const auto hob = reader.Next();
    if (!hob) return;
    if (!*hob) break;
    total = (*hob)->offset + (*hob)->bytes.size();
  }
  if (total == 0) return;
  const auto* source = reinterpret_cast<const uint8_t*>(list);
  HobReader copy(bytes.first(total + sizeof(EFI_HOB_GENERIC_HEADER)));
  while (auto hob = copy.Next()) {
    if (!*hob) break;
    const size_t length = (*hob)->bytes.size();
    auto made = heap_.CreateHob((*hob)->type, static_cast<UINT16>(length));
    if (!made) return;
    std::memcpy(*made, source + (*hob)->offset, length);
  }
}

void Foundation::Report(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value,
                        const EFI_STATUS_CODE_DATA* data) {
  (void)ReportStatusCode(type, value, 0, &kFoundationFileGuid, data);
}

void Foundation::HandOff() {
  EFI_PEI_PPI_DESCRIPTOR* descriptor = nullptr;
  if (auto found = ppis_.Locate(EFI_DXE_IPL_PPI_GUID, 0)) descriptor = *found;
  if (descriptor != nullptr && descriptor->Ppi != nullptr) {
    Log("Zera: early phase done, handing over to the DXE loader\n");
    auto* loader = static_cast<EFI_DXE_IPL_PPI*>(descriptor->Ppi);
    EFI_PEI_HOB_POINTERS list;
    list.HandoffInformationTable = heap_.Phit();
    const EFI_STATUS status =
        loader->Entry(loader, const_cast<EFI_PEI_SERVICES**>(Services()), list);
    Log("Zera: the DXE loader came back: %r\n", status);
  } else {
    Log("Zera: early phase done, but there is no DXE loader\n");
  }
  Report(EFI_ERROR_CODE | EFI_ERROR_MAJOR, kDxeLoaderMissing);
  surroundings_->Stop();
}

// --- Services ----------------------------------------------------------------------------------

Result<> Foundation::InstallPpi(const EFI_PEI_PPI_DESCRIPTOR* list) {
  return ppis_.Install(RegistryContext(), list);
}

Result<> Foundation::ReInstallPpi(const EFI_PEI_PPI_DESCRIPTOR* old,
                                  const EFI_PEI_PPI_DESCRIPTOR* ppi) {
  return ppis_.Reinstall(RegistryContext(), old, ppi);
}

Result<> Foundation::LocatePpi(const EFI_GUID* guid, UINTN instance,
                               EFI_PEI_PPI_DESCRIPTOR** descriptor, void** ppi) {
  if (guid == nullptr) return Failure(EFI_INVALID_PARAMETER);
  EFI_PEI_PPI_DESCRIPTOR* found = TRY(ppis_.Locate(*guid, instance));
  if (descriptor != nullptr) *descriptor = found;
  if (ppi != nullptr) *ppi = found->Ppi;
  return {};
}

Result<> Foundation::NotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR* list) {
  return ppis_.Notify(RegistryContext(), list);
}

Result<> Foundation::GetBootMode(EFI_BOOT_MODE* mode) {
  if (mode == nullptr) return Failure(EFI_INVALID_PARAMETER);
  *mode = heap_.BootMode();
  return {};
}

Result<> Foundation::SetBootMode(EFI_BOOT_MODE mode) {
  heap_.SetBootMode(mode);
  return {};
}

Result<> Foundation::GetHobList(void** list) {
  if (list == nullptr) return Failure(EFI_INVALID_PARAMETER);
  *list = heap_.Phit();
  return {};
}

Result<> Foundation::CreateHob(UINT16 type, UINT16 length, void** hob) {
  if (hob == nullptr) return Failure(EFI_INVALID_PARAMETER);
  *hob = TRY(heap_.CreateHob(type, length));
  return {};
}

Result<> Foundation::InstallPeiMemory(EFI_PHYSICAL_ADDRESS start, UINT64 length) {
  // The bottom of the new memory is kept for the stack and the heap that move there.
  const UINT64 reserved = PermanentStackSize(length) + start_up_.TemporaryRamSize;
  if (heap_.InstallMemory(start, length, reserved)) {
    Log("Zera: permanent memory installed at 0x%lx, 0x%lx bytes\n", start, length);
    switch_requested_ = true;
  }
  return {};
}

Result<> Foundation::AllocatePages(EFI_MEMORY_TYPE type, UINTN pages,
                                   EFI_PHYSICAL_ADDRESS* memory) {
  if (memory == nullptr) return Failure(EFI_INVALID_PARAMETER);
  *memory = TRY(heap_.AllocatePages(type, pages));
  return {};
}

Result<> Foundation::AllocatePool(UINTN size, void** buffer) {
  if (buffer == nullptr) return Failure(EFI_INVALID_PARAMETER);
  *buffer = TRY(heap_.AllocatePool(size));
  return {};
}

Result<> Foundation::FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  return heap_.FreePages(memory, pages);
}

Result<> Foundation::ReportStatusCode(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value,
                                      UINT32 instance, const EFI_GUID* caller,
                                      const EFI_STATUS_CODE_DATA* data) {
  const auto descriptor = ppis_.Locate(EFI_PEI_PROGRESS_CODE_PPI_GUID, 0);
  if (!descriptor || (*descriptor)->Ppi == nullptr) return Failure(EFI_NOT_AVAILABLE_YET);
  auto* ppi = static_cast<EFI_PEI_PROGRESS_CODE_PPI*>((*descriptor)->Ppi);
  return FromStatus(ppi->ReportStatusCode(Services(), type, value, instance, caller, data));
}

void Foundation::ResetSystem2(EFI_RESET_TYPE type, EFI_STATUS status, UINTN size, void* data) {
  const auto descriptor = ppis_.Locate(EFI_PEI_RESET2_PPI_GUID, 0);
  if (descriptor && (*descriptor)->Ppi != nullptr) {
    static_cast<EFI_PEI_RESET2_PPI*>((*descriptor)->Ppi)->ResetSystem(type, status, size, data);
    return;
  }
  Report(EFI_ERROR_CODE | EFI_ERROR_MINOR, kResetNotAvailable);
}

Result<> Foundation::ResetSystem() {
  ResetSystem2(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  const auto descriptor = ppis_.Locate(EFI_PEI_RESET_PPI_GUID, 0);
  if (descriptor && (*descriptor)->Ppi != nullptr) {
    return FromStatus(static_cast<EFI_PEI_RESET_PPI*>((*descriptor)->Ppi)->ResetSystem(Services()));
  }
  Report(EFI_ERROR_CODE | EFI_ERROR_MINOR, kResetNotAvailable);
  return Failure(EFI_NOT_AVAILABLE_YET);
}

}  // namespace foundation
