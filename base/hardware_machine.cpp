// The hardware seam on a real (virtual) x86 processor: each function is one instruction.
#include "base/hardware.h"

namespace hw {

uint8_t In8(uint16_t port) {
  uint8_t value;
  asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port) : "memory");
  return value;
}
uint16_t In16(uint16_t port) {
  uint16_t value;
  asm volatile("inw %1, %0" : "=a"(value) : "Nd"(port) : "memory");
  return value;
}
uint32_t In32(uint16_t port) {
  uint32_t value;
  asm volatile("inl %1, %0" : "=a"(value) : "Nd"(port) : "memory");
  return value;
}
void Out8(uint16_t port, uint8_t value) {
  asm volatile("outb %0, %1" : : "a"(value), "Nd"(port) : "memory");
}
void Out16(uint16_t port, uint16_t value) {
  asm volatile("outw %0, %1" : : "a"(value), "Nd"(port) : "memory");
}
void Out32(uint16_t port, uint32_t value) {
  asm volatile("outl %0, %1" : : "a"(value), "Nd"(port) : "memory");
}

void InString(uint16_t port, int width, void* buffer, size_t count) {
  switch (width) {
    case 1:
      asm volatile("rep insb" : "+D"(buffer), "+c"(count) : "d"(port) : "memory");
      break;
    case 2:
      asm volatile("rep insw" : "+D"(buffer), "+c"(count) : "d"(port) : "memory");
      break;
    default:
      asm volatile("rep insl" : "+D"(buffer), "+c"(count) : "d"(port) : "memory");
      break;
  }
}
void OutString(uint16_t port, int width, const void* buffer, size_t count) {
  switch (width) {
    case 1:
      asm volatile("rep outsb" : "+S"(buffer), "+c"(count) : "d"(port) : "memory");
      break;
    case 2:
      asm volatile("rep outsw" : "+S"(buffer), "+c"(count) : "d"(port) : "memory");
      break;
    default:
      asm volatile("rep outsl" : "+S"(buffer), "+c"(count) : "d"(port) : "memory");
      break;
  }
}

// A device access orders the memory accesses around it, as a call into another file would: a
// doorbell must follow the descriptors it announces, a status read must precede their reading.
template <typename T>
static T ReadVolatile(uint64_t address) {
  const T value = *reinterpret_cast<volatile T*>(static_cast<uintptr_t>(address));
  asm volatile("" : : : "memory");
  return value;
}
template <typename T>
static void WriteVolatile(uint64_t address, T value) {
  asm volatile("" : : : "memory");
  *reinterpret_cast<volatile T*>(static_cast<uintptr_t>(address)) = value;
}

uint8_t Read8(uint64_t address) { return ReadVolatile<uint8_t>(address); }
uint16_t Read16(uint64_t address) { return ReadVolatile<uint16_t>(address); }
uint32_t Read32(uint64_t address) { return ReadVolatile<uint32_t>(address); }
void Write8(uint64_t address, uint8_t value) { WriteVolatile(address, value); }
void Write16(uint64_t address, uint16_t value) { WriteVolatile(address, value); }
void Write32(uint64_t address, uint32_t value) { WriteVolatile(address, value); }

#if defined(__x86_64__)
uint64_t Read64(uint64_t address) { return ReadVolatile<uint64_t>(address); }
void Write64(uint64_t address, uint64_t value) { WriteVolatile(address, value); }
#else
// 32-bit code reaches a 64-bit register as two 32-bit accesses, low half first, which the devices
// we drive accept.
uint64_t Read64(uint64_t address) {
  uint64_t low = Read32(address);
  return low | (uint64_t{Read32(address + 4)} << 32);
}
void Write64(uint64_t address, uint64_t value) {
  Write32(address, static_cast<uint32_t>(value));
  Write32(address + 4, static_cast<uint32_t>(value >> 32));
}
#endif

void* PhysicalPointer(uint64_t address) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(address));
}

uint64_t PhysicalAddressOf(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

uint64_t ReadMsr(uint32_t index) {
  uint32_t low, high;
  asm volatile("rdmsr" : "=a"(low), "=d"(high) : "c"(index) : "memory");
  return (uint64_t{high} << 32) | low;
}
void WriteMsr(uint32_t index, uint64_t value) {
  asm volatile("wrmsr"
               :
               : "c"(index), "a"(static_cast<uint32_t>(value)),
                 "d"(static_cast<uint32_t>(value >> 32))
               : "memory");
}

CpuidResult Cpuid(uint32_t leaf, uint32_t subleaf) {
  CpuidResult result;
  asm volatile("cpuid"
               : "=a"(result.eax), "=b"(result.ebx), "=c"(result.ecx), "=d"(result.edx)
               : "a"(leaf), "c"(subleaf));
  return result;
}

#define ZERA_CONTROL_REGISTER(number)                      \
  uintptr_t ReadCr##number() {                             \
    uintptr_t value;                                       \
    asm volatile("mov %%cr" #number ", %0" : "=r"(value)); \
    return value;                                          \
  }
ZERA_CONTROL_REGISTER(0)
ZERA_CONTROL_REGISTER(2)
ZERA_CONTROL_REGISTER(3)
ZERA_CONTROL_REGISTER(4)
#undef ZERA_CONTROL_REGISTER

void WriteCr0(uintptr_t value) { asm volatile("mov %0, %%cr0" : : "r"(value) : "memory"); }
void WriteCr3(uintptr_t value) { asm volatile("mov %0, %%cr3" : : "r"(value) : "memory"); }
void WriteCr4(uintptr_t value) { asm volatile("mov %0, %%cr4" : : "r"(value) : "memory"); }

uint64_t ReadXcr0() {
  uint32_t low, high;
  asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (uint64_t{high} << 32) | low;
}

void LoadIdtr(const DescriptorTableRegister& idtr) {
  struct [[gnu::packed]] {
    uint16_t limit;
    uintptr_t base;
  } value = {idtr.limit, idtr.base};
  asm volatile("lidt %0" : : "m"(value) : "memory");
}

DescriptorTableRegister ReadIdtr() {
  struct [[gnu::packed]] {
    uint16_t limit;
    uintptr_t base;
  } idtr;
  asm volatile("sidt %0" : "=m"(idtr));
  return {idtr.limit, idtr.base};
}

DescriptorTableRegister ReadGdtr() {
  struct [[gnu::packed]] {
    uint16_t limit;
    uintptr_t base;
  } gdtr;
  asm volatile("sgdt %0" : "=m"(gdtr));
  return {gdtr.limit, gdtr.base};
}

void LoadGdtr(const DescriptorTableRegister& gdtr) {
  struct [[gnu::packed]] {
    uint16_t limit;
    uintptr_t base;
  } value = {gdtr.limit, gdtr.base};
  asm volatile("lgdt %0" : : "m"(value) : "memory");
}

uint16_t ReadDs() {
  uint16_t selector;
  asm volatile("mov %%ds, %0" : "=r"(selector));
  return selector;
}

uint16_t ReadCs() {
  uint16_t selector;
  asm volatile("mov %%cs, %0" : "=r"(selector));
  return selector;
}

uint64_t ReadTsc() {
  uint32_t low, high;
  asm volatile("rdtsc" : "=a"(low), "=d"(high));
  return (uint64_t{high} << 32) | low;
}

void WriteBackInvalidateCaches() { asm volatile("wbinvd" : : : "memory"); }
void FlushCacheLine(uint64_t address) {
  asm volatile("clflush (%0)" : : "r"(static_cast<uintptr_t>(address)) : "memory");
}
void DisableInterrupts() { asm volatile("cli" : : : "memory"); }
void EnableInterrupts() { asm volatile("sti" : : : "memory"); }
bool InterruptsEnabled() {
  uintptr_t flags;
  asm volatile("pushf; pop %0" : "=r"(flags));
  constexpr uintptr_t kInterruptFlag = 1u << 9;
  return (flags & kInterruptFlag) != 0;
}
void Halt() { asm volatile("hlt" : : : "memory"); }
void CpuPause() { asm volatile("pause" : : : "memory"); }
// REP VMMCALL is VMGEXIT; spelled in bytes for assemblers that do not know it.
void VmgExit() { asm volatile(".byte 0xF3, 0x0F, 0x01, 0xD9" : : : "memory"); }

}  // namespace hw
