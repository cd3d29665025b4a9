// The runtime cache: copies of the three stores in memory outside SMM, which the variable
// service's front end reads without an SMI. The engine reports each changed range; the range is
// copied at once unless the front end is reading a cache, else at the next synchronisation.
#pragma once

#include "storage/lib/address_mover.h"
#include "storage/lib/variable_store.h"

namespace nv {

// Where the front end keeps its caches and the flags it shares with the service.
struct CacheContext {
  volatile UINT8* read_busy = nullptr;
  volatile UINT8* stale = nullptr;
  volatile UINT8* hob_moved = nullptr;
  uint8_t* hob_cache = nullptr;  // may be absent
  uint8_t* flash_cache = nullptr;
  uint8_t* volatile_cache = nullptr;
};

class RuntimeCache {
 public:
  // Takes a context the caller has checked, and marks every store as pending in full.
  void Configure(const CacheContext& context, const VariableStore& store);
  bool Configured() const { return context_.flash_cache != nullptr; }

  Result<> NoteUpdate(StoreKind store, size_t offset, size_t length);
  Result<> Flush();
  void MoveAddresses(const AddressMover& move) {
    move(store_);
    move(context_.read_busy);
    move(context_.stale);
    move(context_.hob_moved);
    move(context_.hob_cache);
    move(context_.flash_cache);
    move(context_.volatile_cache);
  }
  void NoteHobMoved() {
    if (context_.hob_moved != nullptr) *context_.hob_moved = TRUE;
  }

 private:
  struct Pending {
    size_t offset = 0;
    size_t length = 0;
  };
  uint8_t* CacheOf(StoreKind store) const;

  const VariableStore* store_ = nullptr;
  CacheContext context_;
  Pending pending_[3];
};

}  // namespace nv
