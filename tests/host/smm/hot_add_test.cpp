// The hot-add SMI against a simulated CPU hot-plug register block and simulated new processors:
// which slots the plugged processors get, that each is started and relocated alone, what the
// handler does when the emulator drops the SMI at INIT, and that a failed hand-over gives the
// slot back.
#include "cpu/processor_adder/hot_add.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using hot_add::HOTADD_SMI_CONTEXT;

constexpr UINT32 kTableAddress = 0x7F400000;
constexpr UINT32 kTiles = 0x7F500000;
constexpr UINT32 kPenAddress = 0x9F000;
constexpr uint8_t kPen[] = {0x8C, 0xC8, 0x8E, 0xD8, 0xF4};

struct Ipi {
  uint32_t apic_id;
  uint32_t command;
  bool operator==(const Ipi&) const = default;
};

// One possible processor of the emulator, as the register block and the processor see it.
struct SimulatedCpu {
  UINT32 apic_id;
  uint8_t status = 0;  // of the register block
  // The processor itself.
  bool smi_pending = false;
  bool waiting_at_gate = false;  // in its first SMI, at the default SMBASE
  bool leaving = false;          // about to RSM, still at the default SMBASE
  bool in_pen = false;
  UINT32 smbase = 0x30000;
};

class SimulatedMachine final : public hot_add::HotAddHardware {
 public:
  SimulatedMachine(HOTADD_SMI_CONTEXT& context, std::vector<uint8_t>& pen_page)
      : context_(context), pen_page_(pen_page) {}

  Result<uint8_t> In8(uint16_t port) override {
    if (port == hot_add::kApmControlPort) return apm_command;
    EXPECT_EQ(port, hot_add::kStatusPort);
    return Selected() ? Selected()->status : uint8_t{0};
  }
  Result<uint32_t> In32(uint16_t port) override {
    if (port == hot_add::kCommandData2Port) return command_data2;
    EXPECT_EQ(port, hot_add::kCommandDataPort);
    return command_data_;
  }
  Result<> Out8(uint16_t port, uint8_t value) override {
    EXPECT_EQ(port, hot_add::kCommandPort);
    log.push_back(value == hot_add::kCommandNextWithEvent ? "next" : "id");
    if (value == hot_add::kCommandNextWithEvent) {
      // The next processor with an event at or after the selector; the selector stays when
      // there is none.
      for (UINT32 index = selector_; index < cpus.size(); ++index) {
        if ((cpus[index].status & (hot_add::kStatusInsert | hot_add::kStatusRemove)) != 0) {
          selector_ = index;
          break;
        }
      }
      command_data_ = selector_;
    } else if (value == hot_add::kCommandGetApicId) {
      command_data_ = Selected() ? Selected()->apic_id : 0;
    }
    return {};
  }
  Result<> Out32(uint16_t port, uint32_t value) override {
    EXPECT_EQ(port, hot_add::kSelectorPort);
    log.push_back("select " + std::to_string(value));
    selector_ = value;
    return {};
  }

  void SendIpi(uint32_t apic_id, uint32_t command) override {
    ipis.push_back({apic_id, command});
    SimulatedCpu& cpu = ByApicId(apic_id);
    switch (command & 0xFF00) {
      case cpu::kIpiSmi:
        cpu.smi_pending = true;
        if (cpu.in_pen) EnterSmm(cpu);  // a halted processor takes it at once
        break;
      case cpu::kIpiInit:
        if (init_drops_smi) cpu.smi_pending = false;
        break;
      case cpu::kIpiStartup:
        EXPECT_EQ(command & 0xFF, kPenAddress >> EFI_PAGE_SHIFT);
        if (cpu.in_pen || cpu.waiting_at_gate) break;  // the second start-up is ignored
        if (cpu.smi_pending) {
          EnterSmm(cpu);
        } else {
          Park(cpu);
        }
        break;
      default:
        ADD_FAILURE() << "command " << command;
    }
  }
  void Stall(uint32_t) override {}
  bool IsAmd() override { return amd; }
  // Meanwhile the other processors run one step each.
  void Pause() override {
    for (SimulatedCpu& cpu : cpus) {
      if (cpu.leaving) {
        cpu.leaving = false;
        Park(cpu);
      } else if (cpu.waiting_at_gate) {
        UINT64 expected = cpu.apic_id;
        if (__atomic_compare_exchange_n(&context_.ApicIdGate, &expected, hot_add::kGateClosed,
                                        false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
          cpu.waiting_at_gate = false;
          cpu.smbase = context_.NewSmbase;
          context_.AboutToLeave = 1;
          cpu.leaving = true;
        }
      }
    }
    if (++pauses > 100000) {
      ADD_FAILURE() << "the handler waits for ever";
      throw std::runtime_error("hang");
    }
  }
  EFI_STATUS RegisterCpu(UINT64 apic_id) override {
    registered.push_back(apic_id);
    return register_status;
  }

  SimulatedCpu& ByApicId(UINT32 apic_id) {
    for (SimulatedCpu& cpu : cpus) {
      if (cpu.apic_id == apic_id) return cpu;
    }
    throw std::runtime_error("no such processor");
  }

  std::vector<SimulatedCpu> cpus;
  uint8_t apm_command = hot_add::kHotAddCommand;
  uint32_t command_data2 = 0;
  bool init_drops_smi = false;
  bool amd = false;
  EFI_STATUS register_status = EFI_SUCCESS;
  std::vector<Ipi> ipis;
  std::vector<std::string> log;
  std::vector<UINT64> registered;
  int smm_entries = 0;
  bool overlapped = false;  // two processors in SMM at the default SMBASE at once
  int pauses = 0;

 private:
  SimulatedCpu* Selected() { return selector_ < cpus.size() ? &cpus[selector_] : nullptr; }
  void EnterSmm(SimulatedCpu& cpu) {
    cpu.smi_pending = false;
    if (cpu.smbase != 0x30000) return;  // a relocated processor enters its own SMRAM
    for (const SimulatedCpu& other : cpus) {
      if (other.waiting_at_gate || other.leaving) overlapped = true;
    }
    ++smm_entries;
    cpu.in_pen = false;
    cpu.waiting_at_gate = true;
  }
  // The pen sets its flag every time its halt ends.
  void Park(SimulatedCpu& cpu) {
    cpu.in_pen = true;
    pen_page_[hot_add::kPenFlagOffset] = 1;
  }

  HOTADD_SMI_CONTEXT& context_;
  std::vector<uint8_t>& pen_page_;
  UINT32 selector_ = 0;
  uint32_t command_data_ = 0;
};

constexpr uint8_t kInsert = hot_add::kStatusEnabled | hot_add::kStatusInsert;

struct Fixture {
  // A table of `slots` slots, `present` in the first ones; the emulator's processors are
  // `selectors` (APIC id and register-block status), in selector order.
  Fixture(UINT32 slots, std::vector<UINT32> present,
          const std::vector<std::pair<UINT32, uint8_t>>& selectors)
      : memory(smm::HotplugCpuTable::SizeFor(slots)),
        table(*smm::HotplugCpuTable::Create(memory, kTableAddress, slots, present, kTiles)),
        lists(size_t{2} * (slots - 1)),
        pen_page(EFI_PAGE_SIZE),
        machine(context, pen_page) {
    for (const auto& [apic_id, status] : selectors) {
      machine.cpus.push_back({.apic_id = apic_id, .status = status});
    }
  }
  hot_add::HotAdder Adder() {
    return hot_add::HotAdder(machine, table, {lists.data(), lists.size() / 2},
                             {lists.data() + lists.size() / 2, lists.size() / 2}, context, kPen,
                             pen_page, kPenAddress);
  }

  std::vector<uint8_t> memory;
  smm::HotplugCpuTable table;
  std::vector<UINT32> lists;
  std::vector<uint8_t> pen_page;
  HOTADD_SMI_CONTEXT context = {hot_add::kGateClosed, 0, 0};
  SimulatedMachine machine;
};

std::vector<Ipi> StartOf(UINT32 apic_id, bool amd = false) {
  std::vector<Ipi> ipis = {{apic_id, 0x4200}, {apic_id, 0x4500}, {apic_id, 0x469F}};
  if (!amd) ipis.push_back({apic_id, 0x469F});
  return ipis;
}

TEST(HotAdd, AnotherCommandIsLeftToOtherHandlers) {
  Fixture fixture(4, {0}, {{0, 0}, {1, kInsert}});
  fixture.machine.apm_command = 3;
  EXPECT_EQ(*fixture.Adder().HandleSmi(), EFI_WARN_INTERRUPT_SOURCE_QUIESCED);
  EXPECT_TRUE(fixture.machine.log.empty());
  EXPECT_TRUE(fixture.machine.ipis.empty());
}

TEST(HotAdd, PluggedProcessorsTakeTheNextFreeSlotsInSelectorOrderOneAtATime) {
  for (const bool amd : {false, true}) {
    // Slot 1 is free between two taken ones; APIC id 5, in slot 2, is plugged again and skipped.
    Fixture fixture(5, {0, 9, 5}, {{0, 0}, {5, kInsert}, {7, kInsert}, {3, kInsert}, {11, 0}});
    fixture.table.FreeSlot(1);
    fixture.machine.amd = amd;
    EXPECT_EQ(*fixture.Adder().HandleSmi(), EFI_SUCCESS);

    EXPECT_EQ(fixture.table.ApicId(1), 7u);
    EXPECT_EQ(fixture.table.ApicId(2), 5u);
    EXPECT_EQ(fixture.table.ApicId(3), 3u);
    EXPECT_EQ(fixture.table.ApicId(4), smm::kFreeSlot);
    EXPECT_EQ(fixture.machine.ByApicId(7).smbase, fixture.table.SmBase(1));
    EXPECT_EQ(fixture.machine.ByApicId(3).smbase, fixture.table.SmBase(3));
    EXPECT_EQ(fixture.machine.registered, (std::vector<UINT64>{7, 3}));

    std::vector<Ipi> expected = StartOf(7, amd);
    for (const Ipi& ipi : StartOf(3, amd)) expected.push_back(ipi);
    EXPECT_EQ(fixture.machine.ipis, expected) << "amd " << amd;
    EXPECT_EQ(fixture.machine.smm_entries, 2);
    EXPECT_FALSE(fixture.machine.overlapped);
    EXPECT_EQ(fixture.context.ApicIdGate, hot_add::kGateClosed);
    EXPECT_EQ(0, std::memcmp(fixture.pen_page.data(), kPen, sizeof(kPen)));
  }
}

TEST(HotAdd, AnSmiThatInitDroppedIsSentOnceMoreAndTheNextWaitsUntilSmmIsLeft) {
  Fixture fixture(4, {0}, {{0, 0}, {1, kInsert}, {2, kInsert}, {3, 0}});
  fixture.machine.init_drops_smi = true;
  EXPECT_EQ(*fixture.Adder().HandleSmi(), EFI_SUCCESS);

  EXPECT_EQ(fixture.machine.ByApicId(1).smbase, fixture.table.SmBase(1));
  EXPECT_EQ(fixture.machine.ByApicId(2).smbase, fixture.table.SmBase(2));
  std::vector<Ipi> expected = StartOf(1);
  expected.push_back({1, 0x4200});
  for (const Ipi& ipi : StartOf(2)) expected.push_back(ipi);
  expected.push_back({2, 0x4200});
  EXPECT_EQ(fixture.machine.ipis, expected);
  EXPECT_EQ(fixture.machine.smm_entries, 2);
  EXPECT_FALSE(fixture.machine.overlapped);
  EXPECT_EQ(fixture.machine.registered, (std::vector<UINT64>{1, 2}));
}

TEST(HotAdd, AFailedHandOverGivesTheSlotBack) {
  {
    Fixture fixture(3, {0}, {{0, 0}, {4, kInsert}, {2, 0}});
    fixture.machine.register_status = EFI_INVALID_PARAMETER;
    EXPECT_EQ(fixture.Adder().HandleSmi().error(), EFI_INVALID_PARAMETER);
    EXPECT_EQ(fixture.table.ApicId(1), smm::kFreeSlot);
  }
  {
    // Someone else holds the gate: no processor may be let through.
    Fixture fixture(3, {0}, {{0, 0}, {4, kInsert}, {2, 0}});
    fixture.context.ApicIdGate = 6;
    EXPECT_FALSE(fixture.Adder().HandleSmi().has_value());
    EXPECT_EQ(fixture.table.ApicId(1), smm::kFreeSlot);
    EXPECT_TRUE(fixture.machine.registered.empty());
  }
}

TEST(HotAdd, WhatTheRegisterBlockOrTheTableMustNotShowStopsTheHandler) {
  struct Case {
    const char* what;
    UINT32 slots;
    std::vector<UINT32> present;
    std::vector<std::pair<UINT32, uint8_t>> plugged;
  };
  const Case cases[] = {
      {"inserted but not enabled", 2, {0}, {{0, 0}, {1, hot_add::kStatusInsert}}},
      {"inserted and removed", 2, {0}, {{0, 0}, {1, kInsert | hot_add::kStatusRemove}}},
      {"a removal", 2, {0, 1}, {{0, 0}, {1, hot_add::kStatusEnabled | hot_add::kStatusRemove}}},
      {"more events than the list holds", 2, {}, {{1, kInsert}, {2, kInsert}}},
      {"no free slot", 2, {0, 1}, {{0, 0}, {2, kInsert}}},
  };
  for (const Case& c : cases) {
    Fixture fixture(c.slots, c.present, c.plugged);
    EXPECT_FALSE(fixture.Adder().HandleSmi().has_value()) << c.what;
    EXPECT_TRUE(fixture.machine.ipis.empty()) << c.what;
    EXPECT_TRUE(fixture.machine.registered.empty()) << c.what;
  }
}

TEST(HotAdd, ASingleSlotTableDeclinesAndTheListsFitTheRest) {
  EXPECT_EQ(hot_add::ListCapacity(1).error(), EFI_UNSUPPORTED);
  EXPECT_EQ(hot_add::ListCapacity(0).error(), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(hot_add::ListCapacity(0x40000001).error(), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(*hot_add::ListCapacity(0x40000000), 0x3FFFFFFFu);
  EXPECT_EQ(*hot_add::ListCapacity(4), 3u);
}

TEST(HotAdd, TheRegisterBlockIsCheckedInItsCurrentMode) {
  Fixture fixture(2, {0}, {{0, 0}, {1, 0}});
  EXPECT_TRUE(hot_add::CheckRegisterBlock(fixture.machine).has_value());
  EXPECT_EQ(fixture.machine.log, (std::vector<std::string>{"select 0", "select 0", "next"}));
  fixture.machine.command_data2 = 0x10;
  EXPECT_EQ(hot_add::CheckRegisterBlock(fixture.machine).error(), EFI_NOT_FOUND);
}

}  // namespace
