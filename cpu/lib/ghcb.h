// The guest-hypervisor communication block of SEV-ES guests, in the layout of the published
// GHCB specification: save-area fields the hypervisor may read or write, each with a bit in the
// valid bitmap, the exit fields of a VMGEXIT and the shared buffer in the second half.
#pragma once

#include <cstdint>
#include <cstring>

namespace cpu {

inline constexpr uint32_t kGhcbMsr = 0xC0010130;
inline constexpr uint64_t kGhcbSize = 0x1000;

enum class GhcbField : uint16_t {
  kCpl = 0x0CB,
  kRax = 0x1F8,
  kRcx = 0x308,
  kRdx = 0x310,
  kRbx = 0x318,
  kExitCode = 0x390,
  kExitInfo1 = 0x398,
  kExitInfo2 = 0x3A0,
  kScratch = 0x3A8,
  kXcr0 = 0x3E8,
};

inline constexpr uint16_t kGhcbValidBitmap = 0x3F0;
inline constexpr uint16_t kGhcbSharedBuffer = 0x800;
inline constexpr uint16_t kGhcbSharedBufferSize = 2032;
// What the guest clears before each exit: everything up to the shared buffer.
inline constexpr uint16_t kGhcbClearedSize = 0x800;

// A view of one GHCB page; `page` is where this address space sees it, `address` its physical
// address for the hypervisor.
class Ghcb {
 public:
  Ghcb(uint8_t* page, uint64_t address) : page_(page), address_(address) {}

  void Clear() { std::memset(page_, 0, kGhcbClearedSize); }

  void Set(GhcbField field, uint64_t value) {
    const auto offset = static_cast<uint16_t>(field);
    std::memcpy(page_ + offset, &value, field == GhcbField::kCpl ? 1 : 8);
    page_[kGhcbValidBitmap + offset / 64] |= static_cast<uint8_t>(1u << ((offset / 8) % 8));
  }
  bool IsValid(GhcbField field) const {
    const auto offset = static_cast<uint16_t>(field);
    return (page_[kGhcbValidBitmap + offset / 64] & (1u << ((offset / 8) % 8))) != 0;
  }
  uint64_t Get(GhcbField field) const {
    uint64_t value = 0;
    std::memcpy(&value, page_ + static_cast<uint16_t>(field), 8);
    return value;
  }

  uint8_t* SharedBuffer() { return page_ + kGhcbSharedBuffer; }
  uint64_t SharedBufferAddress() const { return address_ + kGhcbSharedBuffer; }
  // The page after the GHCB keeps what the guest wrote to DR7.
  uint8_t* Dr7Record() { return page_ + kGhcbSize; }

 private:
  uint8_t* page_;
  uint64_t address_;
};

}  // namespace cpu
