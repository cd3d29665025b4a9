// QEMU's tables found from the root pointer: the fuzzer's bytes are the two blobs the loader
// places (the root pointer, then the tables), so every address and length in them is the
// fuzzer's. Every table handed to the sink must lie inside the blobs.
#include <cstdlib>

#include "platform/acpi/qemu_tables.h"
#include "tests/host/acpi/loader_host.h"

namespace {

std::vector<uint8_t> Allocate(const char* file, uint8_t zone) {
  std::vector<uint8_t> command(128, 0);
  command[0] = 1;
  std::memcpy(command.data() + 4, file, std::strlen(file));
  command[4 + 56] = 16;
  command[4 + 60] = zone;
  return command;
}

class TouchingSink final : public acpi::TableSink {
 public:
  Result<UINTN> Install(ByteView table) override {
    for (const uint8_t byte : table) sum += byte;  // reads every byte under the sanitizer
    return ++count;
  }
  UINTN count = 0;
  uint8_t sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kRootPointerSize = 36;
  if (size < kRootPointerSize) return 0;
  FakeLoaderHost host;
  host.files["etc/acpi/rsdp"] = std::vector<uint8_t>(data, data + kRootPointerSize);
  host.files["etc/acpi/tables"] = std::vector<uint8_t>(data + kRootPointerSize, data + size);
  std::vector<uint8_t> script = Allocate("etc/acpi/rsdp", 2);
  const auto tables = Allocate("etc/acpi/tables", 1);
  script.insert(script.end(), tables.begin(), tables.end());
  TouchingSink sink;
  (void)acpi::InstallQemuTables(ByteView(script.data(), script.size()), host, sink);
  return 0;
}
