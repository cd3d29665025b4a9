// The CRC-32 of the UEFI CalculateCrc32 service (IEEE 802.3, reflected, all ones in and out).
#pragma once

#include <array>

#include "base/bytes.h"

namespace nv {

namespace crc32_detail {
constexpr std::array<UINT32, 256> MakeTable() {
  std::array<UINT32, 256> table = {};
  for (UINT32 index = 0; index < 256; ++index) {
    UINT32 value = index;
    for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ ((value & 1) ? 0xEDB88320u : 0u);
    table[index] = value;
  }
  return table;
}
inline constexpr std::array<UINT32, 256> kTable = MakeTable();
}  // namespace crc32_detail

inline UINT32 Crc32(ByteView bytes) {
  UINT32 crc = 0xFFFFFFFF;
  for (uint8_t byte : bytes) crc = (crc >> 8) ^ crc32_detail::kTable[(crc ^ byte) & 0xFF];
  return ~crc;
}

}  // namespace nv
