// The cryptographic library's heap over the phase's allocator.
#include "base/crypto/crypto_heap.h"

#include <cstring>

#include "base/allocator.h"

namespace crypto {
namespace {

constexpr UINT32 kSignature = 0x64686D63;  // "cmhd"

struct CryptoHeader {
  UINT32 signature;
  UINT32 reserved;
  UINT32 size;
};
static_assert(sizeof(CryptoHeader) == kCryptoHeaderSize);

uint8_t* HeaderOf(void* block) { return static_cast<uint8_t*>(block) - kCryptoHeaderSize; }

}  // namespace

void* CryptoMalloc(size_t size) {
  size_t total = 0;
  if (__builtin_add_overflow(size, kCryptoHeaderSize, &total) || size > UINT32{0xFFFFFFFF}) {
    return nullptr;
  }
  auto* memory = static_cast<uint8_t*>(CurrentAllocator().Allocate(total));
  if (memory == nullptr) return nullptr;
  const CryptoHeader header = {kSignature, 0, static_cast<UINT32>(size)};
  std::memcpy(memory, &header, sizeof(header));
  return memory + kCryptoHeaderSize;
}

void CryptoFree(void* block) {
  if (block != nullptr) CurrentAllocator().Release(HeaderOf(block));
}

void* CryptoRealloc(void* block, size_t size) {
  if (block == nullptr) return CryptoMalloc(size);
  if (size == 0) {
    CryptoFree(block);
    return nullptr;
  }
  void* grown = CryptoMalloc(size);
  if (grown == nullptr) return nullptr;
  CryptoHeader header;
  std::memcpy(&header, HeaderOf(block), sizeof(header));
  std::memcpy(grown, block, header.size < size ? header.size : size);
  CryptoFree(block);
  return grown;
}

}  // namespace crypto
