#include "base/services.h"

#include "uefi/global_variable.h"
#include "uefi/pi/dxe_services.h"
#include "uefi/pi/hob.h"

namespace {

// Written only by the start-up steps, read-only afterwards.
struct LibraryTables {
  EFI_HANDLE image_handle = nullptr;
  EFI_SYSTEM_TABLE* system_table = nullptr;
  EFI_BOOT_SERVICES* boot_services = nullptr;
  EFI_RUNTIME_SERVICES* runtime_services = nullptr;
  void* hob_list = nullptr;
  EFI_DXE_SERVICES* dxe_services = nullptr;
  HiiProtocols hii;
};

constinit LibraryTables g_tables;

}  // namespace

Result<> SaveBootServicesTables(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  g_tables.image_handle = image_handle;
  g_tables.system_table = system_table;
  g_tables.boot_services = system_table->BootServices;
  InstallAllocator(ThePoolAllocator());
  return {};
}

Result<> SaveRuntimeServicesTable(EFI_HANDLE, EFI_SYSTEM_TABLE* system_table) {
  g_tables.runtime_services = system_table->RuntimeServices;
  return {};
}

Result<> LocateHiiProtocols() {
  HiiProtocols& hii = g_tables.hii;
  hii.string = FindProtocol<EFI_HII_STRING_PROTOCOL>(EFI_HII_STRING_PROTOCOL_GUID);
  hii.database = FindProtocol<EFI_HII_DATABASE_PROTOCOL>(EFI_HII_DATABASE_PROTOCOL_GUID);
  hii.config_routing =
      FindProtocol<EFI_HII_CONFIG_ROUTING_PROTOCOL>(EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID);
  hii.font = FindProtocol<EFI_HII_FONT_PROTOCOL>(EFI_HII_FONT_PROTOCOL_GUID);
  hii.image = FindProtocol<EFI_HII_IMAGE_PROTOCOL>(EFI_HII_IMAGE_PROTOCOL_GUID);
  return {};
}

Result<> LoadHobList() {
  if (g_tables.hob_list == nullptr) {
    g_tables.hob_list = FindConfigurationTable(EFI_HOB_LIST_GUID).value_or(nullptr);
  }
  return {};
}

Result<> LoadDxeServicesTable() {
  void* table = TRY(FindConfigurationTable(EFI_DXE_SERVICES_TABLE_GUID));
  g_tables.dxe_services = static_cast<EFI_DXE_SERVICES*>(table);
  return {};
}

EFI_HANDLE TheImageHandle() { return g_tables.image_handle; }
EFI_SYSTEM_TABLE* TheSystemTable() { return g_tables.system_table; }
EFI_BOOT_SERVICES* TheBootServices() { return g_tables.boot_services; }
EFI_RUNTIME_SERVICES* TheRuntimeServices() { return g_tables.runtime_services; }
void* TheHobList() { return g_tables.hob_list; }
EFI_DXE_SERVICES* TheDxeServices() { return g_tables.dxe_services; }
const HiiProtocols& TheHiiProtocols() { return g_tables.hii; }

Result<void*> FindConfigurationTable(const EFI_GUID& guid) {
  const EFI_SYSTEM_TABLE* system = g_tables.system_table;
  for (UINTN i = 0; i < system->NumberOfTableEntries; ++i) {
    const EFI_CONFIGURATION_TABLE& entry = system->ConfigurationTable[i];
    if (entry.VendorGuid == guid) return entry.VendorTable;
  }
  return Failure(EFI_NOT_FOUND);
}

void* FindProtocol(const EFI_GUID& guid) {
  void* interface = nullptr;
  if (EFI_ERROR(g_tables.boot_services->LocateProtocol(const_cast<EFI_GUID*>(&guid), nullptr,
                                                       &interface))) {
    return nullptr;
  }
  return interface;
}

Result<VariableValue> ReadVariableAllocated(const CHAR16* name, const EFI_GUID& guid) {
  auto* variable_name = const_cast<CHAR16*>(name);
  auto* vendor = const_cast<EFI_GUID*>(&guid);
  auto* get_variable = g_tables.runtime_services->GetVariable;

  VariableValue value;
  EFI_STATUS status = get_variable(variable_name, vendor, nullptr, &value.size, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL) {
    TRY_STATUS(status);
    return VariableValue{};
  }
  value.data = Pooled<UINT8>::Adopt(PoolAlloc(value.size));
  if (!value.data) return Failure(EFI_OUT_OF_RESOURCES);
  TRY_STATUS(get_variable(variable_name, vendor, nullptr, &value.size, value.data.get()));
  return value;
}

Result<VariableValue> ReadGlobalVariableAllocated(const CHAR16* name) {
  return ReadVariableAllocated(name, EFI_GLOBAL_VARIABLE);
}
