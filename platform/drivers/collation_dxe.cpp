// The collation module: both Unicode collation protocols, for English, on the image's handle.
#include "base/entry/module_entry.h"
#include "platform/collation/unicode_collation.h"

EFI_STATUS ModuleMain(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  return StatusOf([&]() -> Result<> {
    auto collation = TRY(Owned<collation::UnicodeCollation>::Make());
    EFI_HANDLE handle = image_handle;
    TRY_STATUS(system_table->BootServices->InstallProtocolInterface(
        &handle, const_cast<EFI_GUID*>(&EFI_UNICODE_COLLATION_PROTOCOL_GUID), EFI_NATIVE_INTERFACE,
        collation->Iso639()));
    TRY_STATUS(system_table->BootServices->InstallProtocolInterface(
        &handle, const_cast<EFI_GUID*>(&EFI_UNICODE_COLLATION2_PROTOCOL_GUID), EFI_NATIVE_INTERFACE,
        collation->Rfc4646()));
    collation.Release();  // the protocols stay for as long as the firmware runs
    return {};
  }());
}
