// A growable array whose growth can fail. Appending returns a Result; nothing is lost when the
// memory runs out, the vector just stays as it was.
#pragma once

#include <cstring>
#include <span>
#include <type_traits>
#include <utility>

#include "base/allocator.h"

template <typename T>
class Vector {
 public:
  Vector() = default;
  Vector(const Vector&) = delete;
  Vector& operator=(const Vector&) = delete;
  Vector(Vector&& other) noexcept
      : items_(std::exchange(other.items_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  Vector& operator=(Vector&& other) noexcept {
    if (this != &other) {
      Clear();
      Free();
      items_ = std::exchange(other.items_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  ~Vector() {
    Clear();
    Free();
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return items_; }
  const T* data() const { return items_; }
  T* begin() { return items_; }
  T* end() { return items_ + size_; }
  const T* begin() const { return items_; }
  const T* end() const { return items_ + size_; }
  T& operator[](size_t index) { return items_[index]; }
  const T& operator[](size_t index) const { return items_[index]; }
  T& back() { return items_[size_ - 1]; }
  const T& back() const { return items_[size_ - 1]; }
  operator std::span<T>() { return {items_, size_}; }
  operator std::span<const T>() const { return {items_, size_}; }

  // Hands the items' address to `move`, which may change it (see Owned::MoveAddress).
  template <typename Move>
  void MoveAddress(Move&& move) {
    move(items_);
  }

  Result<> Reserve(size_t capacity) {
    if (capacity <= capacity_) return {};
    if (capacity > SIZE_MAX / sizeof(T)) return Failure(EFI_OUT_OF_RESOURCES);
    T* grown = static_cast<T*>(CurrentAllocator().Allocate(capacity * sizeof(T)));
    if (grown == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
    for (size_t i = 0; i < size_; ++i) {
      new (&grown[i]) T(std::move(items_[i]));
      items_[i].~T();
    }
    Free();
    items_ = grown;
    capacity_ = capacity;
    return {};
  }

  template <typename... Args>
  Result<> Append(Args&&... args) {
    if (size_ == capacity_) TRY(Reserve(capacity_ < 4 ? 4 : capacity_ * 2));
    new (&items_[size_]) T(std::forward<Args>(args)...);
    ++size_;
    return {};
  }

  Result<> Insert(size_t index, T item) {
    if (index > size_) return Failure(EFI_INVALID_PARAMETER);
    TRY(Append(std::move(item)));
    for (size_t i = size_ - 1; i > index; --i) std::swap(items_[i], items_[i - 1]);
    return {};
  }

  void Erase(size_t index) {
    for (size_t i = index; i + 1 < size_; ++i) items_[i] = std::move(items_[i + 1]);
    PopBack();
  }

  void PopBack() {
    --size_;
    items_[size_].~T();
  }

  void Clear() {
    while (size_ != 0) PopBack();
  }

 private:
  void Free() {
    if (items_ != nullptr) CurrentAllocator().Release(items_);
    items_ = nullptr;
    capacity_ = 0;
  }

  T* items_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};
