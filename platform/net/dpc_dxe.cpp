// The deferred procedure call module: installs the service on a handle of its own.
#include "base/allocator.h"
#include "base/entry/module_entry.h"
#include "platform/net/dpc.h"

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE* system_table) {
  return StatusOf([&]() -> Result<> {
    EFI_BOOT_SERVICES* boot = system_table->BootServices;
    auto service = TRY(Owned<net::DeferredCalls>::Make(boot));
    EFI_HANDLE handle = nullptr;
    EFI_GUID guid = EFI_DPC_PROTOCOL_GUID;
    TRY_STATUS(
        boot->InstallProtocolInterface(&handle, &guid, EFI_NATIVE_INTERFACE, service->Protocol()));
    service.Release();  // the service stays for as long as the firmware runs
    return {};
  }());
}
