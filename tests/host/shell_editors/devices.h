// What the editors' sessions reach beyond the host machine's console and volumes: memory behind
// the CPU I/O protocol, a block device on a memory disk, and a pointer that reports queued
// states, one per poll.
#pragma once

#include <deque>
#include <vector>

#include "base/protocol.h"
#include "uefi/block_io.h"
#include "uefi/pi/cpu_io2.h"
#include "uefi/simple_pointer.h"

// Bytes at [base, base + size) of the physical address space; other addresses fail.
class MemoryWindow {
 public:
  MemoryWindow(UINT64 base, size_t size) : base_(base), bytes_(size) {}
  std::vector<uint8_t>& Bytes() { return bytes_; }
  EFI_CPU_IO2_PROTOCOL* Protocol() { return protocol_.get(); }

 private:
  Result<> Read(EFI_CPU_IO_PROTOCOL_WIDTH width, UINT64 address, UINTN count, void* buffer);
  Result<> Write(EFI_CPU_IO_PROTOCOL_WIDTH width, UINT64 address, UINTN count, void* buffer);
  Result<> PortAccess(EFI_CPU_IO_PROTOCOL_WIDTH, UINT64, UINTN, void*) {
    return Failure(EFI_UNSUPPORTED);
  }
  Result<size_t> Offset(EFI_CPU_IO_PROTOCOL_WIDTH width, UINT64 address, UINTN count) const;

  UINT64 base_;
  std::vector<uint8_t> bytes_;
  ProtocolInstance<EFI_CPU_IO2_PROTOCOL> protocol_{
      this,
      {.Mem = {.Read = Thunk<&MemoryWindow::Read>{}, .Write = Thunk<&MemoryWindow::Write>{}},
       .Io = {.Read = Thunk<&MemoryWindow::PortAccess>{},
              .Write = Thunk<&MemoryWindow::PortAccess>{}}}};
};

// A block device with a device path of its own, so that the shell maps it as BLK<n>:.
class BlockDeviceDouble {
 public:
  BlockDeviceDouble(UINT32 block_size, UINT64 blocks, uint8_t tag);
  std::vector<uint8_t>& Bytes() { return bytes_; }
  EFI_BLOCK_IO_PROTOCOL* Protocol() { return protocol_.get(); }
  EFI_DEVICE_PATH_PROTOCOL* DevicePath() {
    return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path_.data());
  }

 private:
  Result<> Reset(BOOLEAN) { return {}; }
  Result<> ReadBlocks(UINT32 media, EFI_LBA lba, UINTN size, void* buffer);
  Result<> WriteBlocks(UINT32 media, EFI_LBA lba, UINTN size, void* buffer);
  Result<> FlushBlocks() { return {}; }
  Result<size_t> Offset(UINT32 media, EFI_LBA lba, UINTN size) const;

  EFI_BLOCK_IO_MEDIA media_{};
  std::vector<uint8_t> bytes_;
  std::vector<uint8_t> path_;
  ProtocolInstance<EFI_BLOCK_IO_PROTOCOL> protocol_;
};

// A mouse whose states the test queues; each GetState takes one, and an empty queue is a
// device with nothing to report.
class QueuedPointer {
 public:
  QueuedPointer(UINT64 resolution_x, UINT64 resolution_y);
  EFI_SIMPLE_POINTER_PROTOCOL* Protocol() { return protocol_.get(); }
  void Queue(INT32 x, INT32 y, bool left) { states_.push_back({x, y, 0, left, false}); }
  size_t Left() const { return states_.size(); }

 private:
  Result<> Reset(BOOLEAN) { return {}; }
  Result<> GetState(EFI_SIMPLE_POINTER_STATE* state);

  EFI_SIMPLE_POINTER_MODE mode_{};
  std::deque<EFI_SIMPLE_POINTER_STATE> states_;
  ProtocolInstance<EFI_SIMPLE_POINTER_PROTOCOL> protocol_;
};
