// PCI enumeration: finds every function behind the root bus, numbers the buses behind bridges
// and PCI Express ports, sizes the BARs and places them in the host bridge's windows, programs
// the bridges' windows to match, and turns decoding on. It works over a configuration-space
// interface, so it runs the same over the port mechanism, over ECAM and in host tests.
#pragma once

#include "base/vector.h"
#include "uefi/pci.h"

namespace pci {

struct Address {
  uint8_t bus;
  uint8_t device;
  uint8_t function;

  friend bool operator==(const Address&, const Address&) = default;
};

class ConfigSpace {
 public:
  virtual uint32_t Read32(Address address, uint16_t offset) = 0;
  virtual void Write32(Address address, uint16_t offset, uint32_t value) = 0;

  uint16_t Read16(Address address, uint16_t offset) {
    return static_cast<uint16_t>(Read32(address, offset & ~3) >> ((offset & 2) * 8));
  }
  uint8_t Read8(Address address, uint16_t offset) {
    return static_cast<uint8_t>(Read32(address, offset & ~3) >> ((offset & 3) * 8));
  }
  void Write16(Address address, uint16_t offset, uint16_t value);
  void Write8(Address address, uint16_t offset, uint8_t value);

 protected:
  ~ConfigSpace() = default;
};

struct Window {
  uint64_t base;
  uint64_t size;  // 0 when the host bridge has no such window
};

struct HostBridgeWindows {
  Window io;
  Window memory32;
  Window memory64;
};

enum class BarKind : uint8_t { kIo, kMemory32, kMemory64 };

struct Bar {
  uint8_t index;  // 0-5, or 6 for the expansion ROM
  BarKind kind;
  bool prefetchable;
  uint64_t size;
  uint64_t address;  // where it was placed; 0 when it could not be
};

struct Function {
  Address address;
  uint16_t vendor_id;
  uint16_t device_id;
  uint32_t class_code;  // base class, sub-class and programming interface in bits 23-0
  bool is_bridge;
  uint8_t secondary_bus;  // bridges only
  uint8_t subordinate_bus;
  Address parent;  // the bridge in front of it; the root's functions name themselves
  bool behind_bridge;
  Vector<Bar> bars;
};

// Enumerates and programs everything below bus 0. Functions are listed in the order found
// (depth first, bridges before what lies behind them), which is the handle order users see.
Result<Vector<Function>> Enumerate(ConfigSpace& config, const HostBridgeWindows& windows);

}  // namespace pci
