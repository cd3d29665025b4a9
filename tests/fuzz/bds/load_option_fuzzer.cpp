// Feeds arbitrary bytes to the load-option reader, as a variable that the operating system wrote
// would; whatever it accepts must lie inside the bytes and be written back the same by the
// writer.
#include <algorithm>
#include <cstdlib>

#include "base/load_option/load_option.h"
#include "tests/host/support/test_allocator.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Inside(ByteView inner, ByteView outer) {
  return inner.data() >= outer.data() && inner.data() + inner.size() <= outer.data() + outer.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InstallAllocator(TheTestAllocator());
  const ByteView bytes(data, size);
  const auto option = ParseLoadOption(bytes);
  if (!option) return 0;
  Check(Inside(option->description, bytes) && Inside(option->device_path.Bytes(), bytes) &&
        Inside(option->optional_data, bytes));

  WideString description;
  for (size_t at = 0; at + 1 < option->description.size(); at += 2) {
    Check(description.Append(LoadFrom<CHAR16>(option->description, at)).has_value());
  }
  const auto encoded =
      EncodeLoadOption(option->attributes, description, option->device_path, option->optional_data);
  Check(encoded.has_value());
  const auto again = ParseLoadOption(*encoded);
  Check(again.has_value());
  Check(again->attributes == option->attributes);
  Check(std::ranges::equal(again->description, option->description));
  Check(std::ranges::equal(again->device_path.Bytes(), option->device_path.Bytes()));
  Check(std::ranges::equal(again->optional_data, option->optional_data));
  return 0;
}
