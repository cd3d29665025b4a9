#include "pei/status_code/hob_access.h"

#include <cstring>

#include "base/hardware.h"
#include "uefi/pi/hob.h"

namespace status_code {

MutableByteView PeiHobs::HobList() {
  void* list = nullptr;
  if (services_ == nullptr || EFI_ERROR((*services_)->GetHobList(services_, &list)) ||
      list == nullptr) {
    return {};
  }
  EFI_HOB_HANDOFF_INFO_TABLE table;
  std::memcpy(&table, list, sizeof(table));
  const uint64_t start = hw::PhysicalAddressOf(list);
  const uint64_t end = table.EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);
  if (table.EfiEndOfHobList < start || end - start > SIZE_MAX) return {};
  return {static_cast<uint8_t*>(list), static_cast<size_t>(end - start)};
}

Result<MutableByteView> PeiHobs::CreateGuidHob(const EFI_GUID& name, size_t size) {
  const size_t length = sizeof(EFI_HOB_GUID_TYPE) + size;
  if (services_ == nullptr || length > 0xFFF8) return Failure(EFI_OUT_OF_RESOURCES);
  void* hob = nullptr;
  TRY_STATUS(
      (*services_)
          ->CreateHob(services_, EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(length), &hob));
  auto* bytes = static_cast<uint8_t*>(hob);
  std::memcpy(bytes + offsetof(EFI_HOB_GUID_TYPE, Name), &name, sizeof(name));
  std::memset(bytes + sizeof(EFI_HOB_GUID_TYPE), 0, size);
  return MutableByteView(bytes + sizeof(EFI_HOB_GUID_TYPE), size);
}

}  // namespace status_code
