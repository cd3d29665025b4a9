#include "platform/dxe_core/crc32.h"

#include <array>

namespace dxe {
namespace {

constexpr UINT32 kReflectedPolynomial = 0xEDB88320;

constexpr std::array<UINT32, 256> kTable = [] {
  std::array<UINT32, 256> table{};
  for (UINT32 value = 0; value < 256; ++value) {
    UINT32 crc = value;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ ((crc & 1) != 0 ? kReflectedPolynomial : 0);
    table[value] = crc;
  }
  return table;
}();

}  // namespace

UINT32 Crc32(ByteView bytes) {
  UINT32 crc = 0xFFFFFFFF;
  for (uint8_t byte : bytes) crc = kTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace dxe
