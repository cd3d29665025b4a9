// A modern virtio block device on PCI, as QEMU presents one: the vendor capabilities, the
// common configuration registers, one request queue processed when notified, and a disk in host
// memory. Ring addresses are host pointers, as firmware addresses are physical ones.
#pragma once

#include <cstring>
#include <vector>

#include "platform/virtio/transport.h"

class VirtioBlockSim final : public virtio::PciFunction {
 public:
  explicit VirtioBlockSim(size_t sectors,
                          uint64_t features = (uint64_t{1} << 32) | (1 << 6) | (1 << 9))
      : disk(sectors * 512, 0), offered_(features) {
    config_[0] = 0x1AF4 | (0x1042u << 16);
    config_[1] = 1u << 20;  // capability list
    config_[0x34 / 4] = 0x40;
    AddCapability(0x40, 0x50, 1, 0x0000, 0x38, 0);
    AddCapability(0x50, 0x64, 2, 0x1000, 0x1000, 4);
    AddCapability(0x64, 0x00, 4, 0x2000, 0x100, 0);
  }

  uint32_t ConfigRead32(uint16_t offset) override { return config_[offset / 4]; }
  // Presents the function under other IDs: a transitional device (0x1001) names its type in the
  // subsystem ID.
  void SetIds(uint16_t device_id, uint16_t subsystem_id) {
    config_[0] = 0x1AF4 | uint32_t{device_id} << 16;
    config_[0x2C / 4] = 0x1AF4 | uint32_t{subsystem_id} << 16;
  }

  uint64_t BarRead(uint8_t bar, uint64_t offset, int width) override {
    if (bar != 4) return ~uint64_t{0};
    if (offset >= 0x2000) {
      const uint64_t capacity = disk.size() / 512;
      uint8_t device_config[0x100] = {};
      std::memcpy(device_config, &capacity, 8);
      const uint32_t block_size = 512;
      std::memcpy(device_config + 20, &block_size, 4);
      uint64_t value = 0;
      std::memcpy(&value, device_config + (offset - 0x2000), width);
      return value;
    }
    switch (offset) {
      case 0x04:
        return static_cast<uint32_t>(offered_ >> (32 * feature_select_));
      case 0x12:
        return 1;
      case 0x14:
        return status;
      case 0x18:
        return queue_size_;
      case 0x1C:
        return queue_enabled_;
      case 0x1E:
        return 0;
      default:
        return 0;
    }
  }

  void BarWrite(uint8_t bar, uint64_t offset, int, uint64_t value) override {
    if (bar != 4) return;
    if (offset >= 0x1000 && offset < 0x2000) {
      ++notifies;
      if (!hang) Process();
      return;
    }
    const uint32_t low = static_cast<uint32_t>(value);
    switch (offset) {
      case 0x00:
        feature_select_ = low & 1;
        break;
      case 0x08:
        driver_select_ = low & 1;
        break;
      case 0x0C:
        driver_features |= uint64_t{low} << (32 * driver_select_);
        break;
      case 0x14:
        status = static_cast<uint8_t>(value);
        if (status == 0) {
          queue_enabled_ = 0;
          driver_features = 0;
          last_available_ = 0;
          used_index_ = 0;
          ++resets;
        }
        break;
      case 0x18:
        queue_size_ = static_cast<uint16_t>(value);
        break;
      case 0x1C:
        queue_enabled_ = static_cast<uint16_t>(value);
        break;
      case 0x20:
        descriptors_ = (descriptors_ & ~0xFFFFFFFFull) | low;
        break;
      case 0x24:
        descriptors_ = (descriptors_ & 0xFFFFFFFFull) | (uint64_t{low} << 32);
        break;
      case 0x28:
        available_ = (available_ & ~0xFFFFFFFFull) | low;
        break;
      case 0x2C:
        available_ = (available_ & 0xFFFFFFFFull) | (uint64_t{low} << 32);
        break;
      case 0x30:
        used_ = (used_ & ~0xFFFFFFFFull) | low;
        break;
      case 0x34:
        used_ = (used_ & 0xFFFFFFFFull) | (uint64_t{low} << 32);
        break;
      default:
        break;
    }
  }

  // As a device does while it works through the ring: asks the driver not to notify it.
  void SetBusy(bool busy) { At<uint16_t>(used_)[0] = busy ? 1 : 0; }

  std::vector<uint8_t> disk;
  uint8_t status = 0;
  int notifies = 0;
  uint64_t driver_features = 0;
  bool hang = false;
  int resets = 0;
  int requests = 0;

 private:
  struct [[gnu::packed]] Descriptor {
    uint64_t address;
    uint32_t length;
    uint16_t flags, next;
  };

  void AddCapability(uint8_t at, uint8_t next, uint8_t type, uint32_t offset, uint32_t length,
                     uint32_t multiplier) {
    config_[at / 4] = 0x09 | (uint32_t{next} << 8) | (20u << 16) | (uint32_t{type} << 24);
    config_[at / 4 + 1] = 4;
    config_[at / 4 + 2] = offset;
    config_[at / 4 + 3] = length;
    config_[at / 4 + 4] = multiplier;
  }

  template <typename T>
  static T* At(uint64_t address) {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(address));
  }

  void Process() {
    if (!queue_enabled_) return;
    auto* available = At<uint16_t>(available_);
    while (last_available_ != available[1]) {
      uint16_t head = available[2 + last_available_ % queue_size_];
      ++last_available_;
      Descriptor* table = At<Descriptor>(descriptors_);
      std::vector<Descriptor> chain;
      for (uint16_t at = head;; at = table[at].next) {
        chain.push_back(table[at]);
        if ((table[at].flags & 1) == 0) break;
      }
      ++requests;
      const uint32_t type = *At<uint32_t>(chain.front().address);
      const uint64_t sector = *At<uint64_t>(chain.front().address + 8);
      uint8_t result = 0;
      uint32_t written = 0;
      for (size_t i = 1; i + 1 < chain.size(); ++i) {
        const uint64_t offset = sector * 512;
        if (offset + chain[i].length > disk.size()) {
          result = 1;
          break;
        }
        if (type == 0) {
          std::memcpy(At<uint8_t>(chain[i].address), disk.data() + offset, chain[i].length);
          written += chain[i].length;
        } else if (type == 1) {
          std::memcpy(disk.data() + offset, At<uint8_t>(chain[i].address), chain[i].length);
        }
      }
      *At<uint8_t>(chain.back().address) = result;
      auto* used = At<uint16_t>(used_);
      const uint32_t element[2] = {head, written + 1};
      std::memcpy(used + 2 + (used_index_ % queue_size_) * 4, element, sizeof(element));
      used[1] = ++used_index_;
    }
  }

  uint32_t config_[64] = {};
  uint64_t offered_;
  uint32_t feature_select_ = 0, driver_select_ = 0;
  uint16_t queue_size_ = 128, queue_enabled_ = 0;
  uint64_t descriptors_ = 0, available_ = 0, used_ = 0;
  uint16_t last_available_ = 0, used_index_ = 0;
};
