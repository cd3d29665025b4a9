/*
 * Finds a virtio device's register blocks through PCI configuration space and drives them through
 * BAR accesses. Attach records where the common, notify and device blocks lie, and the other
 * methods add their own offsets to those. The calls have an order: Start resets and negotiates,
 * QueueSize and EnableQueue set up a queue, SetDriverOk lets the device run, and only then may
 * Notify be used. EnableQueue also saves the offset Notify needs. After a Reset the sequence
 * begins again with Start.
 */
#include "platform/virtio/transport.h"

namespace virtio {
namespace {

constexpr uint16_t kPciCapabilitiesPointer = 0x34;
constexpr uint16_t kPciStatus = 0x04;     // upper half of the dword at 4
constexpr uint16_t kPciSubsystem = 0x2C;  // subsystem ID in the upper half
constexpr uint32_t kStatusCapabilityList = uint32_t{1} << 20;
constexpr uint8_t kVendorSpecificCapability = 0x09;
// Configuration space from 0x40 to 0xFF holds at most 192 / 4 = 48 dword-aligned entries, so a
// longer walk means the list loops.
constexpr int kMaxCapabilities = 48;

// The virtio PCI capability: cap_vndr, cap_next, cap_len, cfg_type, bar, id, padding, offset,
// length, and for the notify block a 32-bit multiplier.
constexpr uint8_t kCommonConfig = 1;
constexpr uint8_t kNotifyConfig = 2;
constexpr uint8_t kDeviceConfig = 4;
constexpr int kMaxBar = 5;

// Offsets in the common configuration block.
constexpr uint32_t kDeviceFeatureSelect = 0x00;
constexpr uint32_t kDeviceFeature = 0x04;
constexpr uint32_t kDriverFeatureSelect = 0x08;
constexpr uint32_t kDriverFeature = 0x0C;
constexpr uint32_t kNumberOfQueues = 0x12;
constexpr uint32_t kDeviceStatus = 0x14;
constexpr uint32_t kQueueSelect = 0x16;
constexpr uint32_t kQueueSize = 0x18;
constexpr uint32_t kQueueEnable = 0x1C;
constexpr uint32_t kQueueNotifyOffset = 0x1E;
constexpr uint32_t kQueueDescriptors = 0x20;
constexpr uint32_t kQueueDriver = 0x28;
constexpr uint32_t kQueueDevice = 0x30;
constexpr uint32_t kCommonConfigSize = 0x38;

constexpr int kResetPolls = 1000000;

}  // namespace

uint16_t Transport::DeviceType(PciFunction& function) {
  const uint32_t id = function.ConfigRead32(0);
  return DeviceTypeOf(static_cast<uint16_t>(id), static_cast<uint16_t>(id >> 16),
                      static_cast<uint16_t>(function.ConfigRead32(kPciSubsystem) >> 16));
}

Result<Transport> Transport::Attach(PciFunction& function) {
  if (DeviceType(function) == 0) return Failure(EFI_UNSUPPORTED);
  if ((function.ConfigRead32(kPciStatus) & kStatusCapabilityList) == 0)
    return Failure(EFI_UNSUPPORTED);
  Transport transport(function);
  bool have_common = false, have_notify = false, have_device = false;
  uint8_t at = function.ConfigRead32(kPciCapabilitiesPointer) & 0xFC;
  for (int count = 0; at >= 0x40 && count < kMaxCapabilities; ++count) {
    // The dword holds ID, next pointer, length and type from the low byte up: 0x01105009 is a
    // vendor capability of type 1 with the next entry at 0x50.
    const uint32_t header = function.ConfigRead32(at);
    const uint8_t type = static_cast<uint8_t>(header >> 24);
    if ((header & 0xFF) == kVendorSpecificCapability) {
      Region region;
      region.bar = static_cast<uint8_t>(function.ConfigRead32(at + 4) & 0xFF);
      region.offset = function.ConfigRead32(at + 8);
      region.length = function.ConfigRead32(at + 12);
      if (region.bar <= kMaxBar) {
        // The first usable block of each type wins. Checking the length here is what lets Common
        // and SetCommon go without a range check.
        if (type == kCommonConfig && !have_common && region.length >= kCommonConfigSize) {
          transport.common_ = region;
          have_common = true;
        } else if (type == kNotifyConfig && !have_notify) {
          transport.notify_ = region;
          transport.notify_multiplier_ = function.ConfigRead32(at + 16);
          have_notify = true;
        } else if (type == kDeviceConfig && !have_device) {
          transport.device_ = region;
          have_device = true;
        }
      }
    }
    at = static_cast<uint8_t>((header >> 8) & 0xFC);
  }
  // The device block may be missing: device_ then keeps length 0 and DeviceConfig answers 0.
  if (!have_common || !have_notify) return Failure(EFI_UNSUPPORTED);
  return transport;
}

uint64_t Transport::Common(uint32_t offset, int width) {
  return function_->BarRead(common_.bar, common_.offset + offset, width);
}

void Transport::SetCommon(uint32_t offset, int width, uint64_t value) {
  function_->BarWrite(common_.bar, common_.offset + offset, width, value);
}

void Transport::Reset() {
  SetCommon(kDeviceStatus, 1, 0);
  // The reset is complete when the status reads back as zero.
  for (int poll = 0; poll < kResetPolls && Common(kDeviceStatus, 1) != 0; ++poll) {
  }
}

Result<uint64_t> Transport::Start(uint64_t wanted) {
  Reset();
  SetCommon(kDeviceStatus, 1, kStatusAcknowledge);
  SetCommon(kDeviceStatus, 1, kStatusAcknowledge | kStatusDriver);
  // Features are read 32 bits at a time; VERSION_1, bit 32, is in the second half.
  SetCommon(kDeviceFeatureSelect, 4, 0);
  uint64_t offered = Common(kDeviceFeature, 4);
  SetCommon(kDeviceFeatureSelect, 4, 1);
  offered |= Common(kDeviceFeature, 4) << 32;
  if ((offered & kFeatureVersion1) == 0) {
    SetCommon(kDeviceStatus, 1, kStatusFailed);
    return Failure(EFI_UNSUPPORTED);
  }
  // If bits 5, 6 and 9 are wanted and the device offers 6, 9 and 32, the result is 0x100000240,
  // written below as 0x240 and then 1.
  const uint64_t features = (wanted | kFeatureVersion1) & offered;
  SetCommon(kDriverFeatureSelect, 4, 0);
  SetCommon(kDriverFeature, 4, static_cast<uint32_t>(features));
  SetCommon(kDriverFeatureSelect, 4, 1);
  SetCommon(kDriverFeature, 4, static_cast<uint32_t>(features >> 32));
  const uint8_t status = kStatusAcknowledge | kStatusDriver | kStatusFeaturesOk;
  SetCommon(kDeviceStatus, 1, status);
  // The device drops FEATURES_OK when it refuses the set, so the bit has to be read back.
  if ((Common(kDeviceStatus, 1) & kStatusFeaturesOk) == 0) {
    SetCommon(kDeviceStatus, 1, kStatusFailed);
    return Failure(EFI_UNSUPPORTED);
  }
  return features;
}

Result<uint16_t> Transport::QueueSize(uint16_t index, uint16_t max_size) {
  if (index >= Common(kNumberOfQueues, 2)) return Failure(EFI_NOT_FOUND);
  SetCommon(kQueueSelect, 2, index);
  const uint16_t offered = static_cast<uint16_t>(Common(kQueueSize, 2));
  if (offered == 0) return Failure(EFI_NOT_FOUND);
  // Queue sizes are powers of two; take the largest one both sides can have.
  uint16_t size = 1;
  while (size * 2 <= offered && size * 2 <= max_size) size *= 2;
  return size;
}

Result<> Transport::EnableQueue(uint16_t index, uint16_t size, uint64_t descriptors,
                                uint64_t available, uint64_t used) {
  // The queue registers show whichever queue was selected last, so the selection must precede
  // every access below.
  SetCommon(kQueueSelect, 2, index);
  SetCommon(kQueueSize, 2, size);
  SetCommon(kQueueDescriptors, 4, static_cast<uint32_t>(descriptors));
  SetCommon(kQueueDescriptors + 4, 4, static_cast<uint32_t>(descriptors >> 32));
  SetCommon(kQueueDriver, 4, static_cast<uint32_t>(available));
  SetCommon(kQueueDriver + 4, 4, static_cast<uint32_t>(available >> 32));
  SetCommon(kQueueDevice, 4, static_cast<uint32_t>(used));
  SetCommon(kQueueDevice + 4, 4, static_cast<uint32_t>(used >> 32));
  if (index < sizeof(notify_offsets_) / sizeof(notify_offsets_[0])) {
    notify_offsets_[index] = static_cast<uint16_t>(Common(kQueueNotifyOffset, 2));
  } else {
    return Failure(EFI_UNSUPPORTED);
  }
  // Enabling comes last, since the device may use the size and addresses from then on.
  SetCommon(kQueueEnable, 2, 1);
  return {};
}

void Transport::SetDriverOk() {
  SetCommon(kDeviceStatus, 1,
            kStatusAcknowledge | kStatusDriver | kStatusFeaturesOk | kStatusDriverOk);
}

void Transport::Notify(uint16_t queue) {
  // With the block at 0x3000, a saved offset of 1 and a multiplier of 4, the write goes to 0x3004.
  // The queue must have been through EnableQueue, which also keeps the index below 8.
  const uint64_t offset = notify_.offset + uint64_t{notify_offsets_[queue]} * notify_multiplier_;
  function_->BarWrite(notify_.bar, offset, 2, queue);
}

uint64_t Transport::DeviceConfig(uint32_t offset, int width) {
  // Subtracting avoids overflow in offset + width: with a length of 24, four bytes at 20 are read
  // and four at 24 give 0.
  if (offset > device_.length || static_cast<uint32_t>(width) > device_.length - offset) return 0;
  return function_->BarRead(device_.bar, device_.offset + offset, width);
}

}  // namespace virtio
