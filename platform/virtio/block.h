// A virtio block device: capacity and block size from its configuration, and synchronous reads,
// writes and flushes through its one request queue.
#pragma once

#include "platform/disk/block_device.h"
#include "platform/virtio/queue.h"

namespace virtio {

class BlockDevice final : public disk::BlockDevice {
 public:
  static Result<Owned<BlockDevice>> Start(PciFunction& function);
  ~BlockDevice();

  uint32_t BlockSize() const override { return block_size_; }
  uint64_t LastBlock() const override { return last_block_; }
  bool ReadOnly() const override { return read_only_; }
  Result<> Read(uint64_t lba, MutableByteView destination) override;
  Result<> Write(uint64_t lba, ByteView source) override;
  Result<> Flush() override;
  // Stops the device, so that it no longer touches our memory.
  void Stop();

  BlockDevice(Transport transport, Queue queue)
      : transport_(transport), queue_(static_cast<Queue&&>(queue)) {}

 private:
  Result<> Transfer(uint32_t type, uint64_t lba, uint8_t* data, size_t bytes);

  Transport transport_;
  Queue queue_;
  uint32_t block_size_ = 512;
  uint64_t last_block_ = 0;
  bool read_only_ = false;
  bool can_flush_ = false;
  bool stopped_ = false;
};

}  // namespace virtio
