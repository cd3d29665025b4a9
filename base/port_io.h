// Processor I/O ports and memory-mapped registers by the width of one access, for code that
// reaches a device register by a number it was given (the memory-modify command). Each access is
// exactly one instruction of that width, reached through the hardware seam.
#pragma once

#include "uefi/base_types.h"

UINT8 ReadPort8(UINT16 port);
UINT16 ReadPort16(UINT16 port);
UINT32 ReadPort32(UINT16 port);
// The processor has no 64-bit port access: the port is not touched and the result is 0.
UINT64 ReadPort64(UINT16 port);
// Each write returns the value written.
UINT8 WritePort8(UINT16 port, UINT8 value);
UINT16 WritePort16(UINT16 port, UINT16 value);
UINT32 WritePort32(UINT16 port, UINT32 value);

UINT8 ReadMmio8(const volatile void* address);
UINT16 ReadMmio16(const volatile void* address);
UINT32 ReadMmio32(const volatile void* address);
UINT64 ReadMmio64(const volatile void* address);
UINT8 WriteMmio8(volatile void* address, UINT8 value);
UINT16 WriteMmio16(volatile void* address, UINT16 value);
UINT32 WriteMmio32(volatile void* address, UINT32 value);
UINT64 WriteMmio64(volatile void* address, UINT64 value);

// One access of `size` bytes, a width the caller names at run time (the I/O protocols): memory
// takes 1, 2, 4 or 8, where any other size is 8; a port takes 1, 2 or 4, where any other is 4.
uint64_t ReadMemoryOfSize(uint64_t address, size_t size);
void WriteMemoryOfSize(uint64_t address, size_t size, uint64_t value);
uint64_t ReadPortOfSize(uint16_t port, size_t size);
void WritePortOfSize(uint16_t port, size_t size, uint64_t value);

// Stands before and after every register access, so that the compiler neither merges, moves nor
// drops the access together with the memory operations around it.
inline void CompilerBarrier() { asm volatile("" : : : "memory"); }
