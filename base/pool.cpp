#include "base/pool.h"

#include <algorithm>
#include <cstring>

#include "base/services.h"

void* PoolAlloc(UINTN size) {
  void* buffer = nullptr;
  if (EFI_ERROR(TheBootServices()->AllocatePool(EfiBootServicesData, size, &buffer))) {
    return nullptr;
  }
  return buffer;
}

void* PoolAllocZeroed(UINTN size) {
  void* buffer = PoolAlloc(size);
  if (buffer != nullptr) std::memset(buffer, 0, size);
  return buffer;
}

void* PoolAllocCopy(UINTN size, const void* source) {
  void* buffer = PoolAlloc(size);
  if (buffer != nullptr && size != 0) std::memcpy(buffer, source, size);
  return buffer;
}

void PoolFree(void* buffer) {
  if (buffer != nullptr) TheBootServices()->FreePool(buffer);
}

void* PoolRealloc(UINTN old_size, UINTN new_size, void* old) {
  void* buffer = PoolAllocZeroed(new_size);
  if (buffer == nullptr) return nullptr;
  if (old != nullptr) {
    std::memcpy(buffer, old, std::min(old_size, new_size));
    PoolFree(old);
  }
  return buffer;
}

namespace {

class BootServicesPool final : public Allocator {
 public:
  void* Allocate(size_t size) override { return PoolAlloc(size); }
  void Release(void* block) override { PoolFree(block); }
};

constinit BootServicesPool g_pool;

}  // namespace

Allocator& ThePoolAllocator() { return g_pool; }
