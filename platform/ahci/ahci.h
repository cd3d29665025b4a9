// An AHCI host bus adapter and the ATA disks on its ports: the adapter is taken into AHCI mode,
// each port with a device gets its command list and received-FIS area, the disk answers
// IDENTIFY DEVICE, and blocks move by READ/WRITE DMA EXT with FLUSH CACHE EXT. One command slot
// is used at a time and every command is polled to completion with a time limit.
#pragma once

#include "base/buffer.h"
#include "base/vector.h"
#include "platform/disk/block_device.h"

namespace ahci {

// The adapter's registers (ABAR, BAR 5) and time, as the driver needs them.
class Hba {
 public:
  virtual uint32_t Read32(uint32_t offset) = 0;
  virtual void Write32(uint32_t offset, uint32_t value) = 0;
  // Lets `microseconds` pass (Stall in firmware, simulated time in tests).
  virtual void Wait(uint32_t microseconds) = 0;

 protected:
  ~Hba() = default;
};

inline constexpr size_t kIdentifyBytes = 512;

class Disk final : public disk::BlockDevice {
 public:
  uint32_t BlockSize() const override { return block_size_; }
  uint64_t LastBlock() const override { return last_block_; }
  bool ReadOnly() const override { return false; }
  Result<> Read(uint64_t lba, MutableByteView destination) override;
  Result<> Write(uint64_t lba, ByteView source) override;
  Result<> Flush() override;

  uint8_t Port() const { return port_; }
  // The IDENTIFY DEVICE data, for the disk-information protocol.
  ByteView Identify() const { return identify_.View(); }

 private:
  friend class Controller;
  Result<> Command(uint8_t command, uint64_t lba, uint16_t count, uint8_t* data, size_t bytes,
                   bool write);
  Result<> StopPort();

  Hba* hba_ = nullptr;
  uint8_t port_ = 0;
  uint32_t block_size_ = 512;
  uint64_t last_block_ = 0;
  bool can_flush_ = true;
  Buffer memory_;  // command list, received FIS and one command table
  uint8_t* command_list_ = nullptr;
  uint8_t* received_fis_ = nullptr;
  uint8_t* command_table_ = nullptr;
  Buffer identify_;
};

class Controller {
 public:
  // Resets nothing that works; enables AHCI mode and finds the disks on the implemented ports.
  static Result<Controller> Start(Hba& hba);
  // Stops every port's command engine, so the adapter no longer touches our memory.
  void Stop();

  Vector<Owned<Disk>>& Disks() { return disks_; }

 private:
  Result<> StartPort(uint8_t port);

  Hba* hba_ = nullptr;
  Vector<Owned<Disk>> disks_;
};

}  // namespace ahci
