// SecureRamGate against a simulated PCI Express host bridge: what the start-up programs, the
// descriptors it reports, and open, close and lock as the register bits show them.
#include "pei/secure_ram_gate/secure_ram_gate.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/host/machine_init/fake_pei.h"
#include "tests/host/sim/cmos.h"
#include "tests/host/sim/pci_host_bridge.h"

namespace {

using secure_ram_gate::SmramGate;

constexpr uint64_t kMb = 0x100000;
constexpr uint32_t kHost = 0;

class SecureRamGateTest : public ::testing::Test {
 protected:
  SecureRamGateTest() : phase_(*machine_, 0x1000000, 0x100000) {
    // 256 MB of RAM, as QEMU reports it: the RAM above 16 MB in 64 KB units.
    cmos_.bytes[0x34] = 0x00;
    cmos_.bytes[0x35] = 0x0F;
    bridge_.Function(kHost).config[0x9E] = 0x38;
  }

  uint8_t Register(uint8_t offset) { return bridge_.Function(kHost).config[offset]; }
  uint32_t Register32(uint8_t offset) { return bridge_.Read(kHost, offset, 4); }

  SmramGate Started(uint16_t tseg_mb, bool default_smbase_ram = false) {
    SmramGate gate = secure_ram_gate::MakeGate(tseg_mb, default_smbase_ram);
    EXPECT_TRUE(secure_ram_gate::StartGate(gate, phase_).has_value());
    return gate;
  }

  EFI_STATUS Call(SmramGate& gate, auto service, UINTN region) {
    return (gate.ppi.*service)(nullptr, &gate.ppi, region);
  }

  sim::ScopedMachine machine_;
  sim::Cmos cmos_{*machine_};
  sim::PciHostBridge bridge_{*machine_, sim::PciHostBridge::Chipset::kExpress};
  fake::Phase phase_;
};

TEST_F(SecureRamGateTest, StartProgramsTsegClosedAndUnlockedBelowTheLowTop) {
  bridge_.Function(kHost).config[0x9D] = 0x10;
  SmramGate gate = Started(8);
  EXPECT_EQ(bridge_.Read(kHost, 0x52, 2), 2u);
  EXPECT_EQ(bridge_.Read(kHost, 0xB0, 2), 256u << 4);
  EXPECT_EQ(Register32(0xA4), 256 * kMb);
  EXPECT_EQ(Register32(0xA8), 256 * kMb);
  EXPECT_EQ(Register32(0xAC), 248 * kMb);
  EXPECT_EQ(Register(0x9E), 0x38 | 4 | 1);
  EXPECT_EQ(Register(0x9D), 0x08);
  EXPECT_FALSE(gate.ppi.OpenState);
  EXPECT_FALSE(gate.ppi.LockState);

  // The HOB holds the first 4 KB of TSEG, allocated.
  bool found = false;
  for (const HobView& hob : phase_.Hobs()) {
    if (hob.type != EFI_HOB_TYPE_GUID_EXTENSION ||
        std::memcmp(hob.bytes.data() + 8, &secure_ram_gate::S3_SMRAM_HOB_GUID, 16) != 0) {
      continue;
    }
    ASSERT_EQ(hob.bytes.size(), 24 + sizeof(EFI_SMRAM_DESCRIPTOR));
    EFI_SMRAM_DESCRIPTOR descriptor;
    std::memcpy(&descriptor, hob.bytes.data() + 24, sizeof(descriptor));
    EXPECT_EQ(descriptor.PhysicalStart, 248 * kMb);
    EXPECT_EQ(descriptor.CpuStart, 248 * kMb);
    EXPECT_EQ(descriptor.PhysicalSize, 0x1000u);
    EXPECT_EQ(descriptor.RegionState, EFI_MMRAM_CLOSED | EFI_CACHEABLE | EFI_ALLOCATED);
    found = true;
  }
  EXPECT_TRUE(found);
}

TEST_F(SecureRamGateTest, SizeCodesAndTheDescriptorsFollowTheTsegSize) {
  struct Case {
    uint16_t megabytes;
    uint8_t code;
  } cases[] = {{1, 0}, {2, 2}, {8, 4}, {16, 6}, {4, 6}};
  for (const Case& c : cases) {
    SmramGate gate = Started(c.megabytes);
    EXPECT_EQ(Register(0x9E) & 0x06, c.code) << c.megabytes;
    EFI_SMRAM_DESCRIPTOR map[2] = {};
    UINTN size = sizeof(map);
    ASSERT_EQ(gate.ppi.GetCapabilities(nullptr, &gate.ppi, &size, map), EFI_SUCCESS);
    EXPECT_EQ(size, 64u);
    const uint64_t base = (256 - c.megabytes) * kMb;
    EXPECT_EQ(map[0].PhysicalStart, base);
    EXPECT_EQ(map[0].PhysicalSize + map[1].PhysicalSize, c.megabytes * kMb) << c.megabytes;
    EXPECT_EQ(map[1].PhysicalStart, base + 0x1000);
    EXPECT_EQ(map[1].CpuStart, base + 0x1000);
    EXPECT_EQ(map[1].RegionState, EFI_MMRAM_CLOSED | EFI_CACHEABLE);
  }
}

TEST_F(SecureRamGateTest, GetCapabilitiesAsksForRoomForBothDescriptors) {
  SmramGate gate = Started(16);
  EFI_SMRAM_DESCRIPTOR map[2] = {};
  UINTN size = 63;
  EXPECT_EQ(gate.ppi.GetCapabilities(nullptr, &gate.ppi, &size, map), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 64u);
  EXPECT_EQ(map[0].PhysicalSize, 0u);
}

TEST_F(SecureRamGateTest, OpenCloseAndLockActOnTheOneWindow) {
  SmramGate gate = Started(16, /*default_smbase_ram=*/true);
  using Ppi = EFI_PEI_MM_ACCESS_PPI;
  EXPECT_EQ(Call(gate, &Ppi::Open, 2), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Call(gate, &Ppi::Close, 2), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Call(gate, &Ppi::Lock, 2), EFI_INVALID_PARAMETER);

  ASSERT_EQ(Call(gate, &Ppi::Open, 1), EFI_SUCCESS);
  EXPECT_TRUE(gate.ppi.OpenState);
  EXPECT_EQ(Register(0x9E) & 1, 0);
  // Locking an open window is refused and leaves it open.
  EXPECT_EQ(Call(gate, &Ppi::Lock, 0), EFI_DEVICE_ERROR);
  EXPECT_TRUE(gate.ppi.OpenState);
  EXPECT_EQ(Register(0x9D) & 0x10, 0);

  ASSERT_EQ(Call(gate, &Ppi::Close, 0), EFI_SUCCESS);
  EXPECT_FALSE(gate.ppi.OpenState);
  ASSERT_EQ(Call(gate, &Ppi::Lock, 1), EFI_SUCCESS);
  EXPECT_TRUE(gate.ppi.LockState);
  EXPECT_EQ(Register(0x9D) & 0x10, 0x10);
  EXPECT_EQ(Register(0x9C), 2);

  EFI_SMRAM_DESCRIPTOR map[2] = {};
  UINTN size = sizeof(map);
  ASSERT_EQ(gate.ppi.GetCapabilities(nullptr, &gate.ppi, &size, map), EFI_SUCCESS);
  EXPECT_EQ(map[0].RegionState,
            EFI_MMRAM_CLOSED | EFI_MMRAM_LOCKED | EFI_CACHEABLE | EFI_ALLOCATED);
  EXPECT_EQ(map[1].RegionState, EFI_MMRAM_CLOSED | EFI_MMRAM_LOCKED | EFI_CACHEABLE);
}

TEST_F(SecureRamGateTest, RegisterWritesThatDoNotTakeEffectAreDeviceErrors) {
  SmramGate gate = Started(16);
  // The enable bit stuck at 1: SMRAM cannot be opened.
  bridge_.Function(kHost).forced_ones[0x9E] = 0x01;
  EXPECT_EQ(gate.ppi.Open(nullptr, &gate.ppi, 0), EFI_DEVICE_ERROR);
  EXPECT_FALSE(gate.ppi.OpenState);
}

TEST(SecureRamGateMachine, AnotherHostBridgeOrNoSmramIsRefused) {
  for (const bool express : {false, true}) {
    sim::ScopedMachine machine;
    sim::Cmos cmos(*machine);
    fake::Phase phase(*machine, 0x1000000, 0x100000);
    sim::PciHostBridge bridge(*machine, express ? sim::PciHostBridge::Chipset::kExpress
                                                : sim::PciHostBridge::Chipset::kConventional);
    // The PCI Express bridge without the read-only SMRAM capability bits.
    bridge.Function(kHost).config[0x9E] = 0x30;
    SmramGate gate = secure_ram_gate::MakeGate(16, false);
    EXPECT_EQ(secure_ram_gate::StartGate(gate, phase).error(), EFI_UNSUPPORTED) << express;
    EXPECT_EQ(bridge.Read(kHost, 0xAC, 4), 0u) << express;
    EXPECT_EQ(bridge.Read(kHost, 0x9E, 1), 0x30u) << express;
  }
}

}  // namespace
