#include "platform/acpi/acpi_service.h"

#include "base/hardware.h"

namespace acpi {
namespace {

constexpr EFI_PHYSICAL_ADDRESS kBelow4G = 0xFFFFFFFF;
constexpr size_t kPageSize = 4096;

UINTN PagesFor(size_t size) { return (size + kPageSize - 1) / kPageSize; }

// The SDT protocol's functions take no `This`; they reach the one service through this.
AcpiService* g_sdt_service = nullptr;

}  // namespace

uint8_t* PageTableMemory::Allocate(size_t size, bool nvs) {
  EFI_PHYSICAL_ADDRESS address = kBelow4G;
  if (EFI_ERROR(boot_services_->AllocatePages(AllocateMaxAddress,
                                              nvs ? EfiACPIMemoryNVS : EfiACPIReclaimMemory,
                                              PagesFor(size), &address))) {
    return nullptr;
  }
  return static_cast<uint8_t*>(hw::PhysicalPointer(address));
}

void PageTableMemory::Release(uint8_t* block, size_t size) {
  boot_services_->FreePages(hw::PhysicalAddressOf(block), PagesFor(size));
}

AcpiService::~AcpiService() {
  if (g_sdt_service == this) g_sdt_service = nullptr;
}

Result<> AcpiService::PublishRootPointer() {
  void* rsdp = tables_.Rsdp();
  TRY_STATUS(boot_services_->InstallConfigurationTable(
      const_cast<EFI_GUID*>(&EFI_ACPI_20_TABLE_GUID), rsdp));
  // The same root pointer serves ACPI 1.0 readers: its first 20 bytes lead to the RSDT.
  TRY_STATUS(
      boot_services_->InstallConfigurationTable(const_cast<EFI_GUID*>(&ACPI_10_TABLE_GUID), rsdp));
  return {};
}

Result<UINTN> AcpiService::Install(ByteView table) {
  const UINTN key = TRY(tables_.Install(table));
  if (auto published = PublishRootPointer(); !published) {
    (void)tables_.Uninstall(key);
    return Failure(published.error());
  }
  const Tables::Entry& entry = tables_.Installed().back();
  for (EFI_ACPI_NOTIFICATION_FN notify : notifications_) {
    notify(reinterpret_cast<EFI_ACPI_SDT_HEADER*>(entry.table), kPublishedVersions, key);
  }
  return key;
}

Result<> AcpiService::Uninstall(UINTN key) {
  TRY(tables_.Uninstall(key));
  return PublishRootPointer();
}

EFI_STATUS AcpiService::InstallAcpiTable(void* buffer, UINTN size, UINTN* key) {
  if (buffer == nullptr || key == nullptr) return EFI_INVALID_PARAMETER;
  const auto installed = Install(ByteView(static_cast<const uint8_t*>(buffer), size));
  if (!installed) return installed.error();
  *key = *installed;
  return EFI_SUCCESS;
}

EFI_STATUS AcpiService::UninstallAcpiTable(UINTN key) { return StatusOf(Uninstall(key)); }

Result<> AcpiService::InstallProtocols(EFI_HANDLE* handle) {
  if (g_sdt_service != nullptr) return Failure(EFI_ALREADY_STARTED);
  TRY_STATUS(boot_services_->InstallProtocolInterface(
      handle, const_cast<EFI_GUID*>(&EFI_ACPI_TABLE_PROTOCOL_GUID), EFI_NATIVE_INTERFACE,
      table_protocol_.get()));
  const EFI_STATUS sdt = boot_services_->InstallProtocolInterface(
      handle, const_cast<EFI_GUID*>(&EFI_ACPI_SDT_PROTOCOL_GUID), EFI_NATIVE_INTERFACE,
      &sdt_protocol_);
  if (EFI_ERROR(sdt)) {
    boot_services_->UninstallProtocolInterface(
        *handle, const_cast<EFI_GUID*>(&EFI_ACPI_TABLE_PROTOCOL_GUID), table_protocol_.get());
    return Failure(sdt);
  }
  handle_ = *handle;
  g_sdt_service = this;
  return {};
}

Result<> AcpiService::UninstallProtocols() {
  TRY_STATUS(boot_services_->UninstallProtocolInterface(
      handle_, const_cast<EFI_GUID*>(&EFI_ACPI_SDT_PROTOCOL_GUID), &sdt_protocol_));
  TRY_STATUS(boot_services_->UninstallProtocolInterface(
      handle_, const_cast<EFI_GUID*>(&EFI_ACPI_TABLE_PROTOCOL_GUID), table_protocol_.get()));
  g_sdt_service = nullptr;
  handle_ = nullptr;
  return {};
}

EFI_STATUS EFIAPI AcpiService::GetAcpiTable(UINTN index, EFI_ACPI_SDT_HEADER** table,
                                            EFI_ACPI_TABLE_VERSION* version, UINTN* key) {
  if (table == nullptr || version == nullptr || key == nullptr) return EFI_INVALID_PARAMETER;
  if (g_sdt_service == nullptr) return EFI_NOT_FOUND;
  const auto installed = g_sdt_service->tables_.Installed();
  if (index >= installed.size()) return EFI_NOT_FOUND;
  *table = reinterpret_cast<EFI_ACPI_SDT_HEADER*>(installed[index].table);
  *version = kPublishedVersions;
  *key = installed[index].key;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AcpiService::RegisterNotify(BOOLEAN register_function,
                                              EFI_ACPI_NOTIFICATION_FN notification) {
  if (notification == nullptr || g_sdt_service == nullptr) return EFI_INVALID_PARAMETER;
  Vector<EFI_ACPI_NOTIFICATION_FN>& registered = g_sdt_service->notifications_;
  if (register_function) return StatusOf(registered.Append(notification));
  for (size_t i = 0; i < registered.size(); ++i) {
    if (registered[i] != notification) continue;
    registered.Erase(i);
    return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}

// The AML object interface (Open through FindPath) is not offered: this firmware patches no
// AML, and a caller told EFI_UNSUPPORTED goes on without it.
EFI_STATUS EFIAPI AcpiService::Open(void*, EFI_ACPI_HANDLE*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI AcpiService::OpenSdt(UINTN, EFI_ACPI_HANDLE*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI AcpiService::Close(EFI_ACPI_HANDLE) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI AcpiService::GetChild(EFI_ACPI_HANDLE, EFI_ACPI_HANDLE*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI AcpiService::GetOption(EFI_ACPI_HANDLE, UINTN, EFI_ACPI_DATA_TYPE*, const void**,
                                         UINTN*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI AcpiService::SetOption(EFI_ACPI_HANDLE, UINTN, const void*, UINTN) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI AcpiService::FindPath(EFI_ACPI_HANDLE, void*, EFI_ACPI_HANDLE*) {
  return EFI_UNSUPPORTED;
}

}  // namespace acpi
