// Decodes arbitrary bytes as a stored IPv4 settings variable; what decodes must encode again to
// a variable that decodes to the same items.
#include <cstdlib>
#include <cstring>

#include "network/lib/ip4_config_variable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto items = DecodeConfigVariable({data, size});
  if (!items) return 0;
  for (const StoredConfigItem& item : *items) {
    if (item.Data.data() < data || item.Data.data() + item.Data.size() > data + size) std::abort();
  }
  auto encoded = EncodeConfigVariable({items->data(), items->size()});
  if (!encoded) return 0;
  auto again = DecodeConfigVariable(*encoded);
  if (!again || again->size() != items->size()) std::abort();
  for (size_t i = 0; i < items->size(); ++i) {
    const StoredConfigItem& a = (*items)[i];
    const StoredConfigItem& b = (*again)[i];
    if (a.DataType != b.DataType || a.Data.size() != b.Data.size() ||
        std::memcmp(a.Data.data(), b.Data.data(), a.Data.size()) != 0) {
      std::abort();
    }
  }
  return 0;
}
