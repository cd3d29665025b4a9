// Little-endian values read out of bytes from outside: a copy of configuration space, a log in
// memory. The bytes cover a range of offsets; a byte outside it reads as zero, so no offset or
// count taken from a device or a table can reach beyond them.
#pragma once

#include "base/bytes.h"

namespace decode {

class RegisterBytes {
 public:
  // `bytes` holds the registers from offset `first` on.
  RegisterBytes(ByteView bytes, UINT32 first) : bytes_(bytes), first_(first) {}

  UINT64 Read(UINT32 offset, unsigned width_bytes) const {
    UINT64 value = 0;
    for (unsigned i = width_bytes; i-- > 0;) value = (value << 8) | ByteAt(UINT64{offset} + i);
    return value;
  }
  UINT8 Read8(UINT32 offset) const { return static_cast<UINT8>(Read(offset, 1)); }
  UINT16 Read16(UINT32 offset) const { return static_cast<UINT16>(Read(offset, 2)); }
  UINT32 Read32(UINT32 offset) const { return static_cast<UINT32>(Read(offset, 4)); }
  UINT64 Read64(UINT32 offset) const { return Read(offset, 8); }

  // The bytes of [offset, offset + count) that the copy holds, cut at `limit`.
  ByteView Slice(UINT32 offset, UINT64 count, UINT32 limit) const {
    UINT64 end = UINT64{offset} + count;
    if (end > limit) end = limit;
    const UINT64 copy_end = UINT64{first_} + bytes_.size();
    if (end > copy_end) end = copy_end;
    if (offset < first_ || offset >= end) return {};
    return bytes_.subspan(offset - first_, static_cast<size_t>(end - offset));
  }

 private:
  UINT8 ByteAt(UINT64 offset) const {
    if (offset < first_ || offset - first_ >= bytes_.size()) return 0;
    return bytes_[static_cast<size_t>(offset - first_)];
  }

  ByteView bytes_;
  UINT32 first_;
};

// The value of bits [low, low + count) of `value`.
constexpr UINT64 BitsOf(UINT64 value, unsigned low, unsigned count) {
  return count >= 64 ? value >> low : (value >> low) & ((UINT64{1} << count) - 1);
}

}  // namespace decode
