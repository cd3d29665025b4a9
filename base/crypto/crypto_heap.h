// The heap that the cryptographic library is given: each block carries a 12-byte header
// (signature "cmhd", reserved, size) so that a reallocation knows how much to copy. Blocks come
// from the phase's allocator (boot-services pool in DXE, SMM pool in SMM).
#pragma once

#include <cstddef>

namespace crypto {

inline constexpr size_t kCryptoHeaderSize = 12;

// Null when memory is short, and when the size with its header does not fit in a UINTN.
void* CryptoMalloc(size_t size);
void CryptoFree(void* block);
// Size 0 frees and gives null; a null block allocates.
void* CryptoRealloc(void* block, size_t size);

}  // namespace crypto
