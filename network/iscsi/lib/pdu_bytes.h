// The iSCSI basic header segment (RFC 3720 section 10.2): 48 bytes, fields big-endian.
#pragma once

#include "base/bytes.h"

namespace iscsi {

inline constexpr size_t kBasicHeaderSize = 48;
inline constexpr uint8_t kOpcodeMask = 0x3F;
inline constexpr uint8_t kImmediateBit = 0x40;

enum Opcode : uint8_t {
  kNopOut = 0x00,
  kScsiCommand = 0x01,
  kLoginRequest = 0x03,
  kDataOut = 0x05,
  kNopIn = 0x20,
  kScsiResponse = 0x21,
  kTaskResponse = 0x22,
  kLoginResponse = 0x23,
  kTextResponse = 0x24,
  kDataIn = 0x25,
  kLogoutResponse = 0x26,
  kReadyToTransfer = 0x31,
  kAsyncMessage = 0x32,
  kVendorFirst = 0x3C,
  kVendorLast = 0x3E,
  kReject = 0x3F,
};

// Offsets within the basic header common to every PDU.
inline constexpr size_t kOpcodeOffset = 0;
inline constexpr size_t kFlagsOffset = 1;
inline constexpr size_t kAhsLengthOffset = 4;
inline constexpr size_t kDataSegmentLengthOffset = 5;
inline constexpr size_t kLunOffset = 8;
inline constexpr size_t kTaskTagOffset = 16;

// The callers have checked that [offset, offset + size) lies within the view.
inline uint32_t LoadBe(ByteView bytes, size_t offset, size_t size) {
  uint32_t value = 0;
  for (size_t index = 0; index < size; ++index) value = value << 8 | bytes[offset + index];
  return value;
}
inline uint16_t LoadBe16(ByteView bytes, size_t offset) {
  return static_cast<uint16_t>(LoadBe(bytes, offset, 2));
}
inline uint32_t LoadBe24(ByteView bytes, size_t offset) { return LoadBe(bytes, offset, 3); }
inline uint32_t LoadBe32(ByteView bytes, size_t offset) { return LoadBe(bytes, offset, 4); }

inline void StoreBe(MutableByteView bytes, size_t offset, size_t size, uint32_t value) {
  for (size_t index = size; index-- > 0; value >>= 8) bytes[offset + index] = value & 0xFF;
}
inline void StoreBe16(MutableByteView bytes, size_t offset, uint16_t value) {
  StoreBe(bytes, offset, 2, value);
}
inline void StoreBe24(MutableByteView bytes, size_t offset, uint32_t value) {
  StoreBe(bytes, offset, 3, value);
}
inline void StoreBe32(MutableByteView bytes, size_t offset, uint32_t value) {
  StoreBe(bytes, offset, 4, value);
}

}  // namespace iscsi
