// The "etc/e820" memory map as the hypervisor hands it over.
#include <cstddef>
#include <cstdint>

#include "pei/lib/e820.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto table = pei::E820Table::Parse(ByteView(data, size));
  if (!table.has_value()) return 0;
  volatile uint64_t top = 0;
  for (size_t i = 0; i < table->size(); ++i) {
    const auto entry = (*table)[i];
    if (entry.type == pei::kE820Ram && entry.base + entry.length > top) {
      top = entry.base + entry.length;
    }
  }
  return 0;
}
