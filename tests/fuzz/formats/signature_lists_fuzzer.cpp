// Any bytes as the contents of a key database.
#include <cstdlib>

#include "ui/secure_boot/lib/signature_lists.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView lists{data, size};
  if (const auto signatures = secure_boot::ReadSignatureLists(lists)) {
    for (const secure_boot::Signature& signature : *signatures) {
      if (signature.data.data() < lists.data() ||
          signature.data.data() + signature.data.size() > lists.data() + lists.size()) {
        std::abort();
      }
    }
  }
  return 0;
}
