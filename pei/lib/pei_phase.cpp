#include "pei/lib/pei_phase.h"

#include <cstring>

namespace pei {

Result<> PeiServicesPhase::InstallPpi(const EFI_PEI_PPI_DESCRIPTOR* list) {
  return FromStatus((*services_)->InstallPpi(services_, list));
}

Result<> PeiServicesPhase::ReinstallPpi(const EFI_PEI_PPI_DESCRIPTOR* old_ppi,
                                        const EFI_PEI_PPI_DESCRIPTOR* new_ppi) {
  return FromStatus((*services_)->ReInstallPpi(services_, old_ppi, new_ppi));
}

Result<void*> PeiServicesPhase::LocatePpi(const EFI_GUID& guid,
                                          EFI_PEI_PPI_DESCRIPTOR** descriptor) {
  EFI_PEI_PPI_DESCRIPTOR* found = nullptr;
  void* ppi = nullptr;
  TRY_STATUS((*services_)->LocatePpi(services_, &guid, 0, &found, &ppi));
  if (descriptor != nullptr) *descriptor = found;
  return ppi;
}

Result<> PeiServicesPhase::NotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR* list) {
  return FromStatus((*services_)->NotifyPpi(services_, list));
}

Result<> PeiServicesPhase::SetBootMode(EFI_BOOT_MODE mode) {
  return FromStatus((*services_)->SetBootMode(services_, mode));
}

Result<> PeiServicesPhase::InstallPeiMemory(uint64_t base, uint64_t length) {
  return FromStatus((*services_)->InstallPeiMemory(services_, base, length));
}

void* PeiServicesPhase::AllocatePool(size_t size) {
  void* block = nullptr;
  if ((*services_)->AllocatePool(services_, size, &block) != EFI_SUCCESS) return nullptr;
  return block;
}

void PeiServicesPhase::ReportStatusCode(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value,
                                        UINT32 instance, const EFI_GUID* caller) {
  (*services_)->ReportStatusCode(services_, type, value, instance, caller, nullptr);
}

MutableByteView PeiServicesPhase::HobList() {
  void* list = nullptr;
  if ((*services_)->GetHobList(services_, &list) != EFI_SUCCESS || list == nullptr) return {};
  EFI_HOB_HANDOFF_INFO_TABLE table;
  std::memcpy(&table, list, sizeof(table));
  const uintptr_t start = reinterpret_cast<uintptr_t>(list);
  const uint64_t end = table.EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);
  if (table.EfiEndOfHobList < start || end > UINTPTR_MAX) return {};
  return {static_cast<uint8_t*>(list), static_cast<size_t>(end - start)};
}

Result<MutableByteView> PeiServicesPhase::Append(UINT16 type, size_t length) {
  if (length > 0xFFF8) return Failure(EFI_OUT_OF_RESOURCES);
  const auto rounded = static_cast<UINT16>(AlignUp(length, 8));
  void* hob = nullptr;
  TRY_STATUS((*services_)->CreateHob(services_, type, rounded, &hob));
  auto* bytes = static_cast<uint8_t*>(hob);
  constexpr size_t kHeader = sizeof(EFI_HOB_GENERIC_HEADER);
  std::memset(bytes + kHeader, 0, rounded - kHeader);
  return MutableByteView(bytes, rounded);
}

uint64_t PeiServicesPhase::AllocatePages(PageType type, uint64_t count) {
  if (count == 0 || count > UINTPTR_MAX) return 0;
  EFI_PHYSICAL_ADDRESS base = 0;
  if ((*services_)
          ->AllocatePages(services_, static_cast<EFI_MEMORY_TYPE>(type), static_cast<UINTN>(count),
                          &base) != EFI_SUCCESS) {
    return 0;
  }
  return base;
}

void PeiServicesPhase::FreePages(uint64_t base, uint64_t count) {
  (*services_)->FreePages(services_, base, static_cast<UINTN>(count));
}

}  // namespace pei
