// The decompression module: EFI_DECOMPRESS_PROTOCOL on a handle of its own, over the bounded
// decoder of the UEFI compression format, for option ROMs and the shell's efidecompress.
#include "base/allocator.h"
#include "base/compress/decompress_service.h"
#include "base/entry/module_entry.h"

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE* system_table) {
  return StatusOf([&]() -> Result<> {
    auto service = TRY(Owned<compression::DecompressService>::Make());
    EFI_HANDLE handle = nullptr;
    TRY_STATUS(system_table->BootServices->InstallMultipleProtocolInterfaces(
        &handle, &EFI_DECOMPRESS_PROTOCOL_GUID, service->Interface(), nullptr));
    service.Release();  // the protocol stays for as long as the firmware runs
    return {};
  }());
}
