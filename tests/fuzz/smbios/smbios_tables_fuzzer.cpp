// The fuzzer's bytes are QEMU's structure table.
#include "platform/smbios/smbios_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const smbios::FirmwareIdentity firmware = {"Zera", "1.0", "12/28/2026"};
  auto tables = smbios::BuildTables({}, ByteView(data, size), firmware);
  if (tables.has_value()) {
    (void)smbios::Entry64(*tables, 0x1000);
    (void)smbios::Entry32(*tables, 0x1000);
  }
  return 0;
}
