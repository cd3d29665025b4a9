// The memory map that QEMU publishes as the fw_cfg file "etc/e820": packed 20-byte entries.
#pragma once

#include "base/bytes.h"

namespace pei {

inline constexpr uint32_t kE820Ram = 1;
inline constexpr uint32_t kE820Reserved = 2;

struct [[gnu::packed]] E820Entry {
  uint64_t base;
  uint64_t length;
  uint32_t type;
};
static_assert(sizeof(E820Entry) == 20);

// A view of the entries of an "etc/e820" item.
class E820Table {
 public:
  // EFI_PROTOCOL_ERROR when the size is not a whole number of entries.
  static Result<E820Table> Parse(ByteView bytes);

  size_t size() const { return bytes_.size() / sizeof(E820Entry); }
  E820Entry operator[](size_t index) const {
    return LoadFrom<E820Entry>(bytes_, index * sizeof(E820Entry));
  }

 private:
  explicit E820Table(ByteView bytes) : bytes_(bytes) {}
  ByteView bytes_;
};

}  // namespace pei
