// The one seam between the firmware and the hardware. Ports, MMIO, model-specific registers,
// CPUID, control registers and physical memory are reached only through these functions. The
// machine build links platform/hardware/machine.cpp; host tests link the simulated devices of
// tests/host/sim, so the same product code runs against both.
#pragma once

#include "uefi/base_types.h"

namespace hw {

uint8_t In8(uint16_t port);
uint16_t In16(uint16_t port);
uint32_t In32(uint16_t port);
void Out8(uint16_t port, uint8_t value);
void Out16(uint16_t port, uint16_t value);
void Out32(uint16_t port, uint32_t value);
// `count` elements of `width` bytes (1, 2 or 4) through one port, by one REP INS or REP OUTS.
void InString(uint16_t port, int width, void* buffer, size_t count);
void OutString(uint16_t port, int width, const void* buffer, size_t count);

// Memory-mapped registers and physical memory, by physical address. On the machine the firmware
// runs identity-mapped, so these are plain volatile accesses; the simulation maps the address to
// its devices and RAM.
uint8_t Read8(uint64_t address);
uint16_t Read16(uint64_t address);
uint32_t Read32(uint64_t address);
uint64_t Read64(uint64_t address);
void Write8(uint64_t address, uint8_t value);
void Write16(uint64_t address, uint16_t value);
void Write32(uint64_t address, uint32_t value);
void Write64(uint64_t address, uint64_t value);

// A pointer through which code may use physical memory directly (page tables, HOB lists, images).
// The simulation gives a pointer into its RAM.
void* PhysicalPointer(uint64_t address);
// The physical address of the firmware's own memory (its stack, globals and pool), for devices
// that reach it by DMA. The firmware runs identity-mapped, so this is the address itself.
uint64_t PhysicalAddressOf(const void* pointer);

uint64_t ReadMsr(uint32_t index);
void WriteMsr(uint32_t index, uint64_t value);

struct CpuidResult {
  uint32_t eax, ebx, ecx, edx;
};
CpuidResult Cpuid(uint32_t leaf, uint32_t subleaf = 0);

uintptr_t ReadCr0();
uintptr_t ReadCr2();
uintptr_t ReadCr3();
uintptr_t ReadCr4();
void WriteCr0(uintptr_t value);
void WriteCr3(uintptr_t value);
void WriteCr4(uintptr_t value);
// XCR0, by XGETBV; only valid while CR4.OSXSAVE is set.
uint64_t ReadXcr0();

struct DescriptorTableRegister {
  uint16_t limit;
  uintptr_t base;
};
// LIDT.
void LoadIdtr(const DescriptorTableRegister& idtr);
DescriptorTableRegister ReadIdtr();
DescriptorTableRegister ReadGdtr();
// LGDT; the segment registers keep their selectors.
void LoadGdtr(const DescriptorTableRegister& gdtr);
uint16_t ReadCs();
uint16_t ReadDs();

uint64_t ReadTsc();
void WriteBackInvalidateCaches();
// CLFLUSH of the cache line that holds `address`.
void FlushCacheLine(uint64_t address);
void DisableInterrupts();
void EnableInterrupts();
bool InterruptsEnabled();
// Halts until the next interrupt (or, in the simulation, lets simulated time move on).
void Halt();
void CpuPause();
// VMGEXIT: hands control to the hypervisor, which reads and answers the guest-hypervisor
// communication block named by MSR 0xC0010130 (SEV-ES guests only).
void VmgExit();

}  // namespace hw
