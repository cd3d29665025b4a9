// PCI enumeration over a simulated bus shaped like QEMU's q35 machine: devices on the root bus,
// a PCI Express port with a device and a further bridge behind it.
#include "platform/pci/enumerator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/host/pci/sim_bus.h"

namespace {

using pci::Address;
using pci::BarKind;
using namespace pci_sim;

bool Overlap(uint64_t a, uint64_t a_size, uint64_t b, uint64_t b_size) {
  return a < b + b_size && b < a + a_size;
}

TEST(PciEnumerator, FindsEveryFunctionNumbersTheBusesAndPlacesEveryBar) {
  Machine machine;
  auto functions = pci::Enumerate(machine.bus, kWindows);
  ASSERT_TRUE(functions.has_value());
  ASSERT_EQ(functions->size(), 9u);
  const pci::Function& port = (*functions)[3];
  EXPECT_TRUE(port.is_bridge);
  EXPECT_EQ(port.secondary_bus, 1);
  EXPECT_EQ(port.subordinate_bus, 2);
  EXPECT_EQ((*functions)[4].address, (Address{1, 0, 0}));
  EXPECT_EQ((*functions)[6].address, (Address{2, 0, 0}));
  EXPECT_EQ((*functions)[8].address, (Address{0, 4, 1}));

  std::vector<pci::Bar> placed;
  for (const pci::Function& function : *functions) {
    for (const pci::Bar& bar : function.bars) {
      ASSERT_NE(bar.address, 0u) << "bar " << int(bar.index) << " of device "
                                 << int(function.address.device);
      EXPECT_EQ(bar.address % bar.size, 0u);
      const pci::Window& window = bar.kind == BarKind::kIo ? kWindows.io
                                  : bar.kind == BarKind::kMemory64 && bar.prefetchable
                                      ? kWindows.memory64
                                      : kWindows.memory32;
      EXPECT_GE(bar.address, window.base);
      EXPECT_LE(bar.address + bar.size, window.base + window.size);
      for (const pci::Bar& other : placed) {
        if ((other.kind == BarKind::kIo) == (bar.kind == BarKind::kIo)) {
          EXPECT_FALSE(Overlap(bar.address, bar.size, other.address, other.size));
        }
      }
      placed.push_back(bar);
    }
  }
  // The device behind both bridges decodes I/O inside both bridges' I/O windows.
  const uint32_t io_port = machine.bus.functions[machine.port].config[pci::kIoBaseLimit / 4];
  const uint32_t io_inner =
      machine.bus.functions[machine.inner_bridge].config[pci::kIoBaseLimit / 4];
  const uint64_t device_io = (*functions)[6].bars[0].address;
  auto in_io_window = [](uint32_t reg, uint64_t address) {
    const uint64_t base = (reg & 0xF0) << 8, limit = ((reg >> 8) & 0xF0) << 8 | 0xFFF;
    return address >= base && address <= limit;
  };
  EXPECT_TRUE(in_io_window(io_port, device_io));
  EXPECT_TRUE(in_io_window(io_inner, device_io));
  // Decoding is on where something was placed.
  EXPECT_EQ(machine.bus.functions[2].config[1] & 0x3, 0x3u);
  EXPECT_EQ(machine.bus.functions[machine.port].config[1] & 0x7, 0x7u);
}

TEST(PciEnumerator, WhatDoesNotFitStaysUnplacedAndTheRestStillWorks) {
  Machine machine;
  const pci::HostBridgeWindows small = {{0x6000, 0x1000}, {0x80000000, 0x100000}, {0, 0}};
  auto functions = pci::Enumerate(machine.bus, small);
  ASSERT_TRUE(functions.has_value());
  // The 16 MB BAR cannot fit into 1 MB: it is left at 0 and the device's memory decoding off.
  EXPECT_EQ((*functions)[1].bars[0].address, 0u);
  int placed = 0;
  for (const pci::Function& function : *functions) {
    for (const pci::Bar& bar : function.bars) placed += bar.address != 0;
  }
  EXPECT_GT(placed, 0);
}

}  // namespace
