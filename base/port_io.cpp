// Port and register access by width, each access one call into the hardware seam.
#include "base/port_io.h"

#include "base/hardware.h"

namespace {

uint64_t AddressOf(const volatile void* address) { return reinterpret_cast<uintptr_t>(address); }

template <typename T>
T ReadFenced(T (*read)(uint64_t), const volatile void* address) {
  CompilerBarrier();
  const T value = read(AddressOf(address));
  CompilerBarrier();
  return value;
}

template <typename T>
T WriteFenced(void (*write)(uint64_t, T), volatile void* address, T value) {
  CompilerBarrier();
  write(AddressOf(address), value);
  CompilerBarrier();
  return value;
}

}  // namespace

UINT8 ReadPort8(UINT16 port) { return hw::In8(port); }
UINT16 ReadPort16(UINT16 port) { return hw::In16(port); }
UINT32 ReadPort32(UINT16 port) { return hw::In32(port); }
UINT64 ReadPort64(UINT16 /*port*/) { return 0; }

UINT8 WritePort8(UINT16 port, UINT8 value) {
  hw::Out8(port, value);
  return value;
}
UINT16 WritePort16(UINT16 port, UINT16 value) {
  hw::Out16(port, value);
  return value;
}
UINT32 WritePort32(UINT16 port, UINT32 value) {
  hw::Out32(port, value);
  return value;
}

UINT8 ReadMmio8(const volatile void* address) { return ReadFenced(hw::Read8, address); }
UINT16 ReadMmio16(const volatile void* address) { return ReadFenced(hw::Read16, address); }
UINT32 ReadMmio32(const volatile void* address) { return ReadFenced(hw::Read32, address); }
// On IA32 the seam makes this two 32-bit loads, low half first.
UINT64 ReadMmio64(const volatile void* address) { return ReadFenced(hw::Read64, address); }

UINT8 WriteMmio8(volatile void* address, UINT8 value) {
  return WriteFenced(hw::Write8, address, value);
}
UINT16 WriteMmio16(volatile void* address, UINT16 value) {
  return WriteFenced(hw::Write16, address, value);
}
UINT32 WriteMmio32(volatile void* address, UINT32 value) {
  return WriteFenced(hw::Write32, address, value);
}
UINT64 WriteMmio64(volatile void* address, UINT64 value) {
  return WriteFenced(hw::Write64, address, value);
}

uint64_t ReadMemoryOfSize(uint64_t address, size_t size) {
  switch (size) {
    case 1:
      return hw::Read8(address);
    case 2:
      return hw::Read16(address);
    case 4:
      return hw::Read32(address);
    default:
      return hw::Read64(address);
  }
}

void WriteMemoryOfSize(uint64_t address, size_t size, uint64_t value) {
  switch (size) {
    case 1:
      return hw::Write8(address, static_cast<uint8_t>(value));
    case 2:
      return hw::Write16(address, static_cast<uint16_t>(value));
    case 4:
      return hw::Write32(address, static_cast<uint32_t>(value));
    default:
      return hw::Write64(address, value);
  }
}

uint64_t ReadPortOfSize(uint16_t port, size_t size) {
  switch (size) {
    case 1:
      return hw::In8(port);
    case 2:
      return hw::In16(port);
    default:
      return hw::In32(port);
  }
}

void WritePortOfSize(uint16_t port, size_t size, uint64_t value) {
  switch (size) {
    case 1:
      return hw::Out8(port, static_cast<uint8_t>(value));
    case 2:
      return hw::Out16(port, static_cast<uint16_t>(value));
    default:
      return hw::Out32(port, static_cast<uint32_t>(value));
  }
}
