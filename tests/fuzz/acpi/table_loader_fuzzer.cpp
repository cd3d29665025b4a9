// The fuzzer's bytes are the script; the files it may name are small fixed blobs.
#include "platform/acpi/table_loader.h"
#include "tests/host/acpi/loader_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FakeLoaderHost host;
  host.files["etc/acpi/rsdp"] = std::vector<uint8_t>(36, 1);
  host.files["etc/acpi/tables"] = std::vector<uint8_t>(4096, 2);
  host.files["a"] = std::vector<uint8_t>(8, 3);
  (void)acpi::RunTableLoader(ByteView(data, size), host);
  return 0;
}
