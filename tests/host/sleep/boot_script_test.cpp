// The boot script replays each kind of write in its width, in order, and refuses what it cannot
// read rather than guess.
#include "pei/lib/boot_script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "pei/lib/pci_config.h"
#include "pei/lib/s3_records.h"
#include "tests/host/sim/machine.h"

namespace {

using pei::BootScriptEntry;
using pei::BootScriptKind;

// Keeps port writes in the order they arrive, with their widths, and answers reads with 0.
struct PortLog : sim::PortDevice {
  uint32_t ReadPort(uint16_t, int) override { return 0; }
  void WritePort(uint16_t port, int width, uint32_t value) override {
    writes.emplace_back(port, width, value);
  }
  std::vector<std::tuple<uint16_t, int, uint32_t>> writes;
};

struct BootScriptTest : testing::Test {
  BootScriptTest() {
    machine->AddRam(0, 0x10000);
    machine->MapPorts(0x80, 1, ports);
    // The configuration ports share one log with port 0x80, so the order between the two kinds of
    // write stays visible.
    machine->MapPorts(0xCF8, 8, ports);
  }
  // Hands the entries over as the raw bytes of a contiguous array; an empty list becomes a view of
  // size zero.
  Result<> Run(std::vector<BootScriptEntry> entries) {
    return pei::RunBootScript(ByteView(reinterpret_cast<const uint8_t*>(entries.data()),
                                       entries.size() * sizeof(BootScriptEntry)));
  }
  sim::ScopedMachine machine;
  PortLog ports;
};

constexpr BootScriptEntry kEnd = {BootScriptKind::kEnd, 0, {}, 0, 0};

TEST_F(BootScriptTest, EachKindWritesInItsWidthAndTheEndStopsTheScript) {
  const uint32_t command = pei::PciAddress(0, 1, 3, 0x80);
  ASSERT_TRUE(Run({
      {BootScriptKind::kIoWrite, 1, {}, 0x80, 0x1234},
      {BootScriptKind::kMemoryWrite, 2, {}, 0x100, 0xABCD1234},
      {BootScriptKind::kMemoryWrite, 4, {}, 0x200, 0x11223344},
      {BootScriptKind::kPciConfigWrite, 1, {}, command, 0x01},
      kEnd,
      {BootScriptKind::kIoWrite, 1, {}, 0x80, 0x99},
  }));
  ASSERT_FALSE(ports.writes.empty());
  // The entry holds 0x1234 but has width 1, so only the low byte 0x34 may go out.
  EXPECT_EQ(ports.writes.front(), std::make_tuple(uint16_t{0x80}, 1, uint32_t{0x34}));
  // Reading four bytes back shows that the two-byte write left the upper half at zero.
  EXPECT_EQ(machine->ReadAddress(0x100, 4), 0x1234u);
  EXPECT_EQ(machine->ReadAddress(0x200, 4), 0x11223344u);
  // The PCI write goes out as an address on 0xCF8 and one byte at the register's lane.
  const auto data = std::make_tuple(uint16_t{0xCFC}, 1, uint32_t{0x01});
  EXPECT_NE(std::find(ports.writes.begin(), ports.writes.end(), data), ports.writes.end());
  // 0x99 belongs to the entry after kEnd, so seeing it would mean the script ran past its end.
  for (const auto& [port, width, value] : ports.writes) EXPECT_NE(value, 0x99u);
}

TEST_F(BootScriptTest, AnUnknownEntryOrAMissingEndIsDamage) {
  // An I/O write has no 8-byte form, so the width alone makes this entry invalid.
  EXPECT_EQ(Run({{BootScriptKind::kIoWrite, 8, {}, 0x80, 0}, kEnd}).error(), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(Run({{static_cast<BootScriptKind>(9), 1, {}, 0x80, 0}, kEnd}).error(),
            EFI_VOLUME_CORRUPTED);
  // The entry itself is valid; running out of bytes without an end marker is what makes the script
  // fail.
  EXPECT_EQ(Run({{BootScriptKind::kIoWrite, 1, {}, 0x80, 7}}).error(), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(Run({}).error(), EFI_VOLUME_CORRUPTED);
  // An end marker alone is the smallest script that succeeds.
  EXPECT_TRUE(Run({kEnd}));
}

}  // namespace
