// Memory for the owning types. Each phase installs the allocator it has (PEI services, the
// boot-services pool, the SMM pool, the host's heap in tests) when a module starts; every
// allocation can fail and says so with a null pointer, which the owning types turn into
// EFI_OUT_OF_RESOURCES.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

#include "base/result.h"

class Allocator {
 public:
  // Blocks are aligned to 8 bytes, as pool memory is.
  virtual void* Allocate(size_t size) = 0;
  virtual void Release(void* block) = 0;

 protected:
  ~Allocator() = default;
};

// The allocator that the owning types use. A module installs its phase's allocator first thing.
Allocator& CurrentAllocator();
void InstallAllocator(Allocator& allocator);

// One object of T in allocated memory; destroys and releases it when it goes.
template <typename T>
class Owned {
 public:
  Owned() = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      Reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  ~Owned() { Reset(); }

  template <typename... Args>
  static Result<Owned> Make(Args&&... args) {
    void* memory = CurrentAllocator().Allocate(sizeof(T));
    if (memory == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
    Owned owned;
    owned.object_ = new (memory) T(std::forward<Args>(args)...);
    return owned;
  }

  // Hands the object to code that will free it through Adopt or by hand (a C interface).
  T* Release() { return std::exchange(object_, nullptr); }
  static Owned Adopt(T* object) {
    Owned owned;
    owned.object_ = object;
    return owned;
  }

  void Reset() {
    if (object_ != nullptr) {
      object_->~T();
      CurrentAllocator().Release(object_);
      object_ = nullptr;
    }
  }

  // Hands the object's address to `move`, which may change it: a runtime driver moves its
  // pointers when the operating system gives memory new addresses.
  template <typename Move>
  void MoveAddress(Move&& move) {
    move(object_);
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};
