// The SMBIOS protocol over the firmware's store of structures. Every change publishes the table
// anew below 4 GB, with the 64-bit entry point under the SMBIOS3 configuration table and the
// 32-bit one under the SMBIOS configuration table while the table is small enough for it.
#pragma once

#include "base/protocol.h"
#include "platform/smbios/smbios_store.h"
#include "uefi/pi/smbios_protocol.h"
#include "uefi/system_table.h"

namespace smbios {

class SmbiosService {
 public:
  SmbiosService(EFI_BOOT_SERVICES* boot_services, Store store);
  ~SmbiosService();
  SmbiosService(const SmbiosService&) = delete;
  SmbiosService& operator=(const SmbiosService&) = delete;

  // Publishes the tables and installs the protocol on `*handle` (a new one when null).
  Result<> Install(EFI_HANDLE* handle);
  Result<> Uninstall();
  EFI_SMBIOS_PROTOCOL* Protocol() { return protocol_.get(); }

 private:
  // The table and both entry points, in one run of pages.
  struct Published {
    EFI_PHYSICAL_ADDRESS address = 0;
    UINTN pages = 0;
  };

  Result<> Publish();

  EFI_STATUS Add(EFI_HANDLE producer, EFI_SMBIOS_HANDLE* handle, EFI_SMBIOS_TABLE_HEADER* record);
  Result<> UpdateString(EFI_SMBIOS_HANDLE* handle, UINTN* number, CHAR8* text);
  Result<> Remove(EFI_SMBIOS_HANDLE handle);
  EFI_STATUS GetNext(EFI_SMBIOS_HANDLE* handle, EFI_SMBIOS_TYPE* type,
                     EFI_SMBIOS_TABLE_HEADER** record, EFI_HANDLE* producer);

  EFI_BOOT_SERVICES* boot_services_;
  Store store_;
  Published published_;
  EFI_HANDLE handle_ = nullptr;
  ProtocolInstance<EFI_SMBIOS_PROTOCOL> protocol_;
};

}  // namespace smbios
