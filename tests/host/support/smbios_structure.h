// One SMBIOS structure as a producer or QEMU lays it out: the header, the rest of the formatted
// area, then the strings, each ended by a NUL, and the NUL that ends the set (two for none).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline std::vector<uint8_t> SmbiosStructure(uint8_t type, uint16_t handle,
                                            const std::vector<uint8_t>& formatted,
                                            const std::vector<std::string>& strings) {
  std::vector<uint8_t> bytes = {type, static_cast<uint8_t>(4 + formatted.size()),
                                static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8)};
  bytes.insert(bytes.end(), formatted.begin(), formatted.end());
  for (const auto& string : strings) {
    bytes.insert(bytes.end(), string.begin(), string.end());
    bytes.push_back(0);
  }
  if (strings.empty()) bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}
