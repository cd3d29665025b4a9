// The writable flash of the virtual machine as a flash medium: a parallel flash mapped at the
// flash base that takes one-byte commands. Every program and every erase ends with the command
// back to read-array mode, so the next read returns data and not the status register.
#pragma once

#include "storage/lib/address_mover.h"
#include "storage/lib/flash_medium.h"
#include "storage/lib/nv_layout.h"

namespace nv {

class PflashMedium final : public FlashMedium {
 public:
  explicit PflashMedium(UINT64 base = kFlashBase, UINT64 size = UINT64{kFlashBlocks} * kBlockSize)
      : base_(base), size_(size) {}

  // Whether the device behind the base is writable flash, and not ROM or RAM. With SEV-ES the
  // commands cannot be tried and the device is taken for flash.
  Result<> Probe(bool encrypted_state = false);

  Result<> Read(UINT64 offset, MutableByteView out) override;
  Result<> Program(UINT64 offset, ByteView bytes) override;
  Result<> EraseBlock(UINT64 block) override;

  // The flash's mapping moves with the rest of the runtime memory map.
  void MoveAddresses(const AddressMover& move) {
    move.Vtable(*this);
    move(base_);
  }

 private:
  bool Inside(UINT64 offset, UINT64 length) const {
    return offset <= size_ && length <= size_ - offset;
  }

  UINT64 base_;
  UINT64 size_;
};

}  // namespace nv
