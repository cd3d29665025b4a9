// The allocator of the runtime variable driver: one run of runtime memory taken at start, which
// serves every allocation from then on, at boot time and after it, when there is no pool. It
// keeps only sizes inside the run, so once the run is mapped elsewhere the arena follows when
// its base moves.
#pragma once

#include "base/allocator.h"
#include "storage/lib/address_mover.h"

namespace nv {

class RuntimeArena final : public Allocator {
 public:
  constexpr RuntimeArena() = default;

  // The arena's memory, 8-byte aligned; what it held before is forgotten.
  void Assign(MutableByteView memory);

  void* Allocate(size_t size) override;
  void Release(void* block) override;

  size_t Size() const { return size_; }
  // Where the run lies now, at the addresses the driver uses.
  const uint8_t* Base() const { return base_; }
  // The bytes in blocks now given out, their headers included.
  size_t Used() const;

  void MoveAddresses(const AddressMover& move) { move(base_); }

 private:
  struct BlockHeader {
    UINT32 size;  // header included, a multiple of 8
    UINT32 in_use;
  };
  static_assert(sizeof(BlockHeader) == 8);

  BlockHeader& HeaderAt(size_t offset) const {
    return *reinterpret_cast<BlockHeader*>(base_ + offset);
  }

  uint8_t* base_ = nullptr;
  size_t size_ = 0;
};

}  // namespace nv
