// Configuration space as the host bridges offer it: the port mechanism (0xCF8/0xCFC, 256 bytes
// a function) on i440FX, and the memory-mapped window (4 KB a function) on Q35.
#pragma once

#include "platform/pci/enumerator.h"

namespace pci {

class PortConfigSpace final : public ConfigSpace {
 public:
  uint32_t Read32(Address address, uint16_t offset) override;
  void Write32(Address address, uint16_t offset, uint32_t value) override;
};

class EcamConfigSpace final : public ConfigSpace {
 public:
  explicit EcamConfigSpace(uint64_t base) : base_(base) {}
  uint32_t Read32(Address address, uint16_t offset) override;
  void Write32(Address address, uint16_t offset, uint32_t value) override;

 private:
  uint64_t AddressOf(Address address, uint16_t offset) const;
  uint64_t base_;
};

// The bytes of configuration space a function has under each mechanism.
inline constexpr uint16_t kPortConfigSize = 256;
inline constexpr uint16_t kEcamConfigSize = 4096;

}  // namespace pci
