// The memory routines over the four that the compiler and the runtime already provide; only the
// compare needs a loop of its own, because callers use the size of the difference.
#include "base/memory.h"

#include <bit>
#include <cstring>

void* ZeroBuffer(void* buffer, UINTN length) { return FillBuffer(buffer, length, 0); }

void* FillBuffer(void* buffer, UINTN length, UINT8 value) {
  if (length != 0) std::memset(buffer, value, length);
  return buffer;
}

void* FillBuffer16(void* buffer, UINTN length, UINT16 value) {
  auto* bytes = static_cast<UINT8*>(buffer);
  for (UINTN at = 0; at + sizeof(value) <= length; at += sizeof(value)) {
    std::memcpy(bytes + at, &value, sizeof(value));
  }
  return buffer;
}

void* CopyBuffer(void* destination, const void* source, UINTN length) {
  if (length != 0 && destination != source) std::memmove(destination, source, length);
  return destination;
}

INTN CompareBuffers(const void* first, const void* second, UINTN length) {
  if (first == second) return 0;
  const auto* a = static_cast<const UINT8*>(first);
  const auto* b = static_cast<const UINT8*>(second);
  for (UINTN i = 0; i < length; ++i) {
    if (a[i] != b[i]) return INTN{a[i]} - INTN{b[i]};
  }
  return 0;
}

UINT32 LoadUnaligned32(const void* address) {
  UINT32 value;
  std::memcpy(&value, address, sizeof(value));
  return value;
}

UINT64 LoadUnaligned64(const void* address) {
  UINT64 value;
  std::memcpy(&value, address, sizeof(value));
  return value;
}

UINT64 StoreUnaligned64(void* address, UINT64 value) {
  std::memcpy(address, &value, sizeof(value));
  return value;
}

void* CopyGuidValue(void* destination, const void* source) {
  auto* to = static_cast<UINT8*>(destination);
  const auto* from = static_cast<const UINT8*>(source);
  StoreUnaligned64(to, LoadUnaligned64(from));
  StoreUnaligned64(to + 8, LoadUnaligned64(from + 8));
  return destination;
}

BOOLEAN IsSameGuid(const void* first, const void* second) {
  const auto* a = static_cast<const UINT8*>(first);
  const auto* b = static_cast<const UINT8*>(second);
  return LoadUnaligned64(a) == LoadUnaligned64(b) &&
         LoadUnaligned64(a + 8) == LoadUnaligned64(b + 8);
}

UINT32 ReverseBytes32(UINT32 value) { return std::byteswap(value); }
