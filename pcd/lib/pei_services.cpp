// The PEI helpers over the services table that the security phase left below the IDT.
#include "pcd/lib/pei_services.h"

#include <cstring>

#include "base/hob_list.h"
#include "uefi/pi/hob.h"

namespace {

// The HOB length is 16 bits and covers the GUID HOB's own header.
constexpr size_t kLongestHob = 0xFFF8;

}  // namespace

const EFI_PEI_SERVICES** FetchPeiServicesTable() {
  struct [[gnu::packed]] {
    UINT16 limit;
    UINTN base;
  } idtr;
  asm volatile("sidt %0" : "=m"(idtr));
  const EFI_PEI_SERVICES** services;
  std::memcpy(&services, reinterpret_cast<const void*>(idtr.base - sizeof(UINTN)),
              sizeof(services));
  return services;
}

MutableByteView CurrentHobList() {
  const EFI_PEI_SERVICES** services = FetchPeiServicesTable();
  void* list = nullptr;
  if ((*services)->GetHobList(services, &list) != EFI_SUCCESS || list == nullptr) return {};
  EFI_HOB_HANDOFF_INFO_TABLE table;
  std::memcpy(&table, list, sizeof(table));
  const UINTN start = reinterpret_cast<UINTN>(list);
  const UINT64 end = table.EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);
  if (table.Header.HobType != EFI_HOB_TYPE_HANDOFF || table.EfiEndOfHobList < start ||
      end != static_cast<UINTN>(end)) {
    return {};
  }
  return {static_cast<uint8_t*>(list), static_cast<size_t>(end - start)};
}

Result<MutableByteView> CreateGuidHob(const EFI_GUID& name, size_t size) {
  if (size > kLongestHob - sizeof(EFI_HOB_GUID_TYPE)) return Failure(EFI_OUT_OF_RESOURCES);
  const EFI_PEI_SERVICES** services = FetchPeiServicesTable();
  void* hob = nullptr;
  TRY_STATUS((*services)->CreateHob(services, EFI_HOB_TYPE_GUID_EXTENSION,
                                    static_cast<UINT16>(sizeof(EFI_HOB_GUID_TYPE) + size), &hob));
  auto* bytes = static_cast<uint8_t*>(hob);
  std::memcpy(bytes + offsetof(EFI_HOB_GUID_TYPE, Name), &name, sizeof(name));
  return MutableByteView(bytes + sizeof(EFI_HOB_GUID_TYPE), size);
}

std::optional<MutableByteView> FindFirstGuidHob(const EFI_GUID& name) {
  const MutableByteView list = CurrentHobList();
  const auto hob = FindGuidHob(list, name);
  if (!hob.has_value() || !hob->has_value()) return std::nullopt;
  return WritableData(list, **hob);
}

const EFI_GUID* FindGuidInArray(ByteView entries, const EFI_GUID& guid) {
  for (size_t at = 0; at + sizeof(EFI_GUID) <= entries.size(); at += sizeof(EFI_GUID)) {
    if (LoadFrom<EFI_GUID>(entries, at) == guid) {
      return reinterpret_cast<const EFI_GUID*>(entries.data() + at);
    }
  }
  return nullptr;
}

Result<> InstallPpi(const EFI_PEI_PPI_DESCRIPTOR* list) {
  const EFI_PEI_SERVICES** services = FetchPeiServicesTable();
  return FromStatus((*services)->InstallPpi(services, list));
}

Result<> NotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR* list) {
  const EFI_PEI_SERVICES** services = FetchPeiServicesTable();
  return FromStatus((*services)->NotifyPpi(services, list));
}

Result<void*> LocatePpi(const EFI_GUID& guid) {
  const EFI_PEI_SERVICES** services = FetchPeiServicesTable();
  void* ppi = nullptr;
  TRY_STATUS((*services)->LocatePpi(services, &guid, 0, nullptr, &ppi));
  return ppi;
}

EFI_BOOT_MODE GetBootMode() {
  const EFI_PEI_SERVICES** services = FetchPeiServicesTable();
  EFI_BOOT_MODE mode = BOOT_WITH_FULL_CONFIGURATION;
  (*services)->GetBootMode(services, &mode);
  return mode;
}

Result<EFI_PEI_FV_HANDLE> FfsFindNextVolume(UINTN instance) {
  const EFI_PEI_SERVICES** services = FetchPeiServicesTable();
  EFI_PEI_FV_HANDLE volume = nullptr;
  TRY_STATUS((*services)->FfsFindNextVolume(services, instance, &volume));
  return volume;
}

Result<EFI_PEI_FILE_HANDLE> FfsFindFileByName(const EFI_GUID& name, EFI_PEI_FV_HANDLE volume) {
  const EFI_PEI_SERVICES** services = FetchPeiServicesTable();
  EFI_PEI_FILE_HANDLE file = nullptr;
  TRY_STATUS((*services)->FfsFindFileByName(&name, volume, &file));
  return file;
}

Result<ByteView> FfsFindSectionData(EFI_SECTION_TYPE type, EFI_PEI_FILE_HANDLE file) {
  const EFI_PEI_SERVICES** services = FetchPeiServicesTable();
  void* section = nullptr;
  TRY_STATUS((*services)->FfsFindSectionData(services, type, file, &section));
  EFI_FV_FILE_INFO info;
  TRY_STATUS((*services)->FfsGetFileInfo(file, &info));
  const auto* data = static_cast<const uint8_t*>(section);
  const auto* file_data = static_cast<const uint8_t*>(info.Buffer);
  if (data < file_data || data > file_data + info.BufferSize) return Failure(EFI_VOLUME_CORRUPTED);
  return ByteView(data, static_cast<size_t>(file_data + info.BufferSize - data));
}

Result<void*> PeiPoolAlloc(size_t size) {
  const EFI_PEI_SERVICES** services = FetchPeiServicesTable();
  void* buffer = nullptr;
  TRY_STATUS((*services)->AllocatePool(services, size, &buffer));
  return buffer;
}
