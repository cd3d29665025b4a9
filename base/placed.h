// Storage for one object that a module builds once its arguments are known and keeps for the
// rest of the boot: a global without a constructor that runs before the module does.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

template <typename T>
class Placed {
 public:
  template <typename... Args>
  T& Emplace(Args&&... args) {
    return *new (bytes_) T(std::forward<Args>(args)...);
  }
  T& operator*() { return *std::launder(reinterpret_cast<T*>(bytes_)); }
  T* operator->() { return &**this; }

 private:
  alignas(T) uint8_t bytes_[sizeof(T)] = {};
};
