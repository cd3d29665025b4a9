// The default-store buffer: the build's default variable store and, per SKU and default store,
// deltas against it. From it the early token service builds the HOB variable store that the
// variable services read until the real store has been written.
//
// The buffer: a 16-byte head whose UINT32 at offset 4 is the buffer's length, then sections, the
// first at 16, each at the previous one's offset plus its length rounded up to 8, until a length
// of 0xFFFFFFFF or the buffer's end. A section: UINT32 length (from its start), UINT32 info
// length (from that field to the end of its entries), 16-byte entries {UINT64 SKU id, UINT16
// default-store id, padding}, then its data. The first section's data is a variable store: its
// signature GUID, then its UINT32 size. The data of each later section is delta words against
// that store.
#pragma once

#include "base/bytes.h"

struct DefaultVariableStore {
  EFI_GUID signature;  // the name of the HOB
  ByteView image;      // the store as the first section holds it
  bool complete;       // the first section itself serves the SKU and default store asked for
};

// Reads the head and the first section; EFI_VOLUME_CORRUPTED when they do not fit the buffer.
Result<DefaultVariableStore> ReadDefaultVariableStore(ByteView buffer, UINT64 sku, UINT16 store_id);

// Applies the deltas of the first later section that serves (sku, store_id) to `store`, a copy
// of the image. A section whose deltas would reach outside the store is refused whole.
void ApplyDefaultStoreDeltas(ByteView buffer, UINT64 sku, UINT16 store_id, MutableByteView store);
