// Exception dispatch and the crash dump on the serial port, for both context layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cpu/lib/crash_dump.h"
#include "cpu/lib/dump_format.h"
#include "cpu/lib/exception_handlers.h"
#include "tests/host/sim/local_apic.h"
#include "tests/host/sim/serial_port.h"

namespace {

using cpu::EntryStubs;
using cpu::VectorAttribute;
using cpu::VectorHandoff;

constexpr uint64_t kIdtBase = 0x10000;
constexpr EntryStubs kStubs = {0x820000, 16, 0x821000, 32};

int g_stops = 0;
void CountStop() { ++g_stops; }

struct Fixture {
  Fixture() : serial(*machine), apic(*machine, 5) {
    machine->cpuid = [](uint32_t leaf, uint32_t) -> hw::CpuidResult {
      return leaf == 1 ? hw::CpuidResult{0x806F0, 0, 0, 0} : hw::CpuidResult{};
    };
    machine->AddRam(0, 0x100000);
    machine->idtr = {32 * 16 - 1, kIdtBase};
    machine->cs = 0x38;
    g_stops = 0;
  }
  sim::ScopedMachine machine;
  sim::SerialPort serial;
  sim::LocalApic apic;
};

template <typename Handlers>
void Initialize(Handlers& handlers, std::span<const VectorHandoff> handoff = {}) {
  handlers.SetStop(CountStop);
  ASSERT_TRUE(handlers.Initialize(kStubs, handoff).has_value());
}

uint64_t GateTarget64(sim::Machine& machine, uint32_t vector) {
  const uint8_t* gate = machine.RamPointer(kIdtBase + uint64_t{vector} * 16, 16);
  uint16_t low, middle;
  uint32_t high;
  std::memcpy(&low, gate, 2);
  std::memcpy(&middle, gate + 6, 2);
  std::memcpy(&high, gate + 8, 4);
  return (uint64_t{high} << 32) | (uint32_t{middle} << 16) | low;
}

TEST(ExceptionNames, CoverTheNewerVectors) {
  EXPECT_STREQ(cpu::ExceptionName(21), "#CP - Control Protection");
  EXPECT_STREQ(cpu::ExceptionName(29), "#VC - VMM Communication");
  EXPECT_STREQ(cpu::ExceptionName(22), "Reserved");
  EXPECT_STREQ(cpu::ExceptionName(40), "Reserved");
}

TEST(DumpFormat, TheConversionsOfTheDump) {
  char line[cpu::kDumpLineSize];
  cpu::FormatDumpLine(line, "%02x(%a) %08x %016lx %x\n",
                      {0xD, "#GP", 0x1234ABCDEFull, 0xFEDCBA9876543210ull, 0xABCDEF12345ull});
  EXPECT_STREQ(line, "0D(#GP) 34ABCDEF FEDCBA9876543210 DEF12345\r\n");
  char tiny[4];
  cpu::FormatDumpLine(tiny, "%08x", {0x12345678});
  EXPECT_STREQ(tiny, "123");
}

TEST(Exceptions, X64DumpTextAndStop) {
  Fixture f;
  cpu::ExceptionHandlers<cpu::X64Arch> handlers;
  Initialize(handlers);
  EFI_SYSTEM_CONTEXT_X64 context = {};
  context.ExceptionData = 0x11;  // an instruction fetch from a present page
  context.Rip = 0x3456;
  context.Cr2 = 0x5000;
  context.Rax = 0xA;
  context.R15 = 0xF;
  EXPECT_EQ(handlers.Dispatch(14, context), 0u);
  EXPECT_EQ(g_stops, 1);
  const std::string expected_start =
      "!!!! X64 Exception Type - 0E(#PF - Page-Fault)  CPU Apic ID - 00000005 !!!!\r\n"
      "ExceptionData - 0000000000000011  I:1 R:0 U:0 W:0 P:1 PK:0 SS:0 SGX:0\r\n"
      "RIP  - 0000000000003456, CS  - 0000000000000000, RFLAGS - 0000000000000000\r\n"
      "RAX  - 000000000000000A, RCX - 0000000000000000, RDX - 0000000000000000\r\n";
  EXPECT_EQ(f.serial.sent.substr(0, expected_start.size()), expected_start);
  EXPECT_NE(f.serial.sent.find("R14  - 0000000000000000, R15 - 000000000000000F\r\n"),
            std::string::npos);
  EXPECT_NE(f.serial.sent.find("IDTR - 0000000000000000 0000000000000000,   TR - "),
            std::string::npos);
  EXPECT_NE(f.serial.sent.find("!!!! Can't find image information. !!!!\r\n"), std::string::npos);
  EXPECT_EQ(f.serial.line_control, 0x07);
  EXPECT_EQ(f.serial.divisor, 1);
}

TEST(Exceptions, Ia32DumpText) {
  Fixture f;
  f.machine->idtr = {32 * 8 - 1, kIdtBase};
  cpu::ExceptionHandlers<cpu::Ia32Arch> handlers;
  Initialize(handlers);
  EFI_SYSTEM_CONTEXT_IA32 context = {};
  context.Eip = 0x1234;
  context.Ss = 0x18;
  handlers.Dispatch(6, context);
  const std::string expected_start =
      "!!!! IA32 Exception Type - 06(#UD - Invalid Opcode)  CPU Apic ID - 00000005 !!!!\r\n"
      "EIP  - 00001234, CS  - 00000000, EFLAGS - 00000000\r\n";
  EXPECT_EQ(f.serial.sent.substr(0, expected_start.size()), expected_start);
  EXPECT_NE(
      f.serial.sent.find(
          "DS   - 00000000, ES  - 00000000, FS  - 00000000, GS  - 00000000, SS - 00000018\r\n"),
      std::string::npos);
  EXPECT_NE(f.serial.sent.find("LDTR - 00000000, TR - 00000000\r\nFXSAVE_STATE - "),
            std::string::npos);
}

// A PE image with a CodeView name at 0x40000 and a TE image at 0x60000.
void PlaceImages(sim::Machine& machine) {
  auto put32 = [&](uint64_t at, uint32_t value) {
    std::memcpy(machine.RamPointer(at, 4), &value, 4);
  };
  auto put16 = [&](uint64_t at, uint16_t value) {
    std::memcpy(machine.RamPointer(at, 2), &value, 2);
  };
  const uint64_t pe = 0x40000;
  put16(pe, 0x5A4D);
  put32(pe + 0x3C, 0x80);
  put32(pe + 0x80, 0x4550);
  const uint64_t optional = pe + 0x80 + 24;
  put16(optional, 0x20B);
  put32(optional + 16, 0x1100);  // entry point
  put32(optional + 108, 16);     // data directories
  put32(optional + 112 + size_t{6} * 8, 0x2000);
  put32(optional + 112 + size_t{6} * 8 + 4, 28);
  put32(pe + 0x2000 + 12, 2);  // CodeView
  put32(pe + 0x2000 + 16, 40);
  put32(pe + 0x2000 + 20, 0x2100);
  std::memcpy(machine.RamPointer(pe + 0x2100, 4), "RSDS", 4);
  std::strcpy(reinterpret_cast<char*>(machine.RamPointer(pe + 0x2100 + 24, 16)), "Sample.pdb");
  const uint64_t te = 0x60000;
  put16(te, 0x5A56);
  put16(te + 2, 0x8664);
  put16(te + 6, 0x200);   // stripped size
  put32(te + 8, 0x1000);  // entry point
}

TEST(Exceptions, ImageReportFindsPeAndTeImages) {
  Fixture f;
  PlaceImages(*f.machine);
  cpu::PrintImageReport(0x41234);
  EXPECT_EQ(f.serial.sent,
            "!!!! Find image based on IP(0x41234) Sample.pdb (ImageBase=0000000000040000, "
            "EntryPoint=0000000000041100) !!!!\r\n");
  f.serial.sent.clear();
  cpu::PrintImageReport(0x60F00);
  EXPECT_EQ(f.serial.sent,
            "!!!! Find image based on IP(0x60F00) (No PDB)  (ImageBase=0000000000060000, "
            "EntryPoint=0000000000060E28) !!!!\r\n");
}

TEST(Exceptions, PageFaultOnFetchReportsTheImageHoldingCr2) {
  Fixture f;
  PlaceImages(*f.machine);
  cpu::ExceptionHandlers<cpu::X64Arch> handlers;
  Initialize(handlers);
  EFI_SYSTEM_CONTEXT_X64 context = {};
  context.Rip = 0x60100;
  context.Cr2 = 0x40100;
  context.ExceptionData = 0x10;
  handlers.Dispatch(14, context);
  EXPECT_NE(f.serial.sent.find("IP(0x40100) Sample.pdb"), std::string::npos);
  f.serial.sent.clear();
  context.ExceptionData = 0x2;  // a write: the instruction pointer's image
  handlers.Dispatch(14, context);
  EXPECT_NE(f.serial.sent.find("IP(0x60100) (No PDB)"), std::string::npos);
}

int g_handled_vector = -1;
void EFIAPI Handle(EFI_EXCEPTION_TYPE type, EFI_SYSTEM_CONTEXT context) {
  g_handled_vector = static_cast<int>(type);
  context.SystemContextX64->Rip += 2;
}

TEST(Exceptions, ARegisteredHandlerSuppressesTheDumpUntilRemoved) {
  Fixture f;
  cpu::ExceptionHandlers<cpu::X64Arch> handlers;
  Initialize(handlers);
  EXPECT_EQ(handlers.Register(13, nullptr).error(), EFI_INVALID_PARAMETER);
  ASSERT_TRUE(handlers.Register(13, Handle).has_value());
  EXPECT_EQ(handlers.Register(13, Handle).error(), EFI_ALREADY_STARTED);
  EXPECT_EQ(handlers.Register(32, Handle).error(), EFI_UNSUPPORTED);
  EFI_SYSTEM_CONTEXT_X64 context = {};
  context.Rip = 0x1000;
  EXPECT_EQ(handlers.Dispatch(13, context), 0u);
  EXPECT_EQ(g_handled_vector, 13);
  EXPECT_EQ(context.Rip, 0x1002u);
  EXPECT_TRUE(f.serial.sent.empty());
  EXPECT_EQ(g_stops, 0);
  ASSERT_TRUE(handlers.Register(13, nullptr).has_value());
  handlers.Dispatch(13, context);
  EXPECT_FALSE(f.serial.sent.empty());
}

Result<> FailVcAsGeneralProtection(uint32_t& vector, EFI_SYSTEM_CONTEXT_X64&) {
  vector = 13;
  return Failure(EFI_PROTOCOL_ERROR);
}
Result<> EmulateVc(uint32_t&, EFI_SYSTEM_CONTEXT_X64& context) {
  context.Rip += 2;
  return {};
}

TEST(Exceptions, AVcIsEmulatedOrReportedUnderTheVectorItChose) {
  Fixture f;
  cpu::ExceptionHandlers<cpu::X64Arch> handlers;
  Initialize(handlers);
  EFI_SYSTEM_CONTEXT_X64 context = {};
  handlers.SetVcHandler(EmulateVc);
  EXPECT_EQ(handlers.Dispatch(29, context), 0u);
  EXPECT_EQ(context.Rip, 2u);
  EXPECT_TRUE(f.serial.sent.empty());
  handlers.SetVcHandler(FailVcAsGeneralProtection);
  handlers.Dispatch(29, context);
  EXPECT_EQ(f.serial.sent.rfind("!!!! X64 Exception Type - 0D(#GP - General Protection)", 0), 0u);
  // Without a #VC handler, as in 32-bit builds, the dump names #VC.
  f.serial.sent.clear();
  cpu::ExceptionHandlers<cpu::Ia32Arch> ia32;
  f.machine->idtr = {32 * 8 - 1, kIdtBase};
  Initialize(ia32);
  EFI_SYSTEM_CONTEXT_IA32 ia32_context = {};
  ia32.Dispatch(29, ia32_context);
  EXPECT_EQ(f.serial.sent.rfind("!!!! IA32 Exception Type - 1D(#VC - VMM Communication)", 0), 0u);
}

TEST(Exceptions, AShortIdtGetsOnlyTheGatesItHolds) {
  Fixture f;
  std::memset(f.machine->RamPointer(kIdtBase, 0x400), 0xCC, 0x400);
  f.machine->idtr = {8 * 16 - 1, kIdtBase};  // eight 64-bit gates
  cpu::ExceptionHandlers<cpu::X64Arch> handlers;
  Initialize(handlers);
  EXPECT_EQ(GateTarget64(*f.machine, 7), kStubs.first + 7 * kStubs.size);
  EXPECT_EQ(f.machine->RamPointer(kIdtBase + size_t{8} * 16)[0], 0xCC);
  EXPECT_EQ(f.machine->RamPointer(kIdtBase + size_t{7} * 16)[5], cpu::kInterruptGate);
  EXPECT_EQ(handlers.Register(8, Handle).error(), EFI_UNSUPPORTED);
}

TEST(Exceptions, HandedOverVectorsKeepTheirOldHandlers) {
  Fixture f;
  cpu::X64Arch::WriteGate(f.machine->RamPointer(kIdtBase + size_t{3} * 16, 16), 0xAAAA0000, 0x38);
  cpu::X64Arch::WriteGate(f.machine->RamPointer(kIdtBase + size_t{4} * 16, 16), 0xBBBB0000, 0x38);
  cpu::X64Arch::WriteGate(f.machine->RamPointer(kIdtBase + size_t{5} * 16, 16), 0xCCCC0000, 0x38);
  const VectorHandoff handoff[] = {{3, VectorAttribute::kHookBefore},
                                   {4, VectorAttribute::kHookAfter},
                                   {5, VectorAttribute::kDoNotHook}};
  cpu::ExceptionHandlers<cpu::X64Arch> handlers;
  Initialize(handlers, handoff);
  EXPECT_EQ(GateTarget64(*f.machine, 5), 0xCCCC0000u);
  EXPECT_EQ(handlers.Register(5, Handle).error(), EFI_UNSUPPORTED);

  // Hook before: ours first (here the dump), then on to the old handler.
  EFI_SYSTEM_CONTEXT_X64 context = {};
  EXPECT_EQ(handlers.Dispatch(3, context), 0xAAAA0000u);
  EXPECT_EQ(g_stops, 0);

  // Hook after: the old handler first, returning through the after-stub; the second pass puts
  // the interrupted frame back and runs ours.
  ASSERT_TRUE(handlers.Register(4, Handle).has_value());
  g_handled_vector = -1;
  context.Rip = 0x5000;
  context.Rflags = 0x202;
  EXPECT_EQ(handlers.Dispatch(4, context), 0xBBBB0000u);
  EXPECT_EQ(context.Rip, kStubs.after_first + 4 * kStubs.after_size);
  EXPECT_EQ(context.Rflags & cpu::kFlagsInterruptEnable, 0u);
  EXPECT_EQ(g_handled_vector, -1);
  EFI_SYSTEM_CONTEXT_X64 second = {};
  EXPECT_EQ(handlers.Dispatch(4, second), 0u);
  EXPECT_EQ(g_handled_vector, 4);
  EXPECT_EQ(second.Rip, 0x5002u);
  EXPECT_EQ(second.Rflags, 0x202u);
}

}  // namespace
