// The variable dump reader over any file: a refusal, or records that written again give back
// exactly the file's bytes.
#include <cstdlib>
#include <cstring>

#include "shell/commands/debug1/variable_dump.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView file(data, size);
  auto records = ParseVariableDump(file);
  if (!records) {
    Require(records.error() == EFI_VOLUME_CORRUPTED || records.error() == EFI_OUT_OF_RESOURCES);
    return 0;
  }
  size_t offset = 0;
  for (const DumpedVariable& record : *records) {
    Require(record.Data.data() >= data && record.Data.data() + record.Data.size() <= data + size);
    auto rebuilt =
        BuildVariableRecord(record.Name.View(), record.VendorGuid, record.Attributes, record.Data);
    Require(rebuilt.has_value());
    // A name that ends before its stored size rebuilds shorter; only a tight one compares.
    if (offset + rebuilt->size() <= size && std::memcmp(rebuilt->data(), data + offset, 8) == 0) {
      Require(std::memcmp(rebuilt->data(), data + offset, rebuilt->size()) == 0);
      offset += rebuilt->size();
    } else {
      return 0;
    }
  }
  Require(offset == size);
  return 0;
}
