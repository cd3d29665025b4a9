// The virtio 1.x transport over PCI: the vendor capabilities that locate the common, notify,
// interrupt-status and device-specific register blocks, and the device-status handshake. Devices
// are driven through the modern interface only: modern devices (IDs from 0x1040), which QEMU
// puts behind PCI Express ports, and transitional ones (0x1000-0x103F, what `-drive if=virtio`
// gives), which offer the modern capabilities beside their legacy registers.
#pragma once

#include "base/result.h"

namespace virtio {

// What the transport needs of one PCI function.
class PciFunction {
 public:
  virtual uint32_t ConfigRead32(uint16_t offset) = 0;
  virtual uint64_t BarRead(uint8_t bar, uint64_t offset, int width) = 0;
  virtual void BarWrite(uint8_t bar, uint64_t offset, int width, uint64_t value) = 0;

 protected:
  ~PciFunction() = default;
};

inline constexpr uint16_t kVendorId = 0x1AF4;
inline constexpr uint16_t kModernDeviceIdBase = 0x1040;
inline constexpr uint16_t kDeviceNetwork = 1;
inline constexpr uint16_t kDeviceBlock = 2;

// The virtio device type of a PCI function from its vendor and device IDs and its subsystem ID
// (a transitional device names its type there), or 0 when it is no virtio device.
constexpr uint16_t DeviceTypeOf(uint16_t vendor_id, uint16_t device_id, uint16_t subsystem_id) {
  constexpr uint16_t kTransitionalFirst = 0x1000;
  if (vendor_id != kVendorId || device_id < kTransitionalFirst) return 0;
  if (device_id >= kModernDeviceIdBase) return device_id - kModernDeviceIdBase;
  return subsystem_id;
}

inline constexpr uint8_t kStatusAcknowledge = 1;
inline constexpr uint8_t kStatusDriver = 2;
inline constexpr uint8_t kStatusDriverOk = 4;
inline constexpr uint8_t kStatusFeaturesOk = 8;
inline constexpr uint8_t kStatusFailed = 128;

inline constexpr uint64_t kFeatureVersion1 = uint64_t{1} << 32;

class Transport {
 public:
  // Finds the register blocks; EFI_UNSUPPORTED when the function is no virtio device or lacks
  // the modern interface.
  static Result<Transport> Attach(PciFunction& function);
  // The device type (kDeviceBlock, ...), as DeviceTypeOf reads it.
  static uint16_t DeviceType(PciFunction& function);

  // Resets the device and negotiates: the device must offer VERSION_1 and accept `wanted`
  // (only the bits it offers are kept). Returns the features in use.
  Result<uint64_t> Start(uint64_t wanted);
  // Sets up queue `index` with at most `max_size` entries at the given bus addresses; returns
  // the size the device uses. EFI_NOT_FOUND when the device has no such queue.
  Result<uint16_t> QueueSize(uint16_t index, uint16_t max_size);
  Result<> EnableQueue(uint16_t index, uint16_t size, uint64_t descriptors, uint64_t available,
                       uint64_t used);
  void SetDriverOk();
  void Notify(uint16_t queue);
  // Stops the device from touching memory: it forgets its queues.
  void Reset();

  uint64_t DeviceConfig(uint32_t offset, int width);

 private:
  struct Region {
    uint8_t bar = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
  };

  Transport(PciFunction& function) : function_(&function) {}
  uint64_t Common(uint32_t offset, int width);
  void SetCommon(uint32_t offset, int width, uint64_t value);

  PciFunction* function_;
  Region common_, notify_, device_;
  uint32_t notify_multiplier_ = 0;
  uint16_t notify_offsets_[8] = {};
};

}  // namespace virtio
