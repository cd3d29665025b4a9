// A disk or partition as the readers and file systems above it see it: whole blocks, read and
// written by number. The block I/O protocol, a partition of it and the tests' memory disks all
// stand behind this one interface.
#pragma once

#include "base/bytes.h"

namespace disk {

class BlockDevice {
 public:
  virtual uint32_t BlockSize() const = 0;
  virtual uint64_t LastBlock() const = 0;
  virtual bool ReadOnly() const { return true; }
  // Reads whole blocks from `lba` on; the size of `destination` is a multiple of the block.
  virtual Result<> Read(uint64_t lba, MutableByteView destination) = 0;
  virtual Result<> Write(uint64_t, ByteView) { return Failure(EFI_WRITE_PROTECTED); }
  // Puts what was written on the medium itself.
  virtual Result<> Flush() { return {}; }

 protected:
  ~BlockDevice() = default;
};

}  // namespace disk
