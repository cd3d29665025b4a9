// Device paths as the consistent mapping names read them: any bytes give a name, or a refusal,
// and leak nothing.
#include <cstdlib>

#include "shell/core/map_names.h"
#include "tests/host/support/test_allocator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t before = TheTestAllocator().LiveBlocks();
  {
    const ByteView path(data, size);
    const ByteView paths[] = {path};
    auto table = HardwarePathTable(paths);
    if (table) (void)MakeConsistentMapName(path, *table, nullptr);
  }
  if (TheTestAllocator().LiveBlocks() != before) std::abort();
  return 0;
}
