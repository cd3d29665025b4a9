// The scope of a call into libcrypto on the machine.
#include "base/crypto/library_scope.h"

#include <cstring>

#include "base/hardware.h"

namespace crypto {
namespace {

constexpr uint32_t kCpuidFeatures = 1;
constexpr uint32_t kRdrandBit = 1u << 30;  // ECX of leaf 1

// What FS (x64) or GS (IA32) points at inside a scope: the canary where the library reads it.
#if defined(__x86_64__)
struct alignas(64) ThreadBlock {
  uint64_t unused[5];
  uint64_t canary;
  uint64_t more[2];
};
static_assert(__builtin_offsetof(ThreadBlock, canary) == 0x28);
#else
struct alignas(64) ThreadBlock {
  uint32_t unused[5];
  uint32_t canary;
  uint32_t more[2];
};
static_assert(__builtin_offsetof(ThreadBlock, canary) == 0x14);
#endif

constinit ThreadBlock g_block = {};
constinit bool g_block_ready = false;
constinit unsigned g_depth = 0;

uintptr_t RandomCanary() {
  uintptr_t value = 0;
  if (hw::Cpuid(kCpuidFeatures).ecx & kRdrandBit) {
    for (int tries = 0; tries < 10; ++tries) {
      bool done = false;
      asm volatile("rdrand %0; setc %1" : "=r"(value), "=qm"(done) : : "cc");
      if (done) break;
    }
  }
  // Without RDRAND the time-stamp counter at first use; the low byte stays 0, as C libraries
  // keep it, so that a string overflow cannot copy the canary.
  value ^= static_cast<uintptr_t>(hw::ReadTsc() * 0x9E3779B97F4A7C15ull);
  return value & ~uintptr_t{0xFF};
}

#if defined(__x86_64__)
constexpr uint32_t kFsBaseMsr = 0xC0000100;
#else
// GS gets a base through a descriptor of its own, in a copy of the current GDT with one more
// entry: a flat 4 GB read/write data segment (already accessed, so the processor never writes
// the descriptor) whose base is the block.
constexpr size_t kMaxDescriptors = 63;
alignas(8) constinit uint64_t g_gdt[kMaxDescriptors + 1] = {};

uint64_t DataDescriptor(uint32_t base) {
  constexpr uint64_t kLimitLow = 0xFFFF, kAccessData = 0x93, kLimitHighAndFlags = 0xCF;
  return kLimitLow | (uint64_t{base & 0xFFFFFF} << 16) | (kAccessData << 40) |
         (kLimitHighAndFlags << 48) | (uint64_t{base >> 24} << 56);
}

uint16_t ReadGs() {
  uint16_t selector = 0;
  asm volatile("mov %%gs, %0" : "=r"(selector));
  return selector;
}

void LoadGs(uint16_t selector) { asm volatile("mov %0, %%gs" : : "r"(selector) : "memory"); }
#endif

}  // namespace

CallScope::CallScope() {
  interrupts_were_on_ = hw::InterruptsEnabled();
#if defined(__x86_64__)
  hw::DisableInterrupts();
#endif
  if (g_depth++ == 0) {
    if (!g_block_ready) {
      g_block.canary = RandomCanary();
      g_block_ready = true;
    }
    EnterBlock();
  }
}

void InterruptsOffAgainInScope() {
#if defined(__x86_64__)
  if (g_depth != 0) hw::DisableInterrupts();
#endif
}

CallScope::~CallScope() {
  if (--g_depth == 0) LeaveBlock();
#if defined(__x86_64__)
  if (interrupts_were_on_) hw::EnableInterrupts();
#endif
}

#if defined(__x86_64__)
void CallScope::EnterBlock() {
  saved_base_ = hw::ReadMsr(kFsBaseMsr);
  hw::WriteMsr(kFsBaseMsr, reinterpret_cast<uintptr_t>(&g_block));
}

void CallScope::LeaveBlock() { hw::WriteMsr(kFsBaseMsr, saved_base_); }
#else
void CallScope::EnterBlock() {
  const hw::DescriptorTableRegister gdt = hw::ReadGdtr();
  const size_t count = (size_t{gdt.limit} + 1) / sizeof(uint64_t);
  // A GDT this copy cannot hold keeps the flat GS, and the canary at linear 0x14.
  if (count == 0 || count > kMaxDescriptors) return;
  // The processor's table may change between scopes (the DXE core takes the security phase's),
  // so each outermost scope copies it anew; interrupts meanwhile see the same descriptors.
  const bool interrupts = hw::InterruptsEnabled();
  hw::DisableInterrupts();
  std::memcpy(g_gdt, reinterpret_cast<const void*>(gdt.base), count * sizeof(uint64_t));
  g_gdt[count] = DataDescriptor(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&g_block)));
  saved_gdt_base_ = gdt.base;
  saved_gdt_limit_ = gdt.limit;
  saved_selector_ = ReadGs();
  hw::LoadGdtr({static_cast<uint16_t>((count + 1) * sizeof(uint64_t) - 1),
                reinterpret_cast<uintptr_t>(g_gdt)});
  LoadGs(static_cast<uint16_t>(count * sizeof(uint64_t)));
  switched_ = true;
  if (interrupts) hw::EnableInterrupts();
}

void CallScope::LeaveBlock() {
  if (!switched_) return;
  const bool interrupts = hw::InterruptsEnabled();
  hw::DisableInterrupts();
  LoadGs(saved_selector_);
  hw::LoadGdtr({saved_gdt_limit_, saved_gdt_base_});
  if (interrupts) hw::EnableInterrupts();
}
#endif

}  // namespace crypto
