// What the two processor builds of the exception code differ in: the context layout, the IDT
// gate, and the dump's register lines.
#pragma once

#include <cstddef>

#include "uefi/debug_support.h"

namespace cpu {

inline constexpr uint32_t kInterruptGate = 0x8E;
inline constexpr uint64_t kFlagsInterruptEnable = 1u << 9;

// A dump line of register fields, by their offsets in the context.
struct RegisterLine {
  const char* format;
  uint16_t fields[5];
  uint8_t count;
  // The line shows where the field lies, not what it holds.
  bool address_of = false;
};

struct Ia32Arch {
  using Context = EFI_SYSTEM_CONTEXT_IA32;
  using Word = UINT32;
  static constexpr size_t kGateSize = 8;
  static constexpr const char* kHeader =
      "!!!! IA32 Exception Type - %02x(%a)  CPU Apic ID - %08x !!!!\n";
  static constexpr const char* kExceptionData = "ExceptionData - %08x";

  struct Frame {
    Word ip, cs, flags, sp, ss, data;
  };
  static Frame SaveFrame(const Context& c) {
    return {c.Eip, c.Cs, c.Eflags, c.Esp, c.Ss, c.ExceptionData};
  }
  static void RestoreFrame(Context& c, const Frame& f) {
    c.Eip = f.ip, c.Cs = f.cs, c.Eflags = f.flags, c.Esp = f.sp, c.Ss = f.ss;
    c.ExceptionData = f.data;
  }
  static uint64_t Ip(const Context& c) { return c.Eip; }
  static void SetIp(Context& c, uint64_t ip) { c.Eip = static_cast<UINT32>(ip); }
  static UINT32& Flags(Context& c) { return c.Eflags; }

  static uint64_t ReadGate(const uint8_t* gate);
  static void WriteGate(uint8_t* gate, uint64_t handler, uint16_t selector);

#define ZERA_FIELD(name) static_cast<uint16_t>(offsetof(EFI_SYSTEM_CONTEXT_IA32, name))
  static constexpr RegisterLine kRegisterLines[] = {
      {"EIP  - %08x, CS  - %08x, EFLAGS - %08x\n",
       {ZERA_FIELD(Eip), ZERA_FIELD(Cs), ZERA_FIELD(Eflags)},
       3},
      {"EAX  - %08x, ECX - %08x, EDX - %08x, EBX - %08x\n",
       {ZERA_FIELD(Eax), ZERA_FIELD(Ecx), ZERA_FIELD(Edx), ZERA_FIELD(Ebx)},
       4},
      {"ESP  - %08x, EBP - %08x, ESI - %08x, EDI - %08x\n",
       {ZERA_FIELD(Esp), ZERA_FIELD(Ebp), ZERA_FIELD(Esi), ZERA_FIELD(Edi)},
       4},
      {"DS   - %08x, ES  - %08x, FS  - %08x, GS  - %08x, SS - %08x\n",
       {ZERA_FIELD(Ds), ZERA_FIELD(Es), ZERA_FIELD(Fs), ZERA_FIELD(Gs), ZERA_FIELD(Ss)},
       5},
      {"CR0  - %08x, CR2 - %08x, CR3 - %08x, CR4 - %08x\n",
       {ZERA_FIELD(Cr0), ZERA_FIELD(Cr2), ZERA_FIELD(Cr3), ZERA_FIELD(Cr4)},
       4},
      {"DR0  - %08x, DR1 - %08x, DR2 - %08x, DR3 - %08x\n",
       {ZERA_FIELD(Dr0), ZERA_FIELD(Dr1), ZERA_FIELD(Dr2), ZERA_FIELD(Dr3)},
       4},
      {"DR6  - %08x, DR7 - %08x\n", {ZERA_FIELD(Dr6), ZERA_FIELD(Dr7)}, 2},
      {"GDTR - %08x %08x, IDTR - %08x %08x\n",
       {ZERA_FIELD(Gdtr[0]), ZERA_FIELD(Gdtr[1]), ZERA_FIELD(Idtr[0]), ZERA_FIELD(Idtr[1])},
       4},
      {"LDTR - %08x, TR - %08x\n", {ZERA_FIELD(Ldtr), ZERA_FIELD(Tr)}, 2},
      {"FXSAVE_STATE - %08x\n", {ZERA_FIELD(FxSaveState)}, 1, true},
  };
#undef ZERA_FIELD
};

struct X64Arch {
  using Context = EFI_SYSTEM_CONTEXT_X64;
  using Word = UINT64;
  static constexpr size_t kGateSize = 16;
  static constexpr const char* kHeader =
      "!!!! X64 Exception Type - %02x(%a)  CPU Apic ID - %08x !!!!\n";
  static constexpr const char* kExceptionData = "ExceptionData - %016lx";

  struct Frame {
    Word ip, cs, flags, sp, ss, data;
  };
  static Frame SaveFrame(const Context& c) {
    return {c.Rip, c.Cs, c.Rflags, c.Rsp, c.Ss, c.ExceptionData};
  }
  static void RestoreFrame(Context& c, const Frame& f) {
    c.Rip = f.ip, c.Cs = f.cs, c.Rflags = f.flags, c.Rsp = f.sp, c.Ss = f.ss;
    c.ExceptionData = f.data;
  }
  static uint64_t Ip(const Context& c) { return c.Rip; }
  static void SetIp(Context& c, uint64_t ip) { c.Rip = ip; }
  static UINT64& Flags(Context& c) { return c.Rflags; }

  static uint64_t ReadGate(const uint8_t* gate);
  static void WriteGate(uint8_t* gate, uint64_t handler, uint16_t selector);

#define ZERA_FIELD(name) static_cast<uint16_t>(offsetof(EFI_SYSTEM_CONTEXT_X64, name))
  static constexpr RegisterLine kRegisterLines[] = {
      {"RIP  - %016lx, CS  - %016lx, RFLAGS - %016lx\n",
       {ZERA_FIELD(Rip), ZERA_FIELD(Cs), ZERA_FIELD(Rflags)},
       3},
      {"RAX  - %016lx, RCX - %016lx, RDX - %016lx\n",
       {ZERA_FIELD(Rax), ZERA_FIELD(Rcx), ZERA_FIELD(Rdx)},
       3},
      {"RBX  - %016lx, RSP - %016lx, RBP - %016lx\n",
       {ZERA_FIELD(Rbx), ZERA_FIELD(Rsp), ZERA_FIELD(Rbp)},
       3},
      {"RSI  - %016lx, RDI - %016lx\n", {ZERA_FIELD(Rsi), ZERA_FIELD(Rdi)}, 2},
      {"R8   - %016lx, R9  - %016lx, R10 - %016lx\n",
       {ZERA_FIELD(R8), ZERA_FIELD(R9), ZERA_FIELD(R10)},
       3},
      {"R11  - %016lx, R12 - %016lx, R13 - %016lx\n",
       {ZERA_FIELD(R11), ZERA_FIELD(R12), ZERA_FIELD(R13)},
       3},
      {"R14  - %016lx, R15 - %016lx\n", {ZERA_FIELD(R14), ZERA_FIELD(R15)}, 2},
      {"DS   - %016lx, ES  - %016lx, FS  - %016lx\n",
       {ZERA_FIELD(Ds), ZERA_FIELD(Es), ZERA_FIELD(Fs)},
       3},
      {"GS   - %016lx, SS  - %016lx\n", {ZERA_FIELD(Gs), ZERA_FIELD(Ss)}, 2},
      {"CR0  - %016lx, CR2 - %016lx, CR3 - %016lx\n",
       {ZERA_FIELD(Cr0), ZERA_FIELD(Cr2), ZERA_FIELD(Cr3)},
       3},
      {"CR4  - %016lx, CR8 - %016lx\n", {ZERA_FIELD(Cr4), ZERA_FIELD(Cr8)}, 2},
      {"DR0  - %016lx, DR1 - %016lx, DR2 - %016lx\n",
       {ZERA_FIELD(Dr0), ZERA_FIELD(Dr1), ZERA_FIELD(Dr2)},
       3},
      {"DR3  - %016lx, DR6 - %016lx, DR7 - %016lx\n",
       {ZERA_FIELD(Dr3), ZERA_FIELD(Dr6), ZERA_FIELD(Dr7)},
       3},
      {"GDTR - %016lx %016lx, LDTR - %016lx\n",
       {ZERA_FIELD(Gdtr[0]), ZERA_FIELD(Gdtr[1]), ZERA_FIELD(Ldtr)},
       3},
      {"IDTR - %016lx %016lx,   TR - %016lx\n",
       {ZERA_FIELD(Idtr[0]), ZERA_FIELD(Idtr[1]), ZERA_FIELD(Tr)},
       3},
      {"FXSAVE_STATE - %016lx\n", {ZERA_FIELD(FxSaveState)}, 1, true},
  };
#undef ZERA_FIELD
};

}  // namespace cpu
