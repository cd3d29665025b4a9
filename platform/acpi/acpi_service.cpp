#include "platform/acpi/acpi_service.h"

#include <cstring>

#include "base/hardware.h"
#include "base/pages.h"

namespace acpi {
namespace {

constexpr EFI_PHYSICAL_ADDRESS kBelow4G = 0xFFFFFFFF;

// The SDT protocol's functions take no `This`; they reach the one service through this.
AcpiService* g_sdt_service = nullptr;

// Only these tables hold a definition block of AML.
bool IsDefinitionBlock(ByteView table) {
  if (table.size() < aml::kDefinitionBlockOffset) return false;
  const ByteView signature = table.first(4);
  for (const char* name : {"DSDT", "SSDT", "PSDT"}) {
    if (std::memcmp(signature.data(), name, 4) == 0) return true;
  }
  return false;
}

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

// The AML object interface. Handles stay valid until closed or until their table is uninstalled;
// each one found (GetChild, FindPath) is a new handle for the caller to close.

Result<EFI_ACPI_HANDLE> AcpiService::NewHandle(uint8_t* table, size_t table_size, UINTN key,
                                               const aml::Object& object) {
  auto handle = TRY(Owned<AmlHandle>::Make(AmlHandle{table, table_size, key, object}));
  AmlHandle* raw = handle.get();
  TRY(aml_handles_.Append(std::move(handle)));
  return raw;
}

Result<AcpiService::AmlHandle*> AcpiService::HandleOf(EFI_ACPI_HANDLE handle) {
  for (const Owned<AmlHandle>& live : aml_handles_) {
    if (live.get() != handle) continue;
    if (live->key == 0) return live.get();
    for (const Tables::Entry& entry : tables_.Installed()) {
      if (entry.key == live->key && entry.table == live->table) return live.get();
    }
    return Failure(EFI_INVALID_PARAMETER);
  }
  return Failure(EFI_INVALID_PARAMETER);
}

Result<EFI_ACPI_HANDLE> AcpiService::OpenAt(void* buffer) {
  auto* at = static_cast<uint8_t*>(buffer);
  for (const Tables::Entry& entry : tables_.Installed()) {
    if (at < entry.table || at >= entry.table + entry.size) continue;
    const ByteView table(entry.table, entry.size);
    if (!IsDefinitionBlock(table)) return Failure(EFI_INVALID_PARAMETER);
    if (at == entry.table) {
      return NewHandle(entry.table, entry.size, entry.key, aml::DefinitionBlock(table));
    }
    const size_t offset = static_cast<size_t>(at - entry.table);
    if (offset < aml::kDefinitionBlockOffset) return Failure(EFI_INVALID_PARAMETER);
    auto object = aml::ParseObject(table, offset, entry.size);
    if (!object) return Failure(EFI_INVALID_PARAMETER);
    return NewHandle(entry.table, entry.size, entry.key, *object);
  }
  // A table of the caller's own, not installed: its header gives its length.
  const auto header = LoadFrom<EFI_ACPI_SDT_HEADER>(BytesAt(at, sizeof(EFI_ACPI_SDT_HEADER)));
  const ByteView table(at, header.Length);
  if (!IsDefinitionBlock(table)) return Failure(EFI_INVALID_PARAMETER);
  return NewHandle(at, header.Length, 0, aml::DefinitionBlock(table));
}

Result<EFI_ACPI_HANDLE> AcpiService::OpenTable(UINTN key) {
  for (const Tables::Entry& entry : tables_.Installed()) {
    if (entry.key != key) continue;
    const ByteView table(entry.table, entry.size);
    if (!IsDefinitionBlock(table)) return Failure(EFI_NOT_FOUND);
    return NewHandle(entry.table, entry.size, entry.key, aml::DefinitionBlock(table));
  }
  return Failure(EFI_NOT_FOUND);
}

Result<EFI_ACPI_HANDLE> AcpiService::ChildOf(EFI_ACPI_HANDLE parent_handle,
                                             EFI_ACPI_HANDLE previous_handle) {
  const AmlHandle* parent = TRY(HandleOf(parent_handle));
  const aml::Object* previous = nullptr;
  if (previous_handle != nullptr) {
    const AmlHandle* handle = TRY(HandleOf(previous_handle));
    if (handle->table != parent->table) return Failure(EFI_INVALID_PARAMETER);
    previous = &handle->object;
  }
  const ByteView table(parent->table, parent->table_size);
  const auto child = aml::ChildAfter(table, parent->object, previous);
  if (!child) return nullptr;
  return NewHandle(parent->table, parent->table_size, parent->key, *child);
}

// A change keeps every object where it was: the new data has the old size and the same shape.
Result<> AcpiService::ChangeOption(EFI_ACPI_HANDLE handle, UINTN index, ByteView data) {
  const AmlHandle* owner = TRY(HandleOf(handle));
  const aml::Object& object = owner->object;
  if (index >= object.option_count) return Failure(EFI_INVALID_PARAMETER);
  const aml::Option& option = object.options[index];
  switch (option.type) {
    case aml::DataType::kUint:
      break;
    case aml::DataType::kNameString: {
      ByteReader reader(data);
      if (!aml::ReadNameString(reader) || !reader.AtEnd()) return Failure(EFI_INVALID_PARAMETER);
      break;
    }
    case aml::DataType::kString:
      if (data.empty() || data.back() != 0) return Failure(EFI_INVALID_PARAMETER);
      for (uint8_t c : data.first(data.size() - 1)) {
        if (c == 0 || c > 0x7F) return Failure(EFI_INVALID_PARAMETER);
      }
      break;
    case aml::DataType::kChild:
      if (object.list != aml::ListKind::kBytes) return Failure(EFI_INVALID_PARAMETER);
      break;
    default:  // the opcode, an argument that is an object, a list of objects
      return Failure(EFI_INVALID_PARAMETER);
  }
  if (data.size() != option.size) return Failure(EFI_BAD_BUFFER_SIZE);
  std::memcpy(owner->table + option.offset, data.data(), data.size());
  auto* header = reinterpret_cast<EFI_ACPI_SDT_HEADER*>(owner->table);
  header->Checksum = 0;
  header->Checksum = TableChecksum(owner->table, owner->table_size);
  return {};
}

Result<EFI_ACPI_HANDLE> AcpiService::Find(EFI_ACPI_HANDLE from_handle, const void* path) {
  const AmlHandle* from = TRY(HandleOf(from_handle));
  // Either form of the path ends itself; it is read no further than that.
  auto name = aml::ReadSearchPath(BytesAt(path, aml::kMaxNameStringSize));
  if (!name) return Failure(EFI_INVALID_PARAMETER);
  const ByteView table(from->table, from->table_size);
  const auto found = TRY(aml::FindPath(table, from->object, *name));
  if (!found) return Failure(EFI_NOT_FOUND);
  return NewHandle(from->table, from->table_size, from->key, *found);
}

EFI_STATUS EFIAPI AcpiService::Open(void* buffer, EFI_ACPI_HANDLE* handle) {
  if (buffer == nullptr || handle == nullptr || g_sdt_service == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const auto opened = g_sdt_service->OpenAt(buffer);
  if (!opened) return opened.error();
  *handle = *opened;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AcpiService::OpenSdt(UINTN key, EFI_ACPI_HANDLE* handle) {
  if (handle == nullptr) return EFI_INVALID_PARAMETER;
  if (g_sdt_service == nullptr) return EFI_NOT_FOUND;
  const auto opened = g_sdt_service->OpenTable(key);
  if (!opened) return opened.error();
  *handle = *opened;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AcpiService::Close(EFI_ACPI_HANDLE handle) {
  if (handle == nullptr || g_sdt_service == nullptr) return EFI_INVALID_PARAMETER;
  Vector<Owned<AmlHandle>>& handles = g_sdt_service->aml_handles_;
  for (size_t i = 0; i < handles.size(); ++i) {
    if (handles[i].get() != handle) continue;
    handles.Erase(i);
    return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI AcpiService::GetChild(EFI_ACPI_HANDLE parent, EFI_ACPI_HANDLE* handle) {
  if (parent == nullptr || handle == nullptr || g_sdt_service == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const auto child = g_sdt_service->ChildOf(parent, *handle);
  if (!child) return child.error();
  *handle = *child;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AcpiService::GetOption(EFI_ACPI_HANDLE handle, UINTN index,
                                         EFI_ACPI_DATA_TYPE* type, const void** data, UINTN* size) {
  if (handle == nullptr || type == nullptr || data == nullptr || size == nullptr ||
      g_sdt_service == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const auto owner = g_sdt_service->HandleOf(handle);
  if (!owner) return owner.error();
  const aml::Object& object = (*owner)->object;
  if (index >= object.option_count) {
    *type = EFI_ACPI_DATA_TYPE_NONE;
    *data = nullptr;
    *size = 0;
    return EFI_SUCCESS;
  }
  const aml::Option& option = object.options[index];
  *type = static_cast<EFI_ACPI_DATA_TYPE>(option.type);
  *data = option.type == aml::DataType::kNone ? nullptr : (*owner)->table + option.offset;
  *size = option.size;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AcpiService::SetOption(EFI_ACPI_HANDLE handle, UINTN index, const void* data,
                                         UINTN size) {
  if (handle == nullptr || data == nullptr || g_sdt_service == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return StatusOf(g_sdt_service->ChangeOption(handle, index, BytesAt(data, size)));
}

EFI_STATUS EFIAPI AcpiService::FindPath(EFI_ACPI_HANDLE in, void* path, EFI_ACPI_HANDLE* out) {
  if (in == nullptr || path == nullptr || out == nullptr || g_sdt_service == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *out = nullptr;
  const auto found = g_sdt_service->Find(in, path);
  if (!found) return found.error();
  *out = *found;
  return EFI_SUCCESS;
}

}  // namespace acpi
