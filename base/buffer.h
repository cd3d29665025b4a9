// An owned run of bytes of a fixed size, released when it goes out of scope.
#pragma once

#include <cstring>
#include <utility>

#include "base/allocator.h"
#include "base/bytes.h"

class Buffer {
 public:
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  Buffer(Buffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  Buffer& operator=(Buffer&& other) noexcept {
    if (this != &other) {
      Reset();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ~Buffer() { Reset(); }

  // Contents undefined.
  static Result<Buffer> Allocate(size_t size) {
    Buffer buffer;
    if (size != 0) {
      buffer.data_ = static_cast<uint8_t*>(CurrentAllocator().Allocate(size));
      if (buffer.data_ == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
    }
    buffer.size_ = size;
    return buffer;
  }

  static Result<Buffer> Zeroed(size_t size) {
    Buffer buffer = TRY(Allocate(size));
    if (size != 0) std::memset(buffer.data_, 0, size);
    return buffer;
  }

  static Result<Buffer> CopyOf(ByteView bytes) {
    Buffer buffer = TRY(Allocate(bytes.size()));
    if (!bytes.empty()) std::memcpy(buffer.data_, bytes.data(), bytes.size());
    return buffer;
  }

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint8_t& operator[](size_t index) { return data_[index]; }
  const uint8_t& operator[](size_t index) const { return data_[index]; }

  ByteView View() const { return {data_, size_}; }
  MutableByteView MutableView() { return {data_, size_}; }
  operator ByteView() const { return View(); }

  // Hands the data's address to `move`, which may change it (see Owned::MoveAddress).
  template <typename Move>
  void MoveAddress(Move&& move) {
    move(data_);
  }

  // Gives the memory to a C caller, who frees it with the phase's allocator.
  uint8_t* Release() {
    size_ = 0;
    return std::exchange(data_, nullptr);
  }

  void Reset() {
    if (data_ != nullptr) CurrentAllocator().Release(data_);
    data_ = nullptr;
    size_ = 0;
  }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};
