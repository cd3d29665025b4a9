// UTF-16 text: WideView borrows, WideString owns and is always NUL-terminated, so that its
// pointer can be handed to a C interface as it is.
#pragma once

#include <cstring>
#include <string_view>
#include <utility>

#include "base/allocator.h"

using WideView = std::u16string_view;

// The view of a NUL-terminated string from a C caller; a null pointer is the empty string.
inline WideView ViewOf(const CHAR16* text) {
  if (text == nullptr) return {};
  return WideView(text);
}

class WideString {
 public:
  WideString() = default;
  WideString(const WideString&) = delete;
  WideString& operator=(const WideString&) = delete;
  WideString(WideString&& other) noexcept
      : text_(std::exchange(other.text_, nullptr)),
        length_(std::exchange(other.length_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  WideString& operator=(WideString&& other) noexcept {
    if (this != &other) {
      Reset();
      text_ = std::exchange(other.text_, nullptr);
      length_ = std::exchange(other.length_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  ~WideString() { Reset(); }

  static Result<WideString> From(WideView text) {
    WideString string;
    TRY(string.Append(text));
    return string;
  }

  // `length` characters stored at `units`, which need not be aligned for CHAR16.
  static Result<WideString> FromUnaligned(const void* units, size_t length) {
    WideString string;
    TRY(string.Reserve(length));
    if (length != 0) std::memcpy(string.text_, units, length * sizeof(CHAR16));
    string.length_ = length;
    string.text_[length] = 0;
    return string;
  }

  // The terminated text; an empty string that never allocated still gives a valid u"".
  const CHAR16* c_str() const { return text_ != nullptr ? text_ : u""; }
  CHAR16* data() { return text_; }
  size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  WideView View() const { return {c_str(), length_}; }
  operator WideView() const { return View(); }
  CHAR16 operator[](size_t index) const { return text_[index]; }

  Result<> Append(WideView text) {
    TRY(Reserve(length_ + text.size()));
    if (!text.empty()) std::memcpy(text_ + length_, text.data(), text.size() * sizeof(CHAR16));
    length_ += text.size();
    text_[length_] = 0;
    return {};
  }

  Result<> Append(CHAR16 character) { return Append(WideView(&character, 1)); }

  // Keeps the first `length` characters.
  void Truncate(size_t length) {
    if (length < length_) {
      length_ = length;
      text_[length_] = 0;
    }
  }

  // Room for `length` characters and the terminator.
  Result<> Reserve(size_t length) {
    if (length + 1 <= capacity_) return {};
    size_t capacity = capacity_ < 16 ? 16 : capacity_;
    while (capacity < length + 1) capacity *= 2;
    auto* grown = static_cast<CHAR16*>(CurrentAllocator().Allocate(capacity * sizeof(CHAR16)));
    if (grown == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
    if (text_ != nullptr)
      std::memcpy(grown, text_, (length_ + 1) * sizeof(CHAR16));
    else
      grown[0] = 0;
    if (text_ != nullptr) CurrentAllocator().Release(text_);
    text_ = grown;
    capacity_ = capacity;
    return {};
  }

  // Gives the memory to a C caller, who frees it with the phase's allocator. Never null.
  Result<CHAR16*> Release() {
    TRY(Reserve(length_));
    length_ = capacity_ = 0;
    return std::exchange(text_, nullptr);
  }

  void Reset() {
    if (text_ != nullptr) CurrentAllocator().Release(text_);
    text_ = nullptr;
    length_ = capacity_ = 0;
  }

 private:
  CHAR16* text_ = nullptr;
  size_t length_ = 0;
  size_t capacity_ = 0;
};
