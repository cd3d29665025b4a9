// The early phase's small hardware routines against simulated chipsets, APICs and CMOS.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "pei/lib/local_apic.h"
#include "pei/lib/page_allocation.h"
#include "pei/lib/pci_config.h"
#include "pei/lib/pei_services_pointer.h"
#include "pei/lib/pm_timer.h"
#include "pei/lib/port_io.h"
#include "pei/lib/processor_control.h"
#include "tests/host/sim/cmos.h"
#include "tests/host/sim/local_apic.h"
#include "tests/host/sim/pci_host_bridge.h"
#include "tests/host/sim/pm_timer.h"
#include "uefi/system_table.h"

namespace {

using sim::PciHostBridge;

TEST(PciConfig, EachAccessRestoresTheAddressPortAndTheInterruptFlag) {
  sim::ScopedMachine machine;
  PciHostBridge bridge(*machine, PciHostBridge::Chipset::kExpress);
  machine->interrupts_enabled = true;
  hw::Out32(PciHostBridge::kAddressPort, 0x80001234);
  EXPECT_EQ(pei::CfgPortRead16(pei::PciAddress(0, 0, 0, 2)), 0x29C0);
  EXPECT_EQ(pei::CfgPortRead8(pei::PciAddress(0, 0, 0, 3)), 0x29);
  EXPECT_EQ(pei::CfgPortWrite32(pei::PciAddress(0, 31, 0, 0x60), 0x11223344), 0x11223344u);
  EXPECT_EQ(pei::CfgPortOr8(pei::PciAddress(0, 31, 0, 0x61), 0x80), 0xB3);
  EXPECT_EQ(pei::CfgPortAndOr32(pei::PciAddress(0, 31, 0, 0x60), 0xFFFF0000, 0x55), 0x11220055u);
  EXPECT_EQ(bridge.Read(PciHostBridge::kLpc, 0x60, 4), 0x11220055u);
  EXPECT_EQ(bridge.AddressRegister(), 0x80001234u);
  EXPECT_TRUE(machine->interrupts_enabled);
}

TEST(PmTimer, BothChipsetsGetTheirBaseAndDecodeEnabled) {
  struct Case {
    PciHostBridge::Chipset chipset;
    uint32_t function;
    uint8_t enable_register, enable_bit;
    uint16_t timer_port;
  };
  const Case cases[] = {
      {PciHostBridge::Chipset::kConventional, PciHostBridge::kPowerManagement, 0x80, 0x01, 0xB008},
      {PciHostBridge::Chipset::kExpress, PciHostBridge::kLpc, 0x44, 0x80, 0x608},
  };
  for (const auto& c : cases) {
    sim::ScopedMachine machine;
    PciHostBridge bridge(*machine, c.chipset);
    bridge.Write(c.function, 0x40, 4, 0x12340000);  // bits the base mask keeps
    EXPECT_EQ(pei::SetUpPmTimerBase(), c.timer_port);
    EXPECT_EQ(bridge.Read(c.function, 0x40, 4), 0x12340001u | (c.timer_port - 8));
    EXPECT_NE(bridge.Read(c.function, c.enable_register, 1) & c.enable_bit, 0u);

    sim::PmTimer timer(*machine, static_cast<uint16_t>(c.timer_port - 8), 7);
    timer.counter = 0x00FFFFFE;
    EXPECT_EQ(hw::In32(c.timer_port), 0x00FFFFFEu);
    EXPECT_EQ(hw::In32(c.timer_port) & pei::kPmTimerMask, 0x5u);
  }
}

TEST(PmTimer, AnEnabledBaseIsKeptAndAnUnknownBridgeIsLeftAlone) {
  {
    sim::ScopedMachine machine;
    PciHostBridge bridge(*machine, PciHostBridge::Chipset::kExpress);
    bridge.Write(PciHostBridge::kLpc, 0x40, 4, 0x0700);
    bridge.Write(PciHostBridge::kLpc, 0x44, 1, 0x80);
    EXPECT_EQ(pei::SetUpPmTimerBase(), 0x708);
  }
  sim::ScopedMachine machine;
  PciHostBridge bridge(*machine, uint16_t{0x1234});
  const auto before = bridge.Function(0).config;
  EXPECT_EQ(pei::SetUpPmTimerBase().error(), EFI_UNSUPPORTED);
  EXPECT_EQ(bridge.Function(0).config, before);
}

// The PCI Express configuration window, with one register of the LPC bridge in it.
class ExpressWindow final : public sim::MmioDevice {
 public:
  uint64_t ReadMmio(uint64_t offset, int) override {
    return offset == pei::PciAddress(0, 31, 0, 0x40) ? pm_base : 0xFFFFFFFF;
  }
  void WriteMmio(uint64_t, int, uint64_t) override { ++writes; }
  uint32_t pm_base = 0;
  int writes = 0;
};

// What SMM reads when it needs the timer: the base as the early phase left it, through the
// window on the PCI Express chipset and through the ports on the other, changing nothing.
TEST(PmTimer, ThePortIsReadAsTheChipsetDecodesIt) {
  {
    sim::ScopedMachine machine;
    ExpressWindow window;
    window.pm_base = 0x0601;
    machine->MapMmio(0xB0000000, 0x10000000, window);
    EXPECT_EQ(pei::PmTimerPortOf(0x29C0), 0x608);
    EXPECT_EQ(window.writes, 0);
  }
  {
    sim::ScopedMachine machine;
    PciHostBridge bridge(*machine, PciHostBridge::Chipset::kConventional);
    bridge.Write(PciHostBridge::kPowerManagement, 0x40, 4, 0xB001);
    const auto before = bridge.Function(PciHostBridge::kPowerManagement).config;
    EXPECT_EQ(pei::PmTimerPortOf(0x1237), 0xB008);
    EXPECT_EQ(bridge.Function(PciHostBridge::kPowerManagement).config, before);
  }
  sim::ScopedMachine machine;
  EXPECT_EQ(pei::PmTimerPortOf(0x1234).error(), EFI_UNSUPPORTED);
}

hw::CpuidResult ModernProcessor(uint32_t leaf, uint32_t) {
  if (leaf == 1) return {0x000806F0, 0, 0, 0};  // family 6
  return {0, 0, 0, 0};
}

TEST(LocalApic, IdInBothModes) {
  {
    sim::ScopedMachine machine;
    machine->cpuid = ModernProcessor;
    sim::LocalApic apic(*machine, 3);
    EXPECT_EQ(pei::ReadApicMode(), pei::ApicMode::kXApic);
    EXPECT_EQ(pei::ReadLocalApicBase(), 0xFEE00000u);
    EXPECT_EQ(pei::ReadApicId(), 3u);
  }
  {
    sim::ScopedMachine machine;
    machine->cpuid = ModernProcessor;
    sim::LocalApic apic(*machine, 300, /*x2apic=*/true);
    EXPECT_EQ(pei::ReadApicMode(), pei::ApicMode::kX2Apic);
    EXPECT_EQ(pei::ReadApicId(), 300u);
  }
  {
    // xAPIC mode shows eight bits of an id that CPUID knows to be larger.
    sim::ScopedMachine machine;
    machine->cpuid = [](uint32_t leaf, uint32_t) -> hw::CpuidResult {
      if (leaf == 0) return {0xB, 0, 0, 0};
      if (leaf == 0xB) return {1, 1, 0x100, 0x123};
      return ModernProcessor(leaf, 0);
    };
    sim::LocalApic apic(*machine, 0x23);
    EXPECT_EQ(pei::ReadApicId(), 0x123u);
  }
  {
    // A family 5 processor has no base MSR; the APIC is at its fixed address.
    sim::ScopedMachine machine;
    machine->cpuid = [](uint32_t leaf, uint32_t) -> hw::CpuidResult {
      return leaf == 1 ? hw::CpuidResult{0x0500, 0, 0, 0} : hw::CpuidResult{};
    };
    sim::LocalApic apic(*machine, 1);
    apic.base_msr = 0xFEC00000 | sim::LocalApic::kX2ApicEnable;
    EXPECT_FALSE(pei::HasApicBaseMsr());
    EXPECT_EQ(pei::ReadLocalApicBase(), 0xFEE00000u);
    EXPECT_EQ(pei::ReadApicId(), 1u);
  }
}

TEST(LocalApic, IpiReachesItsDestinationAndRestoresIcrHigh) {
  {
    sim::ScopedMachine machine;
    machine->cpuid = ModernProcessor;
    sim::LocalApic apic(*machine, 0);
    apic.icr_high = 0x05000000;
    pei::DeliverIpi(7, 0x000C4500);
    ASSERT_EQ(apic.sent.size(), 1u);
    EXPECT_EQ(apic.sent[0].destination, 7u);
    EXPECT_EQ(apic.sent[0].command, 0x000C4500u);
    EXPECT_EQ(apic.icr_high, 0x05000000u);
  }
  sim::ScopedMachine machine;
  machine->cpuid = ModernProcessor;
  sim::LocalApic apic(*machine, 0, /*x2apic=*/true);
  pei::DeliverIpi(300, 0x4600);
  ASSERT_EQ(apic.sent.size(), 1u);
  EXPECT_EQ(apic.sent[0].destination, 300u);
  EXPECT_EQ(apic.sent[0].command, 0x4600u);
}

class CountingPort final : public sim::PortDevice {
 public:
  uint32_t ReadPort(uint16_t, int width) override { return 0x10 * width + reads++; }
  void WritePort(uint16_t, int, uint32_t value) override { written.push_back(value); }
  uint32_t reads = 0;
  std::vector<uint32_t> written;
};

TEST(PortIo, SevWithoutEsMovesEachElementByItsOwnInstruction) {
  for (const bool sev_without_es : {false, true}) {
    sim::ScopedMachine machine;
    if (sev_without_es) {
      machine->cpuid = [](uint32_t leaf, uint32_t) -> hw::CpuidResult {
        if (leaf == 1) return {0, 0, 1u << 31, 0};
        if (leaf == 0x80000000) return {0x8000001F, 0, 0, 0};
        if (leaf == 0x8000001F) return {0x2, 47, 0, 0};
        return {};
      };
      machine->msrs[0xC0010131] = 0x1;
    }
    CountingPort device;
    machine->MapPorts(0x80, 1, device);
    uint8_t bytes[3];
    pei::PortInBytes(0x80, 3, bytes);
    EXPECT_EQ(bytes[2], 0x12);
    const uint16_t words[2] = {0xAAAA, 0xBBBB};
    pei::PortOutWords(0x80, 2, words);
    EXPECT_EQ(device.written, (std::vector<uint32_t>{0xAAAA, 0xBBBB}));
    EXPECT_EQ(machine->string_transfers, sev_without_es ? 0u : 2u);
  }
}

TEST(Cmos, ReadsTheIndexedByte) {
  sim::ScopedMachine machine;
  sim::Cmos cmos(*machine);
  cmos.bytes[0x5B] = 0x42;
  EXPECT_EQ(pei::ReadCmosByte(0x5B), 0x42);
}

TEST(PeiServicesPointer, LivesInTheWordBelowTheIdt) {
  sim::ScopedMachine machine;
  machine->AddRam(0x810000, 0x1000);
  machine->idtr = {0xFF, 0x810100};
  pei::StorePeiServicesTable(0x12345678);
  EXPECT_EQ(pei::LoadPeiServicesTable(), 0x12345678u);
  uintptr_t stored;
  std::memcpy(&stored, machine->RamPointer(0x810100 - sizeof(uintptr_t)), sizeof(stored));
  EXPECT_EQ(stored, 0x12345678u);
}

TEST(ProcessorControl, FlushCacheRangeCoversEveryLineOrFallsBackToWbinvd) {
  sim::ScopedMachine machine;
  machine->cpuid = [](uint32_t leaf, uint32_t) -> hw::CpuidResult {
    return leaf == 1 ? hw::CpuidResult{0, 8 << 8, 0, 1u << 19} : hw::CpuidResult{};
  };
  pei::FlushCacheRange(0x1030, 0x51);  // 64-byte lines: 0x1000, 0x1040 and 0x1080 hold it
  EXPECT_EQ(machine->flushed_lines, (std::vector<uint64_t>{0x1000, 0x1040, 0x1080}));
  machine->cpuid = nullptr;
  machine->flushed_lines.clear();
  pei::FlushCacheRange(0x1000, 0x1000);
  EXPECT_TRUE(machine->flushed_lines.empty());
}

class FakePages final : public pei::PageServices {
 public:
  uint64_t AllocatePages(pei::PageType, uint64_t count) override {
    const uint64_t base = next_;
    next_ += count * EFI_PAGE_SIZE;
    allocated_ += count;
    return base;
  }
  void FreePages(uint64_t base, uint64_t count) override { freed.emplace(base, count); }
  uint64_t allocated_ = 0;
  std::map<uint64_t, uint64_t> freed;

 private:
  uint64_t next_ = 0x7F3000;
};

TEST(PageAllocation, AlignedPagesGiveBackWhatTheyDoNotUse) {
  FakePages pages;
  const uint64_t base = pei::GrabAlignedPages(pages, 1, 0x200000);
  EXPECT_EQ(base, 0x800000u);
  EXPECT_EQ(pages.allocated_, 513u);
  uint64_t freed = 0;
  for (const auto& [at, count] : pages.freed) {
    EXPECT_TRUE(at + count * EFI_PAGE_SIZE <= base || at >= base + EFI_PAGE_SIZE);
    freed += count;
  }
  EXPECT_EQ(freed, 512u);
  EXPECT_EQ(pei::GrabAlignedPages(pages, 0, 0x200000), 0u);
}

TEST(PageAllocation, FirmwareVolumeAlignment) {
  struct Case {
    uint64_t base;
    uint32_t attributes;
    bool aligned;
  };
  const Case cases[] = {
      {0x1000, 16u << 16, false},              // asks for 64 KB
      {0x10000, 16u << 16, true},              //
      {0x1004, 0, false},                      // at least 8 bytes
      {0x1008, 0, true},                       //
      {0x1004, (16u << 16) | 1u << 31, true},  // weak alignment accepts any base
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pei::IsFvAligned(c.base, c.attributes), c.aligned) << std::hex << c.base;
  }
}

}  // namespace
