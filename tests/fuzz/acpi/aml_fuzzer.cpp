// The AML walker over a definition block that is all the fuzzer's: every object and option that
// the SDT protocol would hand out must lie inside the table, and name lookups must end.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/acpi/aml.h"

namespace {

using acpi::aml::Object;

void Touch(ByteView table, const Object& object) {
  if (object.End() > table.size()) std::abort();
  for (size_t i = 0; i < object.option_count; ++i) {
    const acpi::aml::Option& option = object.options[i];
    if (option.offset < object.offset || option.offset + option.size > object.End()) std::abort();
  }
}

void Walk(ByteView table, const Object& parent, int depth, size_t& budget) {
  Touch(table, parent);
  if (depth > 64) return;
  for (auto child = acpi::aml::ChildAfter(table, parent, nullptr); child && budget > 0;
       child = acpi::aml::ChildAfter(table, parent, &*child)) {
    --budget;
    Walk(table, *child, depth + 1, budget);
  }
}

void Find(ByteView table, const Object& from, ByteView written) {
  auto path = acpi::aml::ReadSearchPath(written);
  if (!path) return;
  auto found = acpi::aml::FindPath(table, from, *path);
  if (found && *found) Touch(table, **found);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> table(acpi::aml::kDefinitionBlockOffset + size, 0);
  std::memcpy(table.data(), "SSDT", 4);
  if (size != 0) std::memcpy(table.data() + acpi::aml::kDefinitionBlockOffset, data, size);
  const ByteView bytes(table.data(), table.size());
  const Object block = acpi::aml::DefinitionBlock(bytes);
  size_t budget = 4096;
  Walk(bytes, block, 0, budget);
  static const uint8_t kPci[] = {'\\', 0x2E, '_', 'S', 'B', '_', 'P', 'C', 'I', '0'};
  static const uint8_t kHid[] = {'_', 'H', 'I', 'D'};
  Find(bytes, block, kPci);
  if (auto first = acpi::aml::ChildAfter(bytes, block, nullptr)) Find(bytes, *first, kHid);
  // The fuzzer's first bytes as a path of its own.
  Find(bytes, block, ByteView(data, size < 64 ? size : 64));
  return 0;
}
