// Physical memory for the DXE core's host tests: a few ranges backed by host memory, so that the
// core's own tables and pool blocks have somewhere to live while the addresses stay the
// machine's.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/dxe_core/physical_memory.h"

class FakeMemory final : public dxe::PhysicalMemory {
 public:
  void Back(EFI_PHYSICAL_ADDRESS base, UINT64 size) {
    ranges_.push_back({base, size, std::make_unique<uint8_t[]>(size)});
  }

  void* Pointer(EFI_PHYSICAL_ADDRESS address, UINT64 size) override {
    for (auto& range : ranges_) {
      if (address >= range.base && address - range.base <= range.size &&
          size <= range.size - (address - range.base)) {
        return range.bytes.get() + (address - range.base);
      }
    }
    return nullptr;
  }

  std::optional<EFI_PHYSICAL_ADDRESS> AddressOf(const void* pointer) override {
    auto* byte = static_cast<const uint8_t*>(pointer);
    for (auto& range : ranges_) {
      if (byte >= range.bytes.get() && byte < range.bytes.get() + range.size) {
        return range.base + static_cast<UINT64>(byte - range.bytes.get());
      }
    }
    return std::nullopt;
  }

 private:
  struct Range {
    EFI_PHYSICAL_ADDRESS base;
    UINT64 size;
    std::unique_ptr<uint8_t[]> bytes;
  };
  std::vector<Range> ranges_;
};
