// A simulated PCI bus shaped like QEMU's q35 machine: devices on the root bus, a PCI Express
// port with a device and a further bridge behind it, and a multi-function device. BARs answer
// sizing as real ones do.
#pragma once

#include <cstring>
#include <vector>

#include "platform/pci/enumerator.h"

namespace pci_sim {

using pci::Address;

struct SimBar {
  uint32_t flags;  // the read-only low bits (I/O, type, prefetchable)
  uint64_t size;
};

struct SimFunction {
  uint8_t bridge_parent = 0xFF;  // index of the bridge it sits behind, 0xFF for the root bus
  uint8_t device = 0, function = 0;
  bool is_bridge = false;
  bool multi_function = false;
  std::vector<SimBar> bars;  // BAR0 upward; a 64-bit BAR takes the next slot too
  uint32_t config[64] = {};
};

class SimBus final : public pci::ConfigSpace {
 public:
  size_t Add(SimFunction function, uint16_t vendor, uint16_t device, uint32_t class_code) {
    function.config[0] = vendor | (uint32_t{device} << 16);
    function.config[2] = class_code << 8;
    function.config[3] = uint32_t{static_cast<uint8_t>((function.is_bridge ? 1 : 0) |
                                                       (function.multi_function ? 0x80 : 0))}
                         << 16;
    functions.push_back(function);
    return functions.size() - 1;
  }

  SimFunction* Find(Address address) {
    for (auto& f : functions) {
      if (f.device != address.device || f.function != address.function) continue;
      const uint8_t bus = f.bridge_parent == 0xFF
                              ? 0
                              : static_cast<uint8_t>(functions[f.bridge_parent].config[6] >> 8);
      if (bus == address.bus && (f.bridge_parent == 0xFF || bus != 0)) return &f;
    }
    return nullptr;
  }

  uint32_t Read32(Address address, uint16_t offset) override {
    SimFunction* f = Find(address);
    if (f == nullptr) return 0xFFFFFFFF;
    return f->config[offset / 4];
  }

  void Write32(Address address, uint16_t offset, uint32_t value) override {
    SimFunction* f = Find(address);
    if (f == nullptr) return;
    const int slots = f->is_bridge ? 2 : 6;
    const int slot = (offset - pci::kBar0) / 4;
    if (offset >= pci::kBar0 && slot < slots) {
      // Find the BAR this slot belongs to, and whether it is its upper half.
      int at = 0;
      for (const SimBar& bar : f->bars) {
        const bool wide = (bar.flags & 0x6) == 0x4;
        if (at == slot || (wide && at + 1 == slot)) {
          const uint64_t mask = ~(bar.size - 1);
          if (at == slot) {
            f->config[offset / 4] = (value & static_cast<uint32_t>(mask) & ~0xFu) | bar.flags;
          } else {
            f->config[offset / 4] = value & static_cast<uint32_t>(mask >> 32);
          }
          return;
        }
        at += wide ? 2 : 1;
      }
      f->config[offset / 4] = 0;  // unimplemented BAR
      return;
    }
    if (offset == pci::kExpansionRom || offset == pci::kBridgeExpansionRom) {
      f->config[offset / 4] = 0;  // no ROM
      return;
    }
    if (offset == 0 || offset == 8) return;  // read-only identity
    if (offset == 0x0C) return;
    f->config[offset / 4] = value;
  }

  std::vector<SimFunction> functions;
};

SimFunction Device(uint8_t device, std::vector<SimBar> bars, uint8_t parent = 0xFF) {
  SimFunction f;
  f.device = device;
  f.bars = std::move(bars);
  f.bridge_parent = parent;
  for (size_t i = 0, slot = 0; i < f.bars.size(); ++i) {
    f.config[4 + slot] = f.bars[i].flags;
    slot += (f.bars[i].flags & 0x6) == 0x4 ? 2 : 1;
  }
  return f;
}

constexpr uint32_t kIo = 0x1;
constexpr uint32_t kMem32 = 0x0;
constexpr uint32_t kPrefetch64 = 0xC;
constexpr uint32_t kPrefetch32 = 0x8;

const pci::HostBridgeWindows kWindows = {
    {0x6000, 0xA000}, {0x80000000, 0x70000000}, {0x800000000ull, 0x800000000ull}};

struct Machine {
  SimBus bus;
  size_t port, inner_bridge;
  Machine() {
    bus.Add(Device(0, {}), 0x8086, 0x29C0, 0x060000);
    bus.Add(Device(1, {{kPrefetch32, 16 << 20}, {kMem32, 4096}}), 0x1234, 0x1111, 0x030000);
    bus.Add(Device(2, {{kIo, 0x40}, {kMem32, 4096}, {kPrefetch64, 16384}}), 0x1AF4, 0x1042,
            0x010000);
    SimFunction root_port = Device(3, {});
    root_port.is_bridge = true;
    port = bus.Add(root_port, 0x1B36, 0x000C, 0x060400);
    bus.Add(Device(0, {{kPrefetch64, 16384}, {kMem32, 8192}}, static_cast<uint8_t>(port)), 0x1AF4,
            0x1042, 0x010000);
    SimFunction inner = Device(1, {}, static_cast<uint8_t>(port));
    inner.is_bridge = true;
    inner_bridge = bus.Add(inner, 0x1B36, 0x0001, 0x060400);
    bus.Add(Device(0, {{kIo, 0x100}}, static_cast<uint8_t>(inner_bridge)), 0x8086, 0x100E,
            0x020000);
    SimFunction first = Device(4, {{kMem32, 4096}});
    first.multi_function = true;
    bus.Add(first, 0x8086, 0x2922, 0x010601);
    SimFunction second = Device(4, {{kIo, 0x20}});
    second.function = 1;
    bus.Add(second, 0x8086, 0x2930, 0x0C0500);
  }
};

}  // namespace pci_sim
