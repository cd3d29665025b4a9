// Memory from the boot-services pool. Every buffer that this library, or a protocol it calls,
// hands to a caller is pool memory of type EfiBootServicesData, returned with PoolFree. Pooled<T>
// owns one such buffer and returns it when it goes, so no caller frees by hand.
#pragma once

#include <type_traits>
#include <utility>

#include "base/allocator.h"
#include "uefi/base_types.h"

// Each gives null when the pool has no room.
void* PoolAlloc(UINTN size);
void* PoolAllocZeroed(UINTN size);
void* PoolAllocCopy(UINTN size, const void* source);

// Returns a buffer to the pool; null is ignored.
void PoolFree(void* buffer);

// A new zeroed buffer of new_size bytes that holds the first min(old_size, new_size) bytes of
// `old`, which is freed (old may be null). When the pool has no room the result is null and
// `old` stays as it was, still owned by the caller.
void* PoolRealloc(UINTN old_size, UINTN new_size, void* old);

// The pool as the allocator of the owning types (Buffer, Vector, WideString, Owned), so that
// what they release can be handed on as pool memory. The start-up step that keeps the boot
// services installs it.
Allocator& ThePoolAllocator();

// Owns one pool buffer; empty stands for the null that the C interfaces return.
template <typename T>
class Pooled {
 public:
  Pooled() = default;
  Pooled(const Pooled&) = delete;
  Pooled& operator=(const Pooled&) = delete;
  Pooled(Pooled&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  Pooled& operator=(Pooled&& other) noexcept {
    if (this != &other) {
      Reset();
      pointer_ = std::exchange(other.pointer_, nullptr);
    }
    return *this;
  }
  ~Pooled() { Reset(); }

  // Takes over a buffer that came from the pool, or null.
  static Pooled Adopt(T* pointer) {
    Pooled pooled;
    pooled.pointer_ = pointer;
    return pooled;
  }
  static Pooled Adopt(void* pointer)
    requires(!std::is_void_v<T>)
  {
    return Adopt(static_cast<T*>(pointer));
  }

  T* get() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  template <typename U = T>
    requires(!std::is_void_v<U>)
  U* operator->() const {
    return pointer_;
  }
  template <typename U = T>
    requires(!std::is_void_v<U>)
  U& operator*() const {
    return *pointer_;
  }

  // Hands the buffer to a caller who frees it with PoolFree.
  T* Release() { return std::exchange(pointer_, nullptr); }

  void Reset() { PoolFree(std::exchange(pointer_, nullptr)); }

 private:
  T* pointer_ = nullptr;
};
