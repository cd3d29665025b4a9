// The processor driver's parts that are not the timer: the interrupt table, the handlers of the
// interrupt vectors, CPU I/O 2, the local APIC's virtual wire and the parking of the other
// processors.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/cpu_dxe/ap_parking.h"
#include "platform/cpu_dxe/cpu_io.h"
#include "platform/cpu_dxe/interrupt_table.h"
#include "platform/cpu_dxe/virtual_wire.h"
#include "tests/host/sim/local_apic.h"
#include "tests/host/sim/machine.h"

namespace {

using namespace cpu_dxe;

// Separate addresses for the two tables, so that the new gates cannot be read from the old table
// by mistake.
constexpr uint64_t kOldTable = 0x10000;
constexpr uint64_t kNewTable = 0x20000;

TEST(InterruptTable, KeepsTheOldGatesAndPointsEveryInterruptVectorAtItsStub) {
  sim::ScopedMachine machine;
  machine->AddRam(kOldTable, 0x1000);
  machine->AddRam(kNewTable, InterruptTable::kBytes);
  constexpr size_t kGate = cpu::NativeArch::kGateSize;
  // The early phase's table: 34 gates, of which the last two lie beyond the exceptions.
  for (uint32_t vector = 0; vector < 34; ++vector) {
    // Each handler address carries its vector, so a copied gate shows where it came from: gate 3
    // must read 0x1003. The selector 0x10 differs from the code segment set below.
    cpu::NativeArch::WriteGate(machine->RamPointer(kOldTable + vector * kGate), 0x1000 + vector,
                               0x10);
  }
  // The limit is the offset of the last valid byte, hence one less than the size of 34 gates.
  machine->idtr = {34 * kGate - 1, kOldTable};
  machine->cs = 0x38;
  InterruptTable table;
  // The second argument gives the first stub's address and the distance between stubs: vector v,
  // from 32 up, gets 0x700000 + (v - 32) * 16.
  table.Install({machine->RamPointer(kNewTable), InterruptTable::kBytes}, {0x700000, 16});
  EXPECT_EQ(machine->idtr.base, kNewTable);
  EXPECT_EQ(machine->idtr.limit, InterruptTable::kBytes - 1);
  const uint8_t* gates = machine->RamPointer(kNewTable);
  EXPECT_EQ(cpu::NativeArch::ReadGate(gates + 3 * kGate), 0x1003u);
  // The old table had a gate for vector 32 too, with 0x1020 in it; interrupt vectors are taken
  // over, and the exception gate above was kept.
  EXPECT_EQ(cpu::NativeArch::ReadGate(gates + 32 * kGate), 0x700000u);
  EXPECT_EQ(cpu::NativeArch::ReadGate(gates + 255 * kGate), 0x700000u + 223 * 16);
  uint16_t selector;
  // Bytes 2 and 3 of a gate hold the selector. It must be the current code segment, 0x38, and not
  // the 0x10 of the old gates.
  std::memcpy(&selector, gates + 255 * kGate + 2, sizeof(selector));
  EXPECT_EQ(selector, 0x38);
}

// Record is a plain function without a context argument, so its findings go into this global,
// which the test clears before use.
std::vector<EFI_EXCEPTION_TYPE> g_raised;
void EFIAPI Record(EFI_EXCEPTION_TYPE vector, EFI_SYSTEM_CONTEXT) { g_raised.push_back(vector); }
void EFIAPI Other(EFI_EXCEPTION_TYPE, EFI_SYSTEM_CONTEXT) {}

TEST(InterruptTable, EachInterruptVectorRunsItsOneHandler) {
  g_raised.clear();
  InterruptTable table;
  EXPECT_EQ(table.Register(14, Record).error(), EFI_UNSUPPORTED);  // an exception
  EXPECT_EQ(table.Register(256, Record).error(), EFI_UNSUPPORTED);
  // A null handler asks for removal, which is an error while the vector has none.
  EXPECT_EQ(table.Register(0x20, nullptr).error(), EFI_INVALID_PARAMETER);
  ASSERT_TRUE(table.Register(0x20, Record).has_value());
  // The refused handler must not displace the first. Other records nothing, so a swap would leave
  // g_raised empty after the dispatch below.
  EXPECT_EQ(table.Register(0x20, Other).error(), EFI_ALREADY_STARTED);
  cpu::NativeArch::Context context{};
  table.Dispatch(0x20, context);
  table.Dispatch(0xFF, context);  // spurious: nobody's, and nothing happens
  ASSERT_TRUE(table.Register(0x20, nullptr).has_value());
  table.Dispatch(0x20, context);
  // One entry for two dispatches of 0x20, because the second came after the removal.
  EXPECT_EQ(g_raised, (std::vector<EFI_EXCEPTION_TYPE>{0x20}));
}

// Eight ports that remember what was written and give back what the test put there.
class Ports final : public sim::PortDevice {
 public:
  explicit Ports(sim::Machine& machine) { machine.MapPorts(0x80, 8, *this); }
  uint32_t ReadPort(uint16_t port, int width) override {
    reads.push_back(port);
    // Starting from zero leaves the upper bytes clear when the access is narrower than four bytes.
    uint32_t value = 0;
    std::memcpy(&value, &bytes[port - 0x80], width);
    return value;
  }
  void WritePort(uint16_t port, int width, uint32_t value) override {
    writes.emplace_back(port, value);
    std::memcpy(&bytes[port - 0x80], &value, width);
  }
  // Twelve bytes for eight ports, since a four-byte access at the last one, 0x87, touches bytes 7
  // to 10.
  uint8_t bytes[12] = {};
  std::vector<uint16_t> reads;
  std::vector<std::pair<uint16_t, uint32_t>> writes;
};

TEST(CpuIo, WidthsStepThroughAddressesOrStayOnOneAndFillFromOneValue) {
  sim::ScopedMachine machine;
  Ports ports(*machine);
  machine->AddRam(0x1000, 0x100);
  CpuIo io;
  EFI_CPU_IO2_PROTOCOL* cpu_io = io.Interface();

  uint8_t in[8] = {};
  ports.bytes[0] = 0x11;
  ports.bytes[2] = 0x22;
  // The address steps by the width, 0x80 then 0x82, and the buffer with it, so the second value
  // starts at in[2].
  ASSERT_EQ(cpu_io->Io.Read(cpu_io, EfiCpuIoWidthUint16, 0x80, 2, in), EFI_SUCCESS);
  EXPECT_EQ(ports.reads, (std::vector<uint16_t>{0x80, 0x82}));
  EXPECT_EQ(in[0], 0x11);
  EXPECT_EQ(in[2], 0x22);
  ports.reads.clear();
  // The FIFO widths stay on one port while the buffer moves on.
  ASSERT_EQ(cpu_io->Io.Read(cpu_io, EfiCpuIoWidthFifoUint8, 0x80, 3, in), EFI_SUCCESS);
  EXPECT_EQ(ports.reads, (std::vector<uint16_t>{0x80, 0x80, 0x80}));
  const uint32_t value = 0xA5A5A5A5;
  // The fill widths do the reverse: the port moves on by four and the one value is written each
  // time. The cast is there because the protocol takes a buffer that is not const.
  ASSERT_EQ(
      cpu_io->Io.Write(cpu_io, EfiCpuIoWidthFillUint32, 0x80, 2, const_cast<uint32_t*>(&value)),
      EFI_SUCCESS);
  EXPECT_EQ(ports.writes,
            (std::vector<std::pair<uint16_t, uint32_t>>{{0x80, value}, {0x84, value}}));

  // Memory, through a buffer that is not aligned for the width.
  uint8_t out[17] = {};
  // Two values of eight bytes from offset 1 fill the 17 bytes and leave both misaligned.
  const uint64_t pattern = 0x0123456789ABCDEF;
  std::memcpy(out + 1, &pattern, sizeof(pattern));
  std::memcpy(out + 9, &pattern, sizeof(pattern));
  ASSERT_EQ(cpu_io->Mem.Write(cpu_io, EfiCpuIoWidthUint64, 0x1000, 2, out + 1), EFI_SUCCESS);
  uint64_t stored[2];
  std::memcpy(stored, machine->RamPointer(0x1000), sizeof(stored));
  EXPECT_EQ(stored[0], pattern);
  EXPECT_EQ(stored[1], pattern);

  // Port accesses end at 32 bits, so this width is invalid here although the memory write above
  // took it. EfiCpuIoWidthMaximum marks the end of the enumeration and is no width.
  EXPECT_EQ(cpu_io->Io.Read(cpu_io, EfiCpuIoWidthUint64, 0x80, 1, in), EFI_INVALID_PARAMETER);
  EXPECT_EQ(cpu_io->Io.Read(cpu_io, EfiCpuIoWidthMaximum, 0x80, 1, in), EFI_INVALID_PARAMETER);
  EXPECT_EQ(cpu_io->Io.Read(cpu_io, EfiCpuIoWidthUint8, 0x80, 1, nullptr), EFI_INVALID_PARAMETER);
  // Four bytes from 0xFFFE, or two single ones from 0xFFFF, would pass the last port. The FIFO
  // read with the same count stays on 0xFFFF and fits.
  EXPECT_EQ(cpu_io->Io.Read(cpu_io, EfiCpuIoWidthUint32, 0xFFFE, 1, in), EFI_UNSUPPORTED);
  EXPECT_EQ(cpu_io->Io.Read(cpu_io, EfiCpuIoWidthUint8, 0xFFFF, 2, in), EFI_UNSUPPORTED);
  EXPECT_EQ(cpu_io->Io.Read(cpu_io, EfiCpuIoWidthFifoUint8, 0xFFFF, 2, in), EFI_SUCCESS);
  // The range starts at the third address from the top, so its fourth byte would wrap to address
  // 0; an unguarded sum of address and length would miss that.
  EXPECT_EQ(cpu_io->Mem.Read(cpu_io, EfiCpuIoWidthUint32, ~UINT64{0} - 2, 1, in), EFI_UNSUPPORTED);
}

TEST(VirtualWire, TheApicPassesTheControllersInterruptsAndNmi) {
  for (const bool x2apic : {false, true}) {
    sim::ScopedMachine machine;
    // Bit 9 of EDX, the last field, reports a local APIC.
    machine->cpuid = [](uint32_t, uint32_t) { return hw::CpuidResult{0x663, 0, 0, 1u << 9}; };
    // One object takes both memory and MSR writes into one list, so the comparison covers their
    // order and any write made by the wrong way.
    struct Registers final : sim::MmioDevice, sim::MsrDevice {
      std::vector<std::pair<uint64_t, uint64_t>> written;
      uint64_t ReadMmio(uint64_t, int) override { return 0; }
      void WriteMmio(uint64_t offset, int, uint64_t value) override {
        written.emplace_back(offset, value);
      }
      uint64_t ReadMsr(uint32_t index) override {
        // MSR 0x1B is the APIC base: the address, with the enable bit and the boot processor bit
        // in 0x900. Bit 10, 0x400, adds x2APIC mode.
        return index == 0x1B ? 0xFEE00000 | 0x900 | base_x2 : 0;
      }
      void WriteMsr(uint32_t index, uint64_t value) override { written.emplace_back(index, value); }
      uint64_t base_x2 = 0;
    } registers;
    registers.base_x2 = x2apic ? 0x400 : 0;
    machine->MapMmio(0xFEE00000, 0x1000, registers);
    machine->MapMsrs(0x1B, 1, registers);
    machine->MapMsrs(0x800, 0x100, registers);
    EnableVirtualWire();
    // The x2APIC register number is 0x800 plus the offset divided by 16, so 0x350 becomes 0x835.
    // The spurious vector register comes first because its bit 8 enables the APIC, and a disabled
    // one keeps its local vector entries masked. Then LINT0 gets ExtINT and LINT1 gets NMI.
    const std::vector<std::pair<uint64_t, uint64_t>> expected =
        x2apic ? std::vector<std::pair<uint64_t, uint64_t>>{{0x80F, 0x1FF},
                                                            {0x835, 0x700},
                                                            {0x836, 0x400}}
               : std::vector<std::pair<uint64_t, uint64_t>>{
                     {0xF0, 0x1FF}, {0x350, 0x700}, {0x360, 0x400}};
    EXPECT_EQ(registers.written, expected) << (x2apic ? "x2APIC" : "xAPIC");
  }
}

std::vector<uint64_t> g_waits;
// Notes the time asked for and returns at once, so the test does not sleep.
void Wait(uint64_t microseconds) { g_waits.push_back(microseconds); }

TEST(ApParking, TheOthersGetInitAndTwoStartUpsIntoTheLoop) {
  sim::ScopedMachine machine;
  machine->cpuid = [](uint32_t, uint32_t) { return hw::CpuidResult{0x663, 0, 0, 1u << 9}; };
  sim::LocalApic apic(*machine, 0);
  g_waits.clear();
  std::vector<uint8_t> page(4096, 0xCC);
  // The span is where the test writes the page; 0x9F000 is the address at which the processors
  // will run it.
  ASSERT_TRUE(ParkApplicationProcessors(page, 0x9F000, Wait).has_value());
  EXPECT_TRUE(std::equal(std::begin(kParkingLoop), std::begin(kParkingLoop) + kParkingJumpTarget,
                         page.begin()));
  const auto word = [&](size_t at) {
    uint32_t value;
    std::memcpy(&value, page.data() + at, sizeof(value));
    return value;
  };
  // The far jump, the stack and the GDT name the page where it lies.
  EXPECT_EQ(word(kParkingJumpTarget), 0x9F000u + kParkingFlatCode);
  // The stack starts at the end of the page, 0x9F000 + 0x1000, and grows down into it.
  EXPECT_EQ(word(kParkingStackTop), 0xA0000u);
  EXPECT_EQ(word(kParkingGdtBase), 0x9F000u + kParkingGdt);
  ASSERT_EQ(apic.sent.size(), 3u);
  // INIT to all but the sender. The two start-ups carry the page number as their vector: 0x9F000
  // >> 12 is 0x9F.
  EXPECT_EQ(apic.sent[0].command, 0xC4500u);
  EXPECT_EQ(apic.sent[1].command, 0xC469Fu);
  EXPECT_EQ(apic.sent[2].command, 0xC469Fu);
  EXPECT_EQ(g_waits.size(), 3u);
  EXPECT_GE(g_waits[0], 1000u);

  // A start-up vector has eight bits and counts pages, so it can name neither 0x100000, which is
  // page 0x100, nor 0x9F800, which lies inside a page.
  EXPECT_EQ(ParkApplicationProcessors(page, 0x100000, Wait).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParkApplicationProcessors(page, 0x9F800, Wait).error(), EFI_INVALID_PARAMETER);
  // Both refusals came before any message went out.
  EXPECT_EQ(apic.sent.size(), 3u);
}

}  // namespace
