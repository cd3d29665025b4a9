// The ACPI table protocol and the ACPI SDT protocol over one set of published tables: each change
// rebuilds the RSDT and XSDT, points both ACPI configuration tables at the root pointer again,
// and tells the SDT protocol's registered functions about each table installed.
#pragma once

#include "base/allocator.h"
#include "base/protocol.h"
#include "platform/acpi/acpi_tables.h"
#include "platform/acpi/aml.h"
#include "platform/acpi/qemu_tables.h"
#include "uefi/acpi.h"
#include "uefi/system_table.h"

namespace acpi {

// ACPI memory from the boot services, below 4 GB.
class PageTableMemory final : public TableMemory {
 public:
  explicit PageTableMemory(EFI_BOOT_SERVICES* boot_services) : boot_services_(boot_services) {}
  uint8_t* Allocate(size_t size, bool nvs) override;
  void Release(uint8_t* block, size_t size) override;

 private:
  EFI_BOOT_SERVICES* boot_services_;
};

// Every ACPI version the root pointer, RSDT and XSDT serve (all but "none").
inline constexpr EFI_ACPI_TABLE_VERSION kPublishedVersions =
    EFI_ACPI_TABLE_VERSION_1_0B | EFI_ACPI_TABLE_VERSION_2_0 | EFI_ACPI_TABLE_VERSION_3_0 |
    EFI_ACPI_TABLE_VERSION_4_0 | EFI_ACPI_TABLE_VERSION_5_0;

class AcpiService final : public TableSink {
 public:
  explicit AcpiService(EFI_BOOT_SERVICES* boot_services)
      : boot_services_(boot_services), memory_(boot_services), tables_(memory_) {}
  ~AcpiService();
  AcpiService(const AcpiService&) = delete;
  AcpiService& operator=(const AcpiService&) = delete;

  Result<UINTN> Install(ByteView table) override;
  Result<> Uninstall(UINTN key);

  // Installs both protocols on `*handle` (a new handle when it is null). One service at a time:
  // the SDT protocol's functions take no `This`.
  Result<> InstallProtocols(EFI_HANDLE* handle);
  Result<> UninstallProtocols();

  const Tables& Published() const { return tables_; }

 private:
  EFI_STATUS InstallAcpiTable(void* buffer, UINTN size, UINTN* key);
  EFI_STATUS UninstallAcpiTable(UINTN key);
  Result<> PublishRootPointer();

  // One object handed out by the SDT protocol: the table it lies in (its key, 0 for a table
  // that was never installed) and the object as read when the handle was made.
  struct AmlHandle {
    uint8_t* table;
    size_t table_size;
    UINTN key;
    aml::Object object;
  };
  Result<EFI_ACPI_HANDLE> NewHandle(uint8_t* table, size_t table_size, UINTN key,
                                    const aml::Object& object);
  // The live handle and its table's bytes; EFI_INVALID_PARAMETER for anything else, or when the
  // table has been uninstalled since.
  Result<AmlHandle*> HandleOf(EFI_ACPI_HANDLE handle);
  Result<EFI_ACPI_HANDLE> OpenAt(void* buffer);
  Result<EFI_ACPI_HANDLE> OpenTable(UINTN key);
  Result<EFI_ACPI_HANDLE> ChildOf(EFI_ACPI_HANDLE parent, EFI_ACPI_HANDLE previous);
  Result<> ChangeOption(EFI_ACPI_HANDLE handle, UINTN index, ByteView data);
  Result<EFI_ACPI_HANDLE> Find(EFI_ACPI_HANDLE from, const void* path);

  static EFI_STATUS EFIAPI GetAcpiTable(UINTN index, EFI_ACPI_SDT_HEADER** table,
                                        EFI_ACPI_TABLE_VERSION* version, UINTN* key);
  static EFI_STATUS EFIAPI RegisterNotify(BOOLEAN register_function,
                                          EFI_ACPI_NOTIFICATION_FN notification);
  static EFI_STATUS EFIAPI Open(void* buffer, EFI_ACPI_HANDLE* handle);
  static EFI_STATUS EFIAPI OpenSdt(UINTN key, EFI_ACPI_HANDLE* handle);
  static EFI_STATUS EFIAPI Close(EFI_ACPI_HANDLE handle);
  static EFI_STATUS EFIAPI GetChild(EFI_ACPI_HANDLE parent, EFI_ACPI_HANDLE* handle);
  static EFI_STATUS EFIAPI GetOption(EFI_ACPI_HANDLE handle, UINTN index, EFI_ACPI_DATA_TYPE* type,
                                     const void** data, UINTN* size);
  static EFI_STATUS EFIAPI SetOption(EFI_ACPI_HANDLE handle, UINTN index, const void* data,
                                     UINTN size);
  static EFI_STATUS EFIAPI FindPath(EFI_ACPI_HANDLE in, void* path, EFI_ACPI_HANDLE* out);

  EFI_BOOT_SERVICES* boot_services_;
  PageTableMemory memory_;
  Tables tables_;
  Vector<EFI_ACPI_NOTIFICATION_FN> notifications_;
  Vector<Owned<AmlHandle>> aml_handles_;
  EFI_HANDLE handle_ = nullptr;
  ProtocolInstance<EFI_ACPI_TABLE_PROTOCOL> table_protocol_{
      this,
      {.InstallAcpiTable = Thunk<&AcpiService::InstallAcpiTable>{},
       .UninstallAcpiTable = Thunk<&AcpiService::UninstallAcpiTable>{}}};
  EFI_ACPI_SDT_PROTOCOL sdt_protocol_ = {
      .AcpiVersion = kPublishedVersions,
      .GetAcpiTable = GetAcpiTable,
      .RegisterNotify = RegisterNotify,
      .Open = Open,
      .OpenSdt = OpenSdt,
      .Close = Close,
      .GetChild = GetChild,
      .GetOption = GetOption,
      .SetOption = SetOption,
      .FindPath = FindPath,
  };
};

}  // namespace acpi
