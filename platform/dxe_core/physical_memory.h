// How the DXE core reaches the memory it hands out. On the machine the firmware runs
// identity-mapped, so an address is its own pointer; host tests back a few ranges with their own
// memory and translate both ways.
#pragma once

#include <optional>

#include "uefi/base_types.h"

namespace dxe {

class PhysicalMemory {
 public:
  // A pointer through which the core may use [address, address + size), or null when that range
  // is not memory it can reach.
  virtual void* Pointer(EFI_PHYSICAL_ADDRESS address, UINT64 size) = 0;
  // The address behind a pointer that a caller handed back, or nothing when it points nowhere the
  // core can reach.
  virtual std::optional<EFI_PHYSICAL_ADDRESS> AddressOf(const void* pointer) = 0;

 protected:
  ~PhysicalMemory() = default;
};

// The machine's view: addresses below the processor's reach are their own pointers.
class IdentityMemory final : public PhysicalMemory {
 public:
  void* Pointer(EFI_PHYSICAL_ADDRESS address, UINT64 size) override {
    if (address > UINTPTR_MAX || (size != 0 && size - 1 > UINTPTR_MAX - address)) return nullptr;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(address));
  }
  std::optional<EFI_PHYSICAL_ADDRESS> AddressOf(const void* pointer) override {
    return reinterpret_cast<uintptr_t>(pointer);
  }
};

}  // namespace dxe
