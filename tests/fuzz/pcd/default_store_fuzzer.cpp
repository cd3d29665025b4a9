// The default-store buffer from outside: the store it gives and the deltas laid over it.
#include <vector>

#include "pcd/early/default_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView buffer(data, size);
  for (UINT16 store_id : {UINT16{0}, UINT16{1}}) {
    const auto store = ReadDefaultVariableStore(buffer, 0, store_id);
    if (!store.has_value()) return 0;
    std::vector<uint8_t> copy(store->image.begin(), store->image.end());
    if (!store->complete) ApplyDefaultStoreDeltas(buffer, 0, store_id, copy);
  }
  return 0;
}
