// The fuzzer's bytes are QEMU's structure table. What is accepted also goes into the SMBIOS
// protocol's store, whose strings are replaced one by one and whose table is built again: the
// rebuilt table must walk as whole structures.
#include <cstdlib>

#include "base/smbios/structure.h"
#include "platform/smbios/smbios_store.h"
#include "platform/smbios/smbios_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const smbios::FirmwareIdentity firmware = {"Zera", "1.0", "12/28/2026"};
  auto tables = smbios::BuildTables({}, ByteView(data, size), firmware);
  if (!tables.has_value()) return 0;
  (void)smbios::Entry64(*tables, 0x1000);
  (void)smbios::Entry32(*tables, 0x1000);
  auto store = smbios::Store::FromTables(*tables);
  if (!store.has_value()) return 0;
  for (const auto* record = store->Next(smbios::kAssignHandle, std::nullopt); record != nullptr;
       record = store->Next(record->handle, std::nullopt)) {
    for (size_t number = 1; number <= 3; ++number) {
      (void)store->UpdateString(record->handle, number, "replaced text");
    }
  }
  const auto rebuilt = store->Build();
  if (!rebuilt.has_value()) return 0;
  const ByteView all = rebuilt->structures.View();
  for (size_t at = 0; at < all.size();) {
    const auto length = smbios::StructureLength(all.subspan(at));
    if (!length) std::abort();
    at += *length;
  }
  return 0;
}
