// The buffer check's readers of the firmware's memory maps on arbitrary bytes: the first byte
// picks the memory map's descriptor size, the rest is both the map and the attributes table.
// Every range kept must lie wholly below 2^64.
#include "storage/lib/memory_map_capture.h"
#include "tests/fuzz/storage/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::UseTestAllocator();
  if (size == 0) return 0;
  const size_t descriptor_size = data[0];
  const ByteView bytes(data + 1, size - 1);
  auto check = [](const Result<Vector<nv::MemoryRange>>& ranges) {
    if (!ranges) return;
    for (const nv::MemoryRange& range : *ranges) {
      if (range.start + range.size < range.start) __builtin_trap();
    }
  };
  check(nv::KeptMemoryMapEntries(bytes, descriptor_size));
  check(nv::ReadOnlyRuntimeEntries(bytes));
  return 0;
}
