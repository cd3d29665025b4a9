// The editors' test devices.
#include "tests/host/shell_editors/devices.h"

#include <cstring>

namespace {

constexpr UINT8 kHardwarePath = 0x01;
constexpr UINT8 kVendorSubType = 0x04;
constexpr UINT8 kEndPath = 0x7F;
constexpr UINT8 kEndEntire = 0xFF;

}  // namespace

// Subtracts only after it has compared, so no unsigned difference can wrap. With base 0x10000 and
// 0x100 bytes, address 0x100F0 takes a count of up to 0x10 and gives offset 0xF0; a count of 0x11
// fails. Only byte width passes, which lets Read and Write use count as a number of bytes.
Result<size_t> MemoryWindow::Offset(EFI_CPU_IO_PROTOCOL_WIDTH width, UINT64 address,
                                    UINTN count) const {
  if (width != EfiCpuIoWidthUint8 || address < base_ || address - base_ > bytes_.size() ||
      count > bytes_.size() - (address - base_)) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  return static_cast<size_t>(address - base_);
}

Result<> MemoryWindow::Read(EFI_CPU_IO_PROTOCOL_WIDTH width, UINT64 address, UINTN count,
                            void* buffer) {
  // TRY returns the failure before the copy, so a refused access leaves the buffer untouched.
  const size_t at = TRY(Offset(width, address, count));
  std::memcpy(buffer, bytes_.data() + at, count);
  return {};
}

Result<> MemoryWindow::Write(EFI_CPU_IO_PROTOCOL_WIDTH width, UINT64 address, UINTN count,
                             void* buffer) {
  const size_t at = TRY(Offset(width, address, count));
  std::memcpy(bytes_.data() + at, buffer, count);
  return {};
}

BlockDeviceDouble::BlockDeviceDouble(UINT32 block_size, UINT64 blocks, uint8_t tag)
    : bytes_(block_size * blocks),
      protocol_(this, {.Revision = EFI_BLOCK_IO_PROTOCOL_REVISION2,
                       .Media = &media_,
                       .Reset = Thunk<&BlockDeviceDouble::Reset>{},
                       .ReadBlocks = Thunk<&BlockDeviceDouble::ReadBlocks>{},
                       .WriteBlocks = Thunk<&BlockDeviceDouble::WriteBlocks>{},
                       .FlushBlocks = Thunk<&BlockDeviceDouble::FlushBlocks>{}}) {
  media_.MediaId = 7;
  media_.MediaPresent = TRUE;
  media_.BlockSize = block_size;
  // LastBlock is the number of the last block, not a count, so blocks must be at least 1.
  media_.LastBlock = blocks - 1;
  // The node's length is little-endian and counts its own header: 4 bytes of header and 16 of GUID
  // make 20.
  path_ = {kHardwarePath, kVendorSubType, 20, 0};
  // Only the first GUID byte varies; devices with different tags get different paths.
  for (uint8_t index = 0; index < 16; ++index) path_.push_back(index == 0 ? tag : 0xD1);
  path_.insert(path_.end(), {kEndPath, kEndEntire, 4, 0});
}

// Compares in blocks, not bytes, so that a huge lba or size cannot overflow the check. With 8
// blocks of 512, lba 6 and size 1024 need 2 blocks of the 2 left and give offset 3072; lba 7 with
// that size fails.
Result<size_t> BlockDeviceDouble::Offset(UINT32 media, EFI_LBA lba, UINTN size) const {
  if (media != media_.MediaId) return Failure(EFI_MEDIA_CHANGED);
  if (size % media_.BlockSize != 0) return Failure(EFI_BAD_BUFFER_SIZE);
  if (lba > media_.LastBlock || size / media_.BlockSize > media_.LastBlock + 1 - lba) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  return static_cast<size_t>(lba * media_.BlockSize);
}

Result<> BlockDeviceDouble::ReadBlocks(UINT32 media, EFI_LBA lba, UINTN size, void* buffer) {
  const size_t at = TRY(Offset(media, lba, size));
  std::memcpy(buffer, bytes_.data() + at, size);
  return {};
}

Result<> BlockDeviceDouble::WriteBlocks(UINT32 media, EFI_LBA lba, UINTN size, void* buffer) {
  const size_t at = TRY(Offset(media, lba, size));
  std::memcpy(bytes_.data() + at, buffer, size);
  return {};
}

QueuedPointer::QueuedPointer(UINT64 resolution_x, UINT64 resolution_y)
    : protocol_(this, {.Reset = Thunk<&QueuedPointer::Reset>{},
                       .GetState = Thunk<&QueuedPointer::GetState>{},
                       .WaitForInput = nullptr,
                       .Mode = &mode_}) {
  mode_.ResolutionX = resolution_x;
  mode_.ResolutionY = resolution_y;
  mode_.LeftButton = TRUE;
}

Result<> QueuedPointer::GetState(EFI_SIMPLE_POINTER_STATE* state) {
  // The caller's state stays as it was when nothing is queued.
  if (states_.empty()) return Failure(EFI_NOT_READY);
  *state = states_.front();
  states_.pop_front();
  return {};
}
