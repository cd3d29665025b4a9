#include "pei/lib/port_io.h"

#include "base/hardware.h"
#include "pei/lib/memory_encryption.h"

namespace pei {
namespace {

// RAM between 16 MB and the top of low memory, and above 4 GB, in 64 KB units.
constexpr uint8_t kCmosLowRamLow = 0x34;
constexpr uint8_t kCmosLowRamHigh = 0x35;
constexpr uint8_t kCmosHighRamLow = 0x5B;
constexpr uint8_t kCmosHighRamMiddle = 0x5C;
constexpr uint8_t kCmosHighRamHigh = 0x5D;
constexpr uint64_t kCmosRamUnit = 64ull * 1024;
constexpr uint64_t kCmosLowRamBase = 16ull * 1024 * 1024;

template <typename T>
T InOne(uint16_t port) {
  if constexpr (sizeof(T) == 1) return hw::In8(port);
  if constexpr (sizeof(T) == 2) return hw::In16(port);
  if constexpr (sizeof(T) == 4) return hw::In32(port);
}

template <typename T>
void OutOne(uint16_t port, T value) {
  if constexpr (sizeof(T) == 1) hw::Out8(port, value);
  if constexpr (sizeof(T) == 2) hw::Out16(port, value);
  if constexpr (sizeof(T) == 4) hw::Out32(port, value);
}

template <typename T>
void PortIn(uint16_t port, size_t count, T* buffer) {
  if (!IsSevWithoutEs()) {
    hw::InString(port, sizeof(T), buffer, count);
    return;
  }
  for (size_t i = 0; i < count; ++i) buffer[i] = InOne<T>(port);
}

template <typename T>
void PortOut(uint16_t port, size_t count, const T* buffer) {
  if (!IsSevWithoutEs()) {
    hw::OutString(port, sizeof(T), buffer, count);
    return;
  }
  for (size_t i = 0; i < count; ++i) OutOne<T>(port, buffer[i]);
}

}  // namespace

void PortInBytes(uint16_t port, size_t count, uint8_t* buffer) { PortIn(port, count, buffer); }
void PortInWords(uint16_t port, size_t count, uint16_t* buffer) { PortIn(port, count, buffer); }
void PortInDwords(uint16_t port, size_t count, uint32_t* buffer) { PortIn(port, count, buffer); }
void PortOutBytes(uint16_t port, size_t count, const uint8_t* buffer) {
  PortOut(port, count, buffer);
}
void PortOutWords(uint16_t port, size_t count, const uint16_t* buffer) {
  PortOut(port, count, buffer);
}
void PortOutDwords(uint16_t port, size_t count, const uint32_t* buffer) {
  PortOut(port, count, buffer);
}

uint8_t ReadCmosByte(uint8_t index) {
  hw::Out8(kCmosIndexPort, index);
  return hw::In8(kCmosDataPort);
}

uint64_t LowRamSizeFromCmos() {
  const uint64_t units =
      (uint64_t{ReadCmosByte(kCmosLowRamHigh)} << 8) | ReadCmosByte(kCmosLowRamLow);
  return units * kCmosRamUnit + kCmosLowRamBase;
}

uint64_t HighRamSizeFromCmos() {
  const uint64_t units = (uint64_t{ReadCmosByte(kCmosHighRamHigh)} << 16) |
                         (uint64_t{ReadCmosByte(kCmosHighRamMiddle)} << 8) |
                         ReadCmosByte(kCmosHighRamLow);
  return units * kCmosRamUnit;
}

}  // namespace pei
