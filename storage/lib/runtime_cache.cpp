// Keeping the runtime cache in step with the stores.
#include "storage/lib/runtime_cache.h"

#include <algorithm>

namespace nv {

void RuntimeCache::Configure(const CacheContext& context, const VariableStore& store) {
  store_ = &store;
  context_ = context;
  for (StoreKind kind : {StoreKind::kHob, StoreKind::kFlash, StoreKind::kVolatile}) {
    const ByteView bytes = store.StoreBytesOf(kind);
    pending_[static_cast<size_t>(kind)] = {0, CacheOf(kind) != nullptr ? bytes.size() : 0};
    // Each cache takes its store's signature, so the front end reads it in the right layout.
    if (CacheOf(kind) != nullptr && bytes.size() >= sizeof(EFI_GUID)) {
      std::memcpy(CacheOf(kind), bytes.data(), sizeof(EFI_GUID));
    }
  }
  *context_.stale = TRUE;
  *context_.read_busy = FALSE;
  *context_.hob_moved = FALSE;
}

uint8_t* RuntimeCache::CacheOf(StoreKind store) const {
  switch (store) {
    case StoreKind::kHob:
      return context_.hob_cache;
    case StoreKind::kFlash:
      return context_.flash_cache;
    case StoreKind::kVolatile:
      return context_.volatile_cache;
  }
  return nullptr;
}

Result<> RuntimeCache::NoteUpdate(StoreKind store, size_t offset, size_t length) {
  if (CacheOf(store) == nullptr) return {};
  if (context_.stale == nullptr || context_.read_busy == nullptr) return Failure(EFI_UNSUPPORTED);
  Pending& pending = pending_[static_cast<size_t>(store)];
  if (*context_.stale && pending.length != 0) {
    const size_t begin = std::min(pending.offset, offset);
    const size_t end = std::max(pending.offset + pending.length, offset + length);
    pending = {begin, end - begin};
  } else {
    pending = {offset, length};
  }
  *context_.stale = TRUE;
  if (!*context_.read_busy) return Flush();
  return {};
}

Result<> RuntimeCache::Flush() {
  if (context_.flash_cache == nullptr || context_.volatile_cache == nullptr ||
      context_.stale == nullptr) {
    return Failure(EFI_UNSUPPORTED);
  }
  if (!*context_.stale) return {};
  for (StoreKind kind : {StoreKind::kHob, StoreKind::kFlash, StoreKind::kVolatile}) {
    Pending& pending = pending_[static_cast<size_t>(kind)];
    uint8_t* cache = CacheOf(kind);
    const ByteView bytes = store_->StoreBytesOf(kind);
    if (cache != nullptr && pending.length != 0 && pending.offset < bytes.size()) {
      const size_t length = std::min(pending.length, bytes.size() - pending.offset);
      std::memcpy(cache + pending.offset, bytes.data() + pending.offset, length);
    }
    pending = {};
  }
  *context_.stale = FALSE;
  return {};
}

}  // namespace nv
