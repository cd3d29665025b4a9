// Byte-buffer fill, compare and copy, unaligned loads and stores, and GUID copy and compare: the
// routines that every text, list and table of the base library is written against. Each works at
// any alignment, and a length of 0 touches nothing.
#pragma once

#include "uefi/base_types.h"

// Each returns its destination.
void* ZeroBuffer(void* buffer, UINTN length);
void* FillBuffer(void* buffer, UINTN length, UINT8 value);
// Length / 2 copies of the value, low byte first; an odd last byte is left alone.
void* FillBuffer16(void* buffer, UINTN length, UINT16 value);
// Overlapping ranges come out right, whichever lies lower.
void* CopyBuffer(void* destination, const void* source, UINTN length);

// 0 when the ranges are equal (or the same, or empty); otherwise first[i] - second[i] of the first
// unequal bytes, taken as unsigned bytes.
INTN CompareBuffers(const void* first, const void* second, UINTN length);

UINT32 LoadUnaligned32(const void* address);
UINT64 LoadUnaligned64(const void* address);
UINT64 StoreUnaligned64(void* address, UINT64 value);

// GUIDs inside packed records (device paths, packages) may sit at any address, so these take
// untyped pointers rather than an EFI_GUID that would promise its alignment.
void* CopyGuidValue(void* destination, const void* source);
BOOLEAN IsSameGuid(const void* first, const void* second);

UINT32 ReverseBytes32(UINT32 value);
