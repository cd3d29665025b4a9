// The two homes of the flash store: the writable flash, through the flash block service and the
// fault-tolerant write, and a region of memory that stands in for it when no writable flash is
// there (the emulated store).
#pragma once

#include "storage/lib/address_mover.h"
#include "storage/lib/flash_medium.h"
#include "storage/lib/safe_writer.h"
#include "storage/lib/variable_store.h"

namespace nv {

class FlashStoreBacking final : public StoreBacking {
 public:
  // The store starts `store_offset` bytes into the volume that `device` serves.
  FlashStoreBacking(FlashBlocks& device, SafeWriter* writer, UINT32 store_offset, UINT32 store_size)
      : device_(&device), writer_(writer), store_offset_(store_offset), store_size_(store_size) {}

  Result<> WriteStore(size_t offset, ByteView bytes) override;
  Result<> RebuildStore(ByteView store) override;
  Result<> ReadStore(MutableByteView out) override;

  void MoveAddresses(const AddressMover& move) {
    move.Vtable(*this);
    move(device_);
    move(writer_);
  }

 private:
  FlashBlocks* device_;
  SafeWriter* writer_;
  UINT32 store_offset_;
  UINT32 store_size_;
};

class MemoryStoreBacking final : public StoreBacking {
 public:
  explicit MemoryStoreBacking(MutableByteView store) : store_(store) {}

  Result<> WriteStore(size_t offset, ByteView bytes) override;
  Result<> RebuildStore(ByteView store) override;
  Result<> ReadStore(MutableByteView out) override;

  void MoveAddresses(const AddressMover& move) {
    move.Vtable(*this);
    move(store_);
  }

 private:
  MutableByteView store_;
};

}  // namespace nv
