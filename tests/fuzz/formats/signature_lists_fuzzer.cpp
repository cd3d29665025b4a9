// Any bytes as the contents of a key database.
#include <cstdlib>

#include "base/formats/signature_lists.h"

// Each signature the reader yields must lie wholly within the input, so a view starting before it
// or ending past it aborts; refused input just returns.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView lists{data, size};
  if (const auto signatures = ReadSignatures(lists)) {
    for (const Signature& signature : *signatures) {
      if (signature.data.data() < lists.data() ||
          signature.data.data() + signature.data.size() > lists.data() + lists.size()) {
        std::abort();
      }
    }
  }
  return 0;
}
