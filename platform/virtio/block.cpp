/*
 * Brings up a virtio disk and turns block reads, writes and flushes into requests on queue 0.
 * Start negotiates features, builds the queue and reads the geometry that Read and Write check
 * their ranges against. Both cut a transfer into pieces and hand each to Transfer, which waits for
 * the answer before the next piece goes out. A request the queue could not complete stops the
 * device for good, and later transfers then fail at once.
 */
#include "platform/virtio/block.h"

namespace virtio {
namespace {

constexpr uint64_t kFeatureReadOnly = uint64_t{1} << 5;
constexpr uint64_t kFeatureBlockSize = uint64_t{1} << 6;
constexpr uint64_t kFeatureFlush = uint64_t{1} << 9;

constexpr uint32_t kConfigCapacity = 0;  // in 512-byte sectors
constexpr uint32_t kConfigBlockSize = 20;

constexpr uint32_t kRequestIn = 0;
constexpr uint32_t kRequestOut = 1;
constexpr uint32_t kRequestFlush = 4;
constexpr uint8_t kStatusOk = 0;
constexpr uint8_t kStatusUnsupported = 2;
constexpr uint32_t kSectorSize = 512;

// Large transfers go in pieces a device will certainly take in one request.
constexpr size_t kMaxTransferBytes = size_t{256} * 1024;
constexpr uint64_t kMaxPolls = 100'000'000;

struct [[gnu::packed]] RequestHeader {
  uint32_t type;
  uint32_t reserved;
  uint64_t sector;
};

}  // namespace

Result<Owned<BlockDevice>> BlockDevice::Start(PciFunction& function) {
  Transport transport = TRY(Transport::Attach(function));
  if (Transport::DeviceType(function) != kDeviceBlock) return Failure(EFI_UNSUPPORTED);
  const uint64_t features =
      TRY(transport.Start(kFeatureReadOnly | kFeatureBlockSize | kFeatureFlush));
  // The queue keeps a pointer to the transport it was created with, so the device must exist first
  // and the queue be built on its own transport_, not on the local one.
  auto device = TRY(Owned<BlockDevice>::Make(transport, Queue()));
  device->queue_ = TRY(Queue::Create(device->transport_, 0));
  device->transport_.SetDriverOk();
  if ((features & kFeatureBlockSize) != 0) {
    const uint32_t size =
        static_cast<uint32_t>(device->transport_.DeviceConfig(kConfigBlockSize, 4));
    // A size of 4096 is taken; 520 or 8192 leaves the default of 512. This keeps block_size_ a
    // multiple of kSectorSize for the divisions below.
    if (size >= kSectorSize && size <= 4096 && (size & (size - 1)) == 0) device->block_size_ = size;
  }
  const uint64_t sectors = device->transport_.DeviceConfig(kConfigCapacity, 4) |
                           (device->transport_.DeviceConfig(kConfigCapacity + 4, 4) << 32);
  const uint64_t blocks = sectors / (device->block_size_ / kSectorSize);
  if (blocks == 0) {
    device->Stop();
    return Failure(EFI_NO_MEDIA);
  }
  device->last_block_ = blocks - 1;
  device->read_only_ = (features & kFeatureReadOnly) != 0;
  device->can_flush_ = (features & kFeatureFlush) != 0;
  return device;
}

BlockDevice::~BlockDevice() { Stop(); }

void BlockDevice::Stop() {
  if (!stopped_) transport_.Reset();
  stopped_ = true;
}

Result<> BlockDevice::Transfer(uint32_t type, uint64_t lba, uint8_t* data, size_t bytes) {
  if (stopped_) return Failure(EFI_DEVICE_ERROR);
  // The device counts in 512-byte sectors whatever the block size: block 10 of 4096 bytes is
  // sector 80.
  RequestHeader header{type, 0, lba * (block_size_ / kSectorSize)};
  // 0xFF matches neither status tested below, so a byte the device left untouched ends as
  // EFI_DEVICE_ERROR.
  volatile uint8_t status = 0xFF;
  Segment chain[3];
  size_t count = 0;
  chain[count++] = {BusAddress(&header), sizeof(header), false};
  if (bytes != 0)
    chain[count++] = {BusAddress(data), static_cast<uint32_t>(bytes), type == kRequestIn};
  chain[count++] = {BusAddress(const_cast<uint8_t*>(&status)), 1, true};
  auto ran = queue_.Run(std::span<const Segment>(chain, count), kMaxPolls);
  if (!ran.has_value()) {
    // A device that did not answer may still write into these buffers: stop it first.
    Stop();
    return Failure(EFI_DEVICE_ERROR);
  }
  if (status == kStatusUnsupported) return Failure(EFI_UNSUPPORTED);
  return status == kStatusOk ? Result<>{} : Failure(EFI_DEVICE_ERROR);
}

Result<> BlockDevice::Read(uint64_t lba, MutableByteView destination) {
  if (destination.size() % block_size_ != 0) return Failure(EFI_BAD_BUFFER_SIZE);
  const uint64_t blocks = destination.size() / block_size_;
  // Subtracting keeps lba + blocks from overflowing. With last_block_ 99 and lba 98, two blocks
  // fit and three are refused.
  if (lba > last_block_ || blocks > last_block_ - lba + 1) return Failure(EFI_INVALID_PARAMETER);
  for (size_t done = 0; done < destination.size();) {
    // 600 KiB goes as 256, 256 and 88 KiB. Every accepted block size divides kMaxTransferBytes, so
    // done / block_size_ is exact.
    const size_t piece = destination.size() - done < kMaxTransferBytes ? destination.size() - done
                                                                       : kMaxTransferBytes;
    TRY(Transfer(kRequestIn, lba + done / block_size_, destination.data() + done, piece));
    done += piece;
  }
  return {};
}

Result<> BlockDevice::Write(uint64_t lba, ByteView source) {
  if (read_only_) return Failure(EFI_WRITE_PROTECTED);
  if (source.size() % block_size_ != 0) return Failure(EFI_BAD_BUFFER_SIZE);
  const uint64_t blocks = source.size() / block_size_;
  if (lba > last_block_ || blocks > last_block_ - lba + 1) return Failure(EFI_INVALID_PARAMETER);
  for (size_t done = 0; done < source.size();) {
    const size_t piece =
        source.size() - done < kMaxTransferBytes ? source.size() - done : kMaxTransferBytes;
    TRY(Transfer(kRequestOut, lba + done / block_size_, const_cast<uint8_t*>(source.data()) + done,
                 piece));
    done += piece;
  }
  return {};
}

Result<> BlockDevice::Flush() {
  // Without the flush feature there is no command to send, and the call counts as a success.
  if (!can_flush_ || read_only_) return {};
  return Transfer(kRequestFlush, 0, nullptr, 0);
}

}  // namespace virtio
