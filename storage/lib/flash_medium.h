// The narrow interfaces below the variable store. A FlashMedium is the raw device: bytes that
// programming can only clear and blocks that erase to 0xFF. FlashBlocks is the firmware-volume
// block service over it, the form in which other drivers see the flash.
#pragma once

#include <span>

#include "base/bytes.h"

class FlashMedium {
 public:
  // Offsets are from the flash base. Program never sets a bit: a byte that needs one is a bug of
  // the caller, which the simulated flash reports.
  virtual Result<> Read(UINT64 offset, MutableByteView out) = 0;
  virtual Result<> Program(UINT64 offset, ByteView bytes) = 0;
  virtual Result<> EraseBlock(UINT64 block) = 0;

 protected:
  ~FlashMedium() = default;
};

struct BlockRun {
  UINTN block_size;
  UINTN blocks;  // from the asked block to the end of its run of equal blocks
};

struct EraseRange {
  EFI_LBA lba;
  UINTN count;
};

// The members of the firmware-volume block protocol, with typed arguments.
class FlashBlocks {
 public:
  virtual UINT32 GetAttributes() = 0;
  virtual Result<UINT32> SetAttributes(UINT32 attributes) = 0;
  virtual UINT64 GetPhysicalAddress() = 0;
  virtual Result<BlockRun> GetBlockSize(EFI_LBA lba) = 0;
  // A transfer stays inside its block; callers split theirs at block boundaries.
  virtual Result<> Read(EFI_LBA lba, UINTN offset, MutableByteView out) = 0;
  virtual Result<> Write(EFI_LBA lba, UINTN offset, ByteView bytes) = 0;
  virtual Result<> EraseBlocks(std::span<const EraseRange> ranges) = 0;

 protected:
  ~FlashBlocks() = default;
};
