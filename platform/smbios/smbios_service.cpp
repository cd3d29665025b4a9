#include "platform/smbios/smbios_service.h"

#include <cstring>

#include "base/hardware.h"
#include "base/pages.h"

namespace smbios {
namespace {

constexpr EFI_PHYSICAL_ADDRESS kBelow4G = 0xFFFFFFFF;
// Both entry points before the table, each on a 16-byte boundary.
constexpr size_t kEntry32Offset = 0;
constexpr size_t kEntry64Offset = 0x20;
constexpr size_t kTableOffset = 0x40;

EFI_GUID* Guid(const EFI_GUID& guid) { return const_cast<EFI_GUID*>(&guid); }

// The structure that a caller's record begins with, read no further than its end.
ByteView CallerStructure(const EFI_SMBIOS_TABLE_HEADER* record) {
  // A structure's formatted area is at most 255 bytes and its strings at most 64 KB; the walk
  // stops at the double NUL.
  return BytesAt(record, 0x10000);
}

}  // namespace

SmbiosService::SmbiosService(EFI_BOOT_SERVICES* boot_services, Store store)
    : boot_services_(boot_services),
      store_(static_cast<Store&&>(store)),
      protocol_(this, {.Add = Thunk<&SmbiosService::Add>{},
                       .UpdateString = Thunk<&SmbiosService::UpdateString>{},
                       .Remove = Thunk<&SmbiosService::Remove>{},
                       .GetNext = Thunk<&SmbiosService::GetNext>{},
                       .MajorVersion = store_.MajorVersion(),
                       .MinorVersion = store_.MinorVersion()}) {}

SmbiosService::~SmbiosService() {
  if (published_.pages != 0) boot_services_->FreePages(published_.address, published_.pages);
}

Result<> SmbiosService::Publish() {
  const Tables tables = TRY(store_.Build());
  Published fresh;
  fresh.pages = PagesFor(kTableOffset + tables.structures.size());
  fresh.address = kBelow4G;
  TRY_STATUS(boot_services_->AllocatePages(AllocateMaxAddress, EfiRuntimeServicesData, fresh.pages,
                                           &fresh.address));
  auto* base = static_cast<uint8_t*>(hw::PhysicalPointer(fresh.address));
  std::memset(base, 0, kTableOffset);
  std::memcpy(base + kTableOffset, tables.structures.data(), tables.structures.size());
  const uint64_t table_address = fresh.address + kTableOffset;
  const Buffer entry64 = Entry64(tables, table_address);
  const auto entry32 = Entry32(tables, table_address);
  if (entry64.empty()) {
    boot_services_->FreePages(fresh.address, fresh.pages);
    return Failure(EFI_OUT_OF_RESOURCES);
  }
  std::memcpy(base + kEntry64Offset, entry64.data(), entry64.size());
  if (entry32) std::memcpy(base + kEntry32Offset, entry32->data(), entry32->size());
  TRY_STATUS(
      boot_services_->InstallConfigurationTable(Guid(SMBIOS3_TABLE_GUID), base + kEntry64Offset));
  TRY_STATUS(boot_services_->InstallConfigurationTable(Guid(SMBIOS_TABLE_GUID),
                                                       entry32 ? base + kEntry32Offset : nullptr));
  if (published_.pages != 0) boot_services_->FreePages(published_.address, published_.pages);
  published_ = fresh;
  return {};
}

Result<> SmbiosService::Install(EFI_HANDLE* handle) {
  TRY(Publish());
  TRY_STATUS(boot_services_->InstallProtocolInterface(handle, Guid(EFI_SMBIOS_PROTOCOL_GUID),
                                                      EFI_NATIVE_INTERFACE, protocol_.get()));
  handle_ = *handle;
  return {};
}

Result<> SmbiosService::Uninstall() {
  TRY_STATUS(boot_services_->UninstallProtocolInterface(handle_, Guid(EFI_SMBIOS_PROTOCOL_GUID),
                                                        protocol_.get()));
  boot_services_->InstallConfigurationTable(Guid(SMBIOS3_TABLE_GUID), nullptr);
  boot_services_->InstallConfigurationTable(Guid(SMBIOS_TABLE_GUID), nullptr);
  handle_ = nullptr;
  return {};
}

EFI_STATUS SmbiosService::Add(EFI_HANDLE producer, EFI_SMBIOS_HANDLE* handle,
                              EFI_SMBIOS_TABLE_HEADER* record) {
  if (handle == nullptr || record == nullptr) return EFI_INVALID_PARAMETER;
  const auto added = store_.Add(producer, *handle, CallerStructure(record));
  if (!added) return added.error();
  if (const auto published = Publish(); !published) {
    (void)store_.Remove(*added);
    return published.error();
  }
  *handle = *added;
  return EFI_SUCCESS;
}

Result<> SmbiosService::UpdateString(EFI_SMBIOS_HANDLE* handle, UINTN* number, CHAR8* text) {
  if (handle == nullptr || number == nullptr || text == nullptr) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  // Longer texts are refused whole; the length is measured no further than that.
  size_t length = 0;
  while (length <= SMBIOS_STRING_MAX_LENGTH && text[length] != 0) ++length;
  TRY(store_.UpdateString(*handle, *number, std::string_view(text, length)));
  return Publish();
}

Result<> SmbiosService::Remove(EFI_SMBIOS_HANDLE handle) {
  TRY(store_.Remove(handle));
  return Publish();
}

EFI_STATUS SmbiosService::GetNext(EFI_SMBIOS_HANDLE* handle, EFI_SMBIOS_TYPE* type,
                                  EFI_SMBIOS_TABLE_HEADER** record, EFI_HANDLE* producer) {
  if (handle == nullptr || record == nullptr) return EFI_INVALID_PARAMETER;
  const Store::Record* next =
      store_.Next(*handle, type != nullptr ? std::optional<uint8_t>(*type) : std::nullopt);
  if (next == nullptr) {
    *handle = SMBIOS_HANDLE_PI_RESERVED;
    return EFI_NOT_FOUND;
  }
  *handle = next->handle;
  *record = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER*>(const_cast<uint8_t*>(next->bytes.data()));
  if (producer != nullptr) *producer = next->producer;
  return EFI_SUCCESS;
}

}  // namespace smbios
