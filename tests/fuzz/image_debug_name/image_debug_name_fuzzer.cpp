// Feeds arbitrary bytes as a loaded image to the debug-name reader; a name it finds must lie,
// terminator and all, inside the image.
#include <cstdlib>
#include <cstring>

#include "base/image/debug_name.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const CHAR8* name = FindImageDebugName(ByteView(data, size));
  if (name == nullptr) return 0;
  const auto* at = reinterpret_cast<const uint8_t*>(name);
  if (at < data || at >= data + size) std::abort();
  if (std::memchr(at, 0, data + size - at) == nullptr) std::abort();
  return 0;
}
