// Views of bytes that know their end. Everything read from outside (flash, disks, packets,
// variables, tables from the hypervisor) is read through a ByteReader, so an offset or a length
// from outside can never reach past what was handed in.
#pragma once

#include <bit>
#include <cstring>
#include <span>
#include <type_traits>

#include "base/result.h"

using ByteView = std::span<const uint8_t>;
using MutableByteView = std::span<uint8_t>;

// The bytes of one plain object, for writing it out.
template <typename T>
  requires std::is_trivially_copyable_v<T>
ByteView BytesOf(const T& object) {
  return {reinterpret_cast<const uint8_t*>(&object), sizeof(T)};
}

template <typename T>
  requires std::is_trivially_copyable_v<T>
MutableByteView MutableBytesOf(T& object) {
  return {reinterpret_cast<uint8_t*>(&object), sizeof(T)};
}

// The bytes of [address, address + size) of this address space, for memory the firmware owns or
// has just checked.
inline ByteView BytesAt(const void* address, size_t size) {
  return {static_cast<const uint8_t*>(address), size};
}

// A copy of a plain object from any position, at any alignment. The caller has checked the size.
template <typename T>
  requires std::is_trivially_copyable_v<T>
T LoadFrom(ByteView bytes, size_t offset = 0) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// The number of bytes from `value` up to the next multiple of `alignment` (a power of two).
constexpr size_t PaddingTo(size_t value, size_t alignment) {
  return (alignment - (value & (alignment - 1))) & (alignment - 1);
}

// `value` rounded up or down to a multiple of `alignment` (a power of two), in 64 bits on both
// processors so that an address keeps its high half.
constexpr uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

constexpr uint64_t AlignDown(uint64_t value, uint64_t alignment) {
  return value & ~(alignment - 1);
}

// Reads a byte view front to back. Every read checks the remaining length and fails with
// EFI_VOLUME_CORRUPTED (the caller may translate it) instead of reading past the end.
class ByteReader {
 public:
  explicit ByteReader(ByteView bytes, EFI_STATUS short_status = EFI_VOLUME_CORRUPTED)
      : bytes_(bytes), short_status_(short_status) {}

  size_t Offset() const { return offset_; }
  size_t Remaining() const { return bytes_.size() - offset_; }
  bool AtEnd() const { return offset_ == bytes_.size(); }
  ByteView Rest() const { return bytes_.subspan(offset_); }
  ByteView Whole() const { return bytes_; }
  // What a read past the end fails with.
  EFI_STATUS ShortStatus() const { return short_status_; }

  template <typename T>
    requires std::is_trivially_copyable_v<T>
  Result<T> Read() {
    if (Remaining() < sizeof(T)) return Failure(short_status_);
    T value = LoadFrom<T>(bytes_, offset_);
    offset_ += sizeof(T);
    return value;
  }

  // Reads a value without moving on.
  template <typename T>
    requires std::is_trivially_copyable_v<T>
  Result<T> Peek() const {
    if (Remaining() < sizeof(T)) return Failure(short_status_);
    return LoadFrom<T>(bytes_, offset_);
  }

  Result<ByteView> Take(size_t count) {
    if (Remaining() < count) return Failure(short_status_);
    ByteView taken = bytes_.subspan(offset_, count);
    offset_ += count;
    return taken;
  }

  Result<> Skip(size_t count) {
    if (Remaining() < count) return Failure(short_status_);
    offset_ += count;
    return {};
  }

  // Moves to an absolute offset inside the view.
  Result<> Seek(size_t offset) {
    if (offset > bytes_.size()) return Failure(short_status_);
    offset_ = offset;
    return {};
  }

  Result<> AlignTo(size_t alignment) { return Skip(PaddingTo(offset_, alignment)); }

  // A NUL-terminated UTF-16 string, terminator included in what is consumed. The returned view
  // excludes the terminator. Fails when no terminator lies within the view.
  Result<std::span<const CHAR16>> ReadWideString() {
    for (size_t at = offset_; at + sizeof(CHAR16) <= bytes_.size(); at += sizeof(CHAR16)) {
      if (LoadFrom<CHAR16>(bytes_, at) == 0) {
        // The text may be unaligned in the source; callers copy it before they use it as CHAR16.
        std::span<const CHAR16> text{reinterpret_cast<const CHAR16*>(bytes_.data() + offset_),
                                     (at - offset_) / sizeof(CHAR16)};
        offset_ = at + sizeof(CHAR16);
        return text;
      }
    }
    return Failure(short_status_);
  }

 private:
  ByteView bytes_;
  size_t offset_ = 0;
  EFI_STATUS short_status_;
};

// Writes front to back into a fixed buffer; a write that does not fit fails and writes nothing.
class ByteWriter {
 public:
  explicit ByteWriter(MutableByteView bytes) : bytes_(bytes) {}

  size_t Offset() const { return offset_; }
  size_t Remaining() const { return bytes_.size() - offset_; }
  MutableByteView Written() const { return bytes_.first(offset_); }

  Result<> Write(ByteView data) {
    if (Remaining() < data.size()) return Failure(EFI_BUFFER_TOO_SMALL);
    if (!data.empty()) std::memcpy(bytes_.data() + offset_, data.data(), data.size());
    offset_ += data.size();
    return {};
  }

  template <typename T>
    requires std::is_trivially_copyable_v<T>
  Result<> Write(const T& value) {
    return Write(BytesOf(value));
  }

  Result<> Fill(uint8_t value, size_t count) {
    if (Remaining() < count) return Failure(EFI_BUFFER_TOO_SMALL);
    std::memset(bytes_.data() + offset_, value, count);
    offset_ += count;
    return {};
  }

 private:
  MutableByteView bytes_;
  size_t offset_ = 0;
};
