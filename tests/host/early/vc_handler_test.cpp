// The SEV-ES #VC handler against a simulated hypervisor that reads and answers the GHCB.
#include "cpu/lib/vc_handler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "cpu/lib/ghcb.h"
#include "tests/host/sim/machine.h"

namespace {

using cpu::GhcbField;

// Runs cpu::HandleVmmCommunication on instruction bytes placed at kCode, with a simulated
// hypervisor behind it. Faulting builds the register context, and its exit code tells the handler
// which intercept was hit. Each VMGEXIT enters the callback that Hypervisor installs, which
// records the request, lets the test's `answer` fill in results, and then stores the status.
// Afterwards the tests compare the recorded exits with the guest registers, where Rip must have
// moved past the instruction on success.
constexpr uint64_t kGhcb = 0x20000;
constexpr uint64_t kCode = 0x10000;
constexpr uint64_t kData = 0x30000;

struct Exit {
  uint64_t code, info1, info2;
};

// Plays the hypervisor: records every exit and lets a test answer it.
struct Hypervisor {
  // The RAM covers the code, the GHCB and the data address. The callback keeps `this`, so the
  // object must stay in place while the machine can still exit.
  explicit Hypervisor(sim::Machine& m) : machine(m) {
    machine.AddRam(0, 0x40000);
    machine.msrs[cpu::kGhcbMsr] = kGhcb;
    machine.on_vmgexit = [this] {
      cpu::Ghcb ghcb(machine.RamPointer(kGhcb, 0x2000), kGhcb);
      exits.push_back({ghcb.Get(GhcbField::kExitCode), ghcb.Get(GhcbField::kExitInfo1),
                       ghcb.Get(GhcbField::kExitInfo2)});
      // All ones stand for a register that the handler did not mark valid, which tells it apart
      // from one passed as zero.
      seen_rax.push_back(ghcb.IsValid(GhcbField::kRax) ? ghcb.Get(GhcbField::kRax) : ~0ull);
      seen_xcr0 = ghcb.IsValid(GhcbField::kXcr0) ? ghcb.Get(GhcbField::kXcr0) : ~0ull;
      uint64_t status = 0, event = 0;
      // Must run before the two copies below: they put the status and the event over exit info 1
      // and 2, and answers still read the request from there, such as the byte count in info 2.
      if (answer) answer(ghcb, status, event);
      const uint64_t exit_info1 = status;
      std::memcpy(machine.RamPointer(kGhcb + 0x398, 8), &exit_info1, 8);
      std::memcpy(machine.RamPointer(kGhcb + 0x3A0, 8), &event, 8);
    };
  }
  void Code(std::vector<uint8_t> bytes) {
    std::memcpy(machine.RamPointer(kCode, bytes.size()), bytes.data(), bytes.size());
  }
  sim::Machine& machine;
  std::vector<Exit> exits;
  std::vector<uint64_t> seen_rax;
  uint64_t seen_xcr0 = 0;
  std::function<void(cpu::Ghcb&, uint64_t& status, uint64_t& event)> answer;
};

EFI_SYSTEM_CONTEXT_X64 Faulting(uint64_t exit_code) {
  EFI_SYSTEM_CONTEXT_X64 context = {};
  context.Rip = kCode;
  // For a #VC the error code of the exception is the exit code. When the handler turns the fault
  // into another exception, the same field carries that one's error code.
  context.ExceptionData = exit_code;
  return context;
}

TEST(VcHandler, CpuidPassesXcr0ForLeafDAndCopiesEveryResult) {
  for (const bool osxsave : {true, false}) {
    sim::ScopedMachine machine;
    Hypervisor hypervisor(*machine);
    hypervisor.Code({0x0F, 0xA2});
    machine->xcr0 = 0x7;
    // Bit 18 of CR4 is OSXSAVE. Without it XCR0 cannot be read, so the handler must pass 1, the
    // x87 bit alone, and not the 7 set above.
    machine->cr4 = osxsave ? 1u << 18 : 0;
    hypervisor.answer = [](cpu::Ghcb& ghcb, uint64_t&, uint64_t&) {
      ghcb.Set(GhcbField::kRax, 0xA), ghcb.Set(GhcbField::kRbx, 0xB);
      ghcb.Set(GhcbField::kRcx, 0xC), ghcb.Set(GhcbField::kRdx, 0xD);
    };
    auto context = Faulting(0x72);
    context.Rax = 0xD;
    // 29 is the vector of #VC. The handler takes it by reference and changes it when another
    // exception is to be raised instead.
    uint32_t vector = 29;
    ASSERT_TRUE(cpu::HandleVmmCommunication(vector, context).has_value());
    EXPECT_EQ(hypervisor.seen_xcr0, osxsave ? 0x7u : 1u);
    EXPECT_EQ(context.Rax, 0xAu);
    EXPECT_EQ(context.Rbx, 0xBu);
    EXPECT_EQ(context.Rdx, 0xDu);
    // CPUID is two bytes long, and the guest must resume after it.
    EXPECT_EQ(context.Rip, kCode + 2);
  }
}

TEST(VcHandler, AnAnswerWithoutItsResultsTakesTheUnsupportedPath) {
  sim::ScopedMachine machine;
  Hypervisor hypervisor(*machine);
  hypervisor.Code({0x0F, 0x31});
  auto context = Faulting(0x6E);
  uint32_t vector = 29;
  EXPECT_EQ(cpu::HandleVmmCommunication(vector, context).error(), EFI_PROTOCOL_ERROR);
  // The first exit asks for RDTSC and gets no registers back. The second reports the unsupported
  // event, with the original exit code 0x6E in info 1.
  ASSERT_EQ(hypervisor.exits.size(), 2u);
  EXPECT_EQ(hypervisor.exits[1].code, 0x8000FFFFu);
  EXPECT_EQ(hypervisor.exits[1].info1, 0x6Eu);
  EXPECT_EQ(vector, 13u);
  // The instruction was not completed, so Rip still points at it for the #GP.
  EXPECT_EQ(context.Rip, kCode);
}

TEST(VcHandler, TheHypervisorMayInjectUdOrGpOnly) {
  struct Case {
    uint64_t event;
    uint32_t vector;
    uint64_t error_code;
  };
  // An event holds the vector in its low byte and the error code in its upper 32 bits, so 0x18 <<
  // 32 must arrive as error code 0x18.
  const Case cases[] = {
      {cpu::kEventValid | cpu::kEventTypeException | 6, 6, 0},
      {cpu::kEventValid | cpu::kEventTypeException | cpu::kEventErrorCodeValid | 13 |
           (uint64_t{0x18} << 32),
       13, 0x18},
      {cpu::kEventValid | cpu::kEventTypeException | 14, 13, 0},  // #PF is not accepted
  };
  for (const auto& c : cases) {
    sim::ScopedMachine machine;
    Hypervisor hypervisor(*machine);
    hypervisor.Code({0x0F, 0x09});
    hypervisor.answer = [&](cpu::Ghcb&, uint64_t& status, uint64_t& event) {
      // A status of 1 asks the guest to raise the exception described in the event.
      status = 1, event = c.event;
    };
    auto context = Faulting(0x89);
    uint32_t vector = 29;
    EXPECT_FALSE(cpu::HandleVmmCommunication(vector, context).has_value());
    EXPECT_EQ(vector, c.vector);
    EXPECT_EQ(context.ExceptionData, c.error_code);
  }
}

TEST(VcHandler, RepOutsbGoesInChunksOfTheSharedBuffer) {
  sim::ScopedMachine machine;
  Hypervisor hypervisor(*machine);
  hypervisor.Code({0xF3, 0x6E});
  std::vector<uint8_t> sent;
  // Multiplying by 7 gives neighbouring bytes different values, so data taken from a wrong offset
  // shows up.
  for (uint64_t i = 0; i < 5000; ++i) machine->RamPointer(kData + i)[0] = uint8_t(i * 7);
  hypervisor.answer = [&](cpu::Ghcb& ghcb, uint64_t&, uint64_t&) {
    const uint64_t count = ghcb.Get(GhcbField::kExitInfo2);
    const uint8_t* buffer = machine->RamPointer(ghcb.Get(GhcbField::kScratch), count);
    sent.insert(sent.end(), buffer, buffer + count);
  };
  auto context = Faulting(0x7B);
  context.Rdx = 0x3F8;
  context.Rcx = 5000;
  context.Rsi = kData;
  uint32_t vector = 29;
  ASSERT_TRUE(cpu::HandleVmmCommunication(vector, context).has_value());
  ASSERT_EQ(hypervisor.exits.size(), 3u);
  // 5000 bytes take two full chunks of 2032 and a rest of 936.
  EXPECT_EQ(hypervisor.exits[0].info2, 2032u);
  EXPECT_EQ(hypervisor.exits[1].info2, 2032u);
  EXPECT_EQ(hypervisor.exits[2].info2, 936u);
  // Port 0x3F8, string, REP, 8-bit, 64-bit addresses.
  EXPECT_EQ(hypervisor.exits[0].info1, (0x3F8u << 16) | 0x4 | 0x8 | 0x10 | 0x200);
  ASSERT_EQ(sent.size(), 5000u);
  EXPECT_EQ(sent[4999], uint8_t(4999 * 7));
  // The registers must end as if the processor had run the whole REP itself: the count used up and
  // RSI past the last byte.
  EXPECT_EQ(context.Rcx, 0u);
  EXPECT_EQ(context.Rsi, kData + 5000);
  EXPECT_EQ(context.Rip, kCode + 2);
}

TEST(VcHandler, PortInWithAnImmediatePort) {
  sim::ScopedMachine machine;
  Hypervisor hypervisor(*machine);
  hypervisor.Code({0x66, 0xE5, 0x71});  // in ax, 0x71
  hypervisor.answer = [](cpu::Ghcb& ghcb, uint64_t&, uint64_t&) {
    ghcb.Set(GhcbField::kRax, 0xBEEF);
  };
  auto context = Faulting(0x7B);
  context.Rax = 0x1111222233334444;
  uint32_t vector = 29;
  ASSERT_TRUE(cpu::HandleVmmCommunication(vector, context).has_value());
  // 0x1 marks an input and 0x20 a 16-bit operand, which comes from the 0x66 prefix.
  EXPECT_EQ(hypervisor.exits[0].info1, (0x71u << 16) | 0x1 | 0x20 | 0x200);
  // A 16-bit load replaces only the low two bytes of RAX and keeps the upper six.
  EXPECT_EQ(context.Rax, 0x111122223333BEEFu);
  EXPECT_EQ(context.Rip, kCode + 3);
}

TEST(VcHandler, MmioLoadsAndStores) {
  struct Case {
    std::vector<uint8_t> code;
    uint64_t exit, address, bytes;
    uint64_t rcx_after;
  };
  // The displacement counts from the end of the six-byte instruction, so the address is 0x10000 +
  // 6 + 0x10 = 0x10016.
  const uint64_t rip_relative = kCode + 6 + 0x10;
  // Exit 0x80000001 is an MMIO read and 0x80000002 a write. A 32-bit load clears the upper half of
  // RCX, movzx clears all above the byte, and movsx copies bit 7 of 0x80 upwards. Stores leave RCX
  // alone. In the last case the displacement 0xFF is -1, which gives 0xFECFFFFF.
  const Case cases[] = {
      {{0x89, 0x4B, 0x08}, 0x80000002, 0xFED00008, 4, 0xFFFFFFFF80000001},     // mov [rbx+8], ecx
      {{0x8B, 0x0D, 0x10, 0, 0, 0}, 0x80000001, rip_relative, 4, 0x80000080},  // mov ecx, [rip+16]
      {{0x48, 0x8B, 0x0B}, 0x80000001, 0xFED00000, 8, 0x1234567880000080},     // mov rcx, [rbx]
      {{0x0F, 0xB6, 0x0B}, 0x80000001, 0xFED00000, 1, 0x80},                   // movzx ecx, byte
      {{0x48, 0x0F, 0xBE, 0x0B}, 0x80000001, 0xFED00000, 1, ~uint64_t{0x7F}},  // movsx rcx
      {{0xC6, 0x43, 0xFF, 0x5A}, 0x80000002, 0xFECFFFFF, 1, 0xFFFFFFFF80000001},  // mov byte
  };
  for (const auto& c : cases) {
    sim::ScopedMachine machine;
    Hypervisor hypervisor(*machine);
    hypervisor.Code(c.code);
    std::vector<uint8_t> stored;
    hypervisor.answer = [&](cpu::Ghcb& ghcb, uint64_t&, uint64_t&) {
      const uint64_t value = 0x1234567880000080;
      uint8_t* buffer = machine->RamPointer(ghcb.Get(GhcbField::kScratch), 8);
      // The stored bytes are saved first, because the next line puts the value for loads into the
      // same buffer.
      stored.assign(buffer, buffer + ghcb.Get(GhcbField::kExitInfo2));
      std::memcpy(buffer, &value, 8);
    };
    auto context = Faulting(0x400);
    context.Rbx = 0xFED00000;
    // The set upper half reveals a 32-bit load that fails to clear it.
    context.Rcx = 0xFFFFFFFF80000001;
    uint32_t vector = 29;
    ASSERT_TRUE(cpu::HandleVmmCommunication(vector, context).has_value()) << int(c.code[0]);
    ASSERT_EQ(hypervisor.exits.size(), 1u);
    EXPECT_EQ(hypervisor.exits[0].code, c.exit);
    EXPECT_EQ(hypervisor.exits[0].info1, c.address);
    EXPECT_EQ(hypervisor.exits[0].info2, c.bytes);
    EXPECT_EQ(context.Rcx, c.rcx_after) << int(c.code[0]);
    EXPECT_EQ(context.Rip, kCode + c.code.size());
    if (c.code[0] == 0xC6) EXPECT_EQ(stored, std::vector<uint8_t>{0x5A});
    // ECX is 0x80000001, which lies in memory with its low byte first.
    if (c.code[0] == 0x89) EXPECT_EQ(stored, (std::vector<uint8_t>{1, 0, 0, 0x80}));
  }
}

TEST(VcHandler, MmioThroughARegisterOperandIsAGeneralProtectionFault) {
  sim::ScopedMachine machine;
  Hypervisor hypervisor(*machine);
  // The ModRM byte 0xC8 names two registers, so there is no memory address to send, and the fault
  // must be raised without any exit.
  hypervisor.Code({0x89, 0xC8});  // mov eax, ecx
  auto context = Faulting(0x400);
  uint32_t vector = 29;
  EXPECT_FALSE(cpu::HandleVmmCommunication(vector, context).has_value());
  EXPECT_EQ(vector, 13u);
  EXPECT_TRUE(hypervisor.exits.empty());
}

TEST(VcHandler, Dr7WritesAreRememberedForReads) {
  sim::ScopedMachine machine;
  Hypervisor hypervisor(*machine);
  hypervisor.Code({0x0F, 0x21, 0xF8});  // mov rax, dr7
  auto read = Faulting(0x27);
  uint32_t vector = 29;
  ASSERT_TRUE(cpu::HandleVmmCommunication(vector, read).has_value());
  // Before any write the handler returns 0x400, the value DR7 has after reset.
  EXPECT_EQ(read.Rax, 0x400u);
  hypervisor.Code({0x0F, 0x23, 0xFB});  // mov dr7, rbx
  auto write = Faulting(0x37);
  write.Rbx = 0x155;
  ASSERT_TRUE(cpu::HandleVmmCommunication(vector, write).has_value());
  // The new value goes to the hypervisor in RAX although the instruction takes it from RBX.
  EXPECT_EQ(hypervisor.seen_rax.back(), 0x155u);
  // The same machine is used for all three steps, since the remembered value has to last from one
  // call to the next. The target is now RCX, so the register must be decoded from the ModRM byte.
  hypervisor.Code({0x0F, 0x21, 0xF9});  // mov rcx, dr7
  auto again = Faulting(0x27);
  ASSERT_TRUE(cpu::HandleVmmCommunication(vector, again).has_value());
  EXPECT_EQ(again.Rcx, 0x155u);
  EXPECT_EQ(again.Rip, kCode + 3);
}

TEST(VcHandler, MsrAccessesAndUnknownExits) {
  sim::ScopedMachine machine;
  Hypervisor hypervisor(*machine);
  hypervisor.Code({0x0F, 0x30});
  auto write = Faulting(0x7C);
  write.Rax = 0x1;
  write.Rcx = 0x1B;
  uint32_t vector = 29;
  ASSERT_TRUE(cpu::HandleVmmCommunication(vector, write).has_value());
  // Info 1 is 1 for WRMSR, which tells it apart from RDMSR under the same exit code.
  EXPECT_EQ(hypervisor.exits[0].info1, 1u);
  EXPECT_EQ(hypervisor.seen_rax[0], 0x1u);
  auto unknown = Faulting(0x1234);
  EXPECT_FALSE(cpu::HandleVmmCommunication(vector, unknown).has_value());
  // An exit code the handler does not know is reported to the hypervisor as unsupported, with the
  // code itself in info 1, and the call fails.
  EXPECT_EQ(hypervisor.exits.back().code, 0x8000FFFFu);
  EXPECT_EQ(hypervisor.exits.back().info1, 0x1234u);
}

}  // namespace
