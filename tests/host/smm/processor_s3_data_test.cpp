// The processor data for S3 as the SMM processor driver takes it at ready-to-lock and applies it
// on resume: the copy in SMRAM holds everything the record names and no longer depends on it,
// bad records and a lack of SMRAM are refused, and a register table rewrites exactly the bit
// fields it names, skips what already holds, and applies nothing for a processor without one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "base/hardware.h"
#include "cpu/processor_shield/register_table.h"
#include "cpu/processor_shield/s3_data.h"
#include "tests/host/sim/machine.h"

namespace {

using cpu::RegisterTableEntry;
using cpu::RegisterTableHeader;
using cpu::RegisterType;

constexpr UINT64 kOutside = 0x100000;  // DXE's memory, where the record lies
constexpr UINT64 kSmram = 0x7F000000;
constexpr UINT64 kSmramSize = 0x10000;

constexpr UINT64 kRecord = kOutside;
constexpr UINT64 kGdtr = kOutside + 0x100;
constexpr UINT64 kIdtr = kOutside + 0x110;
constexpr UINT64 kGdt = kOutside + 0x200;
constexpr UINT64 kIdt = kOutside + 0x300;
constexpr UINT64 kMtrrs = kOutside + 0x400;
constexpr UINT64 kPreTables = kOutside + 0x800;
constexpr UINT64 kTables = kOutside + 0x900;
constexpr UINT64 kEntries = kOutside + 0xA00;
constexpr UINT64 kLocations = kOutside + 0xB00;
constexpr UINT64 kThreadCounts = kOutside + 0xC00;
constexpr UINT64 kHandler = kOutside + 0xD00;

#pragma pack(push, 1)
struct DescriptorImage {
  UINT16 Limit;
  UINT32 Base;
};
#pragma pack(pop)

// Bump allocation in simulated SMRAM that can be made to fail after a number of allocations.
class TestSmram final : public shield::SmramAllocator {
 public:
  UINT64 Allocate(size_t bytes) override {
    if (allocations_left == 0 || next_ + bytes > kSmram + kSmramSize) return 0;
    --allocations_left;
    const UINT64 memory = next_;
    next_ += (bytes + 15) & ~size_t{15};
    std::memset(hw::PhysicalPointer(memory), 0, bytes);
    return memory;
  }
  bool Holds(UINT64 address) const { return address >= kSmram && address < next_; }

  size_t allocations_left = ~size_t{0};

 private:
  UINT64 next_ = kSmram;
};

template <typename T>
void Put(UINT64 address, const T& value) {
  std::memcpy(hw::PhysicalPointer(address), &value, sizeof(value));
}

template <typename T>
T Take(UINT64 address) {
  T value;
  std::memcpy(&value, hw::PhysicalPointer(address), sizeof(value));
  return value;
}

class ProcessorS3Data : public ::testing::Test {
 protected:
  ProcessorS3Data() {
    machine_->AddRam(kOutside, 0x10000);
    machine_->AddRam(kSmram, kSmramSize);
    // Two processors (APIC ids 0 and 2): the second has one MSR entry in its register table.
    Put(kGdtr, DescriptorImage{0x17, static_cast<UINT32>(kGdt)});
    Put(kIdtr, DescriptorImage{0xFF, static_cast<UINT32>(kIdt)});
    const UINT64 gdt[] = {0, 0x00CF93000000FFFF, 0x00CF9B000000FFFF};
    Put(kGdt, gdt);
    pei::MTRR_SNAPSHOT mtrrs = {};
    mtrrs.DefaultType = 0xC06;
    mtrrs.Variables[0] = {0x80000000, 0xFF80000800};
    Put(kMtrrs, mtrrs);
    Put(kPreTables, RegisterTableHeader{0, {}, 0, 0});
    Put(kPreTables + 24, RegisterTableHeader{0, {}, 2, 0});
    Put(kTables, RegisterTableHeader{0, {}, 0, 0});
    Put(kTables + 24, RegisterTableHeader{1, {}, 2, kEntries});
    Put(kEntries, RegisterTableEntry{RegisterType::kMsr, 0x3A, 0, 1, false, 0, 0, 1});
    Put(kLocations, cpu::ProcessorLocation{0, 0, 0});
    Put(kLocations + 12, cpu::ProcessorLocation{0, 1, 0});
    Put(kThreadCounts, UINT32{2});
    const uint8_t handler[] = {0x0F, 0xAA};
    Put(kHandler, handler);

    cpu::ProcessorS3Record record = {};
    record.StartupVector = 0x9F000;
    record.Gdtr = kGdtr;
    record.Idtr = kIdtr;
    record.StackAddress = 0x200000;
    record.StackSize = 0x2000;
    record.ProcessorCount = 2;
    record.MtrrTable = kMtrrs;
    record.PreRelocationRegisterTables = kPreTables;
    record.RegisterTables = kTables;
    record.MachineCheckHandler = kHandler;
    record.MachineCheckHandlerSize = sizeof(handler);
    record.Status = {1, 2, 1, 0, kThreadCounts, kLocations};
    Put(kRecord, record);
  }

  cpu::ProcessorS3Record Record() { return Take<cpu::ProcessorS3Record>(kRecord); }

  sim::ScopedMachine machine_;
  TestSmram smram_;
};

TEST_F(ProcessorS3Data, TheCopyHoldsEverythingTheRecordNamesAndOutlivesIt) {
  const auto copy = shield::CopyProcessorS3Record(kRecord, smram_);
  ASSERT_TRUE(copy.has_value());
  const cpu::ProcessorS3Record& record = copy->record;
  // Whatever DXE does to its memory afterwards changes nothing that the resume reads.
  std::memset(hw::PhysicalPointer(kOutside), 0xEE, 0x1000);

  EXPECT_EQ(record.StartupVector, 0x9F000u);
  EXPECT_EQ(record.StackAddress, 0x200000u);
  EXPECT_EQ(record.StackSize, 0x2000u);
  EXPECT_EQ(record.ProcessorCount, 2u);
  for (const UINT64 address :
       {record.Gdtr, record.Idtr, record.MtrrTable, record.PreRelocationRegisterTables,
        record.RegisterTables, record.MachineCheckHandler, record.Status.ThreadCounts,
        record.Status.Locations, copy->core_semaphores, copy->package_semaphores}) {
    EXPECT_TRUE(smram_.Holds(address)) << std::hex << address;
  }
  const auto gdtr = Take<DescriptorImage>(record.Gdtr);
  const UINT32 gdt = gdtr.Base;
  EXPECT_EQ(UINT16{gdtr.Limit}, 0x17);
  EXPECT_TRUE(smram_.Holds(gdt));
  EXPECT_EQ(Take<UINT64>(gdt + 8), 0x00CF93000000FFFFu);
  const auto idtr = Take<DescriptorImage>(record.Idtr);
  const UINT32 idt = idtr.Base;
  EXPECT_EQ(UINT16{idtr.Limit}, 0xFF);
  EXPECT_EQ(idt, gdt + 0x18) << "GDT, IDT and handler share one buffer";
  EXPECT_EQ(record.MachineCheckHandler, idt + 0x100u);
  EXPECT_EQ(Take<UINT16>(record.MachineCheckHandler), 0xAA0F);
  EXPECT_EQ(Take<pei::MTRR_SNAPSHOT>(record.MtrrTable).DefaultType, 0xC06u);

  const auto table = Take<RegisterTableHeader>(record.RegisterTables + 24);
  EXPECT_EQ(table.InitialApicId, 2u);
  ASSERT_EQ(table.EntryCount, 1u);
  EXPECT_TRUE(smram_.Holds(table.Entries));
  EXPECT_EQ(Take<RegisterTableEntry>(table.Entries).Index, 0x3Au);
  EXPECT_EQ(Take<UINT32>(record.Status.ThreadCounts), 2u);
  EXPECT_EQ(Take<cpu::ProcessorLocation>(record.Status.Locations + 12).Core, 1u);

  EXPECT_EQ(shield::RegisterTableOf(record.RegisterTables, 2, 2), 1u);
  EXPECT_EQ(shield::RegisterTableOf(record.RegisterTables, 2, 5), shield::kNoTable)
      << "a processor added after the copy has no table";
}

TEST_F(ProcessorS3Data, BadRecordsAreRefused) {
  struct Case {
    const char* what;
    void (*spoil)(cpu::ProcessorS3Record&);
  };
  const Case cases[] = {
      {"MTRR table above 4 GB", [](cpu::ProcessorS3Record& r) { r.MtrrTable = 0x1'00000000; }},
      {"GDT image reaching past 4 GB", [](cpu::ProcessorS3Record& r) { r.Gdtr = 0xFFFFFFFE; }},
      {"a start-up vector above 1 MB",
       [](cpu::ProcessorS3Record& r) { r.StartupVector = 0x100000; }},
      {"a start-up vector inside a page",
       [](cpu::ProcessorS3Record& r) { r.StartupVector = 0x9F010; }},
      {"too many processors",
       [](cpu::ProcessorS3Record& r) { r.ProcessorCount = shield::kMostS3Processors + 1; }},
      {"a topology beyond reason",
       [](cpu::ProcessorS3Record& r) { r.Status.MaxCoreCount = 0x10000; }},
  };
  const cpu::ProcessorS3Record good = Record();
  for (const Case& each : cases) {
    cpu::ProcessorS3Record record = good;
    each.spoil(record);
    Put(kRecord, record);
    const auto copy = shield::CopyProcessorS3Record(kRecord, smram_);
    ASSERT_FALSE(copy.has_value()) << each.what;
    EXPECT_EQ(copy.error(), EFI_INVALID_PARAMETER) << each.what;
  }
  Put(kRecord, good);
  Put(kTables + 24, RegisterTableHeader{shield::kMostRegisterEntries + 1, {}, 2, kEntries});
  EXPECT_EQ(shield::CopyProcessorS3Record(kRecord, smram_).error(), EFI_INVALID_PARAMETER)
      << "a table of too many entries";
}

TEST_F(ProcessorS3Data, RunningOutOfSmramAtAnyAllocationIsReported) {
  for (size_t allowed = 0;; ++allowed) {
    TestSmram smram;
    smram.allocations_left = allowed;
    const auto copy = shield::CopyProcessorS3Record(kRecord, smram);
    if (copy.has_value()) break;
    EXPECT_EQ(copy.error(), EFI_OUT_OF_RESOURCES) << "after " << allowed;
    ASSERT_LT(allowed, 32u);
  }
}

// Counts the writes to one MSR, which the sim otherwise keeps in its map.
class CountedMsr final : public sim::MsrDevice {
 public:
  uint64_t ReadMsr(uint32_t) override { return value; }
  void WriteMsr(uint32_t, uint64_t written) override {
    value = written;
    ++writes;
  }
  uint64_t value = 0;
  int writes = 0;
};

TEST_F(ProcessorS3Data, RegisterTablesRewriteTheirBitFieldsAndSkipWhatAlreadyHolds) {
  struct Case {
    const char* what;
    RegisterTableEntry entry;
    uint64_t before;
    uint64_t after;
    int writes;
  };
  const Case cases[] = {
      {"bits 8-11 only",
       {RegisterType::kMsr, 0x3A, 8, 4, false, 0, 0, 0x5},
       0xFFFF'0000'0000'F0F0,
       0xFFFF'0000'0000'F5F0,
       1},
      {"the whole MSR",
       {RegisterType::kMsr, 0x3A, 0, 64, false, 0, 0, 0x1234},
       0xFFFF'FFFF'FFFF'FFFF,
       0x1234,
       1},
      {"test-then-write, already holding",
       {RegisterType::kMsr, 0x3A, 4, 2, true, 0, 0, 0x3},
       0x30,
       0x30,
       0},
      {"test-then-write, differing",
       {RegisterType::kMsr, 0x3A, 4, 2, true, 0, 0, 0x1},
       0x30,
       0x10,
       1},
  };
  CountedMsr msr;
  machine_->MapMsrs(0x3A, 1, msr);
  for (const Case& each : cases) {
    msr.value = each.before;
    msr.writes = 0;
    Put(kEntries, each.entry);
    const auto copy = shield::CopyProcessorS3Record(kRecord, smram_);
    ASSERT_TRUE(copy.has_value());
    shield::ApplyRegisterTable(*copy, copy->record.RegisterTables, 1);
    EXPECT_EQ(msr.value, each.after) << each.what;
    EXPECT_EQ(msr.writes, each.writes) << each.what;
    // The processor without a table, and the one whose table is empty, change nothing.
    shield::ApplyRegisterTable(*copy, copy->record.RegisterTables, shield::kNoTable);
    shield::ApplyRegisterTable(*copy, copy->record.RegisterTables, 0);
    EXPECT_EQ(msr.writes, each.writes) << each.what;
  }
}

TEST_F(ProcessorS3Data, ControlMemoryMappedAndCacheEntries) {
  constexpr UINT64 kRegister = kOutside + 0xF00;
  Put(kRegister, UINT32{0xAAAA'0000});
  const RegisterTableEntry entries[] = {
      {RegisterType::kControlRegister, 4, 9, 2, false, 0, 0, 0x3},  // OSFXSR, OSXMMEXCPT
      {RegisterType::kMemoryMapped, static_cast<UINT32>(kRegister), 0, 8, false, 0, 0, 0x5A},
      {RegisterType::kCacheControl, 0, 0, 0, false, 0, 0, 0},  // caching off
  };
  Put(kEntries, entries);
  Put(kTables + 24, RegisterTableHeader{3, {}, 2, kEntries});
  machine_->cr4 = 0x20;
  machine_->cr0 = 0x60000011;
  const auto copy = shield::CopyProcessorS3Record(kRecord, smram_);
  ASSERT_TRUE(copy.has_value());
  shield::ApplyRegisterTable(*copy, copy->record.RegisterTables, 1);
  EXPECT_EQ(machine_->cr4, 0x620u);
  EXPECT_EQ(Take<UINT32>(kRegister), 0xAAAA'005Au);
  EXPECT_EQ(machine_->cr0 & 0x40000000, 0x40000000u) << "CD set";

  const RegisterTableEntry enable = {RegisterType::kCacheControl, 0, 0, 0, false, 0, 0, 1};
  Put(copy->record.RegisterTables + 24, RegisterTableHeader{1, {}, 2, kEntries});
  Put(Take<RegisterTableHeader>(copy->record.RegisterTables + 24).Entries, enable);
  shield::ApplyRegisterTable(*copy, copy->record.RegisterTables, 1);
  EXPECT_EQ(machine_->cr0 & 0x60000000, 0u) << "CD and NW clear";
}

// Two threads of one core (or package) pass a barrier only together: the first waits until its
// sibling arrives.
TEST_F(ProcessorS3Data, BarriersHoldEachThreadUntilItsSiblingsArrive) {
  for (const UINT64 barrier : {cpu::kCoreBarrier, cpu::kPackageBarrier}) {
    Put(kLocations, cpu::ProcessorLocation{0, 0, 0});
    Put(kLocations + 12, cpu::ProcessorLocation{0, 0, 1});
    const RegisterTableEntry meet = {RegisterType::kSemaphore, 0, 0, 0, false, 0, 0, barrier};
    Put(kEntries, meet);
    Put(kTables, RegisterTableHeader{1, {}, 0, kEntries});
    Put(kTables + 24, RegisterTableHeader{1, {}, 2, kEntries});
    cpu::ProcessorS3Record record = Record();
    record.Status = {1, 1, 2, 0, kThreadCounts, kLocations};
    Put(kRecord, record);
    const auto copy = shield::CopyProcessorS3Record(kRecord, smram_);
    ASSERT_TRUE(copy.has_value());

    std::atomic<bool> first_passed = false;
    std::thread first([&] {
      shield::ApplyRegisterTable(*copy, copy->record.RegisterTables, 0);
      first_passed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(first_passed) << "barrier " << barrier << " let one thread through alone";
    std::thread second([&] { shield::ApplyRegisterTable(*copy, copy->record.RegisterTables, 1); });
    first.join();
    second.join();
    EXPECT_TRUE(first_passed);
  }
}

}  // namespace
