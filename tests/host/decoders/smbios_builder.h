// Small SMBIOS structures and tables for the decoding tests, and memory that maps them.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "shell/diagnostics/decode/smbios_decode.h"
#include "tests/host/support/smbios_structure.h"

using Bytes = std::vector<uint8_t>;

// A structure: its header, the rest of its formatted area, then its strings.
inline Bytes Structure(uint8_t type, std::initializer_list<uint8_t> body,
                       std::initializer_list<std::string> strings = {}, uint16_t handle = 0x100) {
  return SmbiosStructure(type, handle, body, strings);
}

// A formatted area of `length` bytes after the header, zero but for the values given (those
// beyond it are left out, so one list of values serves several lengths).
inline std::vector<uint8_t> Body(size_t length,
                                 std::initializer_list<std::pair<size_t, uint64_t>> values = {},
                                 size_t width = 1) {
  std::vector<uint8_t> body(length - 4);
  for (auto [offset, value] : values) {
    for (size_t i = 0; i < width && offset + i < length; ++i) {
      body[offset - 4 + i] = static_cast<uint8_t>(value >> (8 * i));
    }
  }
  return body;
}

inline Bytes StructureOf(uint8_t type, const std::vector<uint8_t>& body,
                         std::initializer_list<std::string> strings = {}, uint16_t handle = 0x100) {
  Bytes bytes = Structure(type, {}, strings, handle);
  bytes[1] = static_cast<uint8_t>(4 + body.size());
  bytes.insert(bytes.begin() + 4, body.begin(), body.end());
  return bytes;
}

inline void Put(Bytes& bytes, size_t offset, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Physical memory made of the regions a test places.
class FakeMemory final : public decode::PhysicalMemory {
 public:
  void Place(uint64_t address, Bytes bytes) { regions_[address] = std::move(bytes); }
  ByteView View(uint64_t address, uint64_t size) override {
    for (auto& [base, bytes] : regions_) {
      if (address >= base && address < base + bytes.size()) {
        const uint64_t offset = address - base;
        const uint64_t room = bytes.size() - offset;
        return ByteView(bytes.data() + offset, size < room ? size : room);
      }
    }
    return {};
  }

 private:
  std::map<uint64_t, Bytes> regions_;
};
