// The typed arguments of the print engine. Each argument carries what it is (an integer of a given
// width and signedness, a pointer, an 8-bit or a wide string, a GUID or a time) instead of being a
// word on a C argument list, so no directive can misread a native-width value or read past the
// last argument. The front ends build them implicitly: FormatWide(buffer, size, u"%d %s", 5, name).
//
// How a directive takes what it asks for:
//   - Number directives (d u x X p c r, and a '*' width or precision) read integers of any width,
//     extended by their own signedness, and any pointer as its address.
//   - %s, %S and %a print either kind of string as what it is, so an 8-bit string given to %s is
//     not misread as UTF-16; any other argument prints as a null string.
//   - %g needs a GUID pointer and %t a time pointer; any other argument prints as null.
//   - A directive past the last argument reads a missing argument: 0, or a null pointer.
#pragma once

#include <concepts>
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "uefi/base_types.h"

struct EFI_TIME;

// Every constructor is implicit, so that a front end takes plain values.
class PrintArgument {
 public:
  // A text of unknown length, read up to its terminator.
  static constexpr size_t kUntilTerminator = ~size_t{0};

  constexpr PrintArgument() = default;

  template <std::integral T>
  constexpr PrintArgument(T value)
      : kind_(Kind::kInteger), bits_(sizeof(T) * 8), integer_(Extend(value)) {}

  template <typename T>
    requires std::is_enum_v<T>
  constexpr PrintArgument(T value) : PrintArgument(std::to_underlying(value)) {}

  constexpr PrintArgument(const CHAR8* text) : kind_(Kind::kAsciiText), pointer_(text) {}
  constexpr PrintArgument(const CHAR16* text) : kind_(Kind::kWideText), pointer_(text) {}
  // Views need no terminator: at most their length is printed.
  constexpr PrintArgument(std::string_view text)
      : kind_(Kind::kAsciiText), pointer_(text.data()), length_(text.size()) {}
  constexpr PrintArgument(std::u16string_view text)
      : kind_(Kind::kWideText), pointer_(text.data()), length_(text.size()) {}
  // Owning strings print through their view.
  template <typename T>
    requires(std::is_class_v<T> && std::is_convertible_v<const T&, std::u16string_view> &&
             !std::is_same_v<T, std::u16string_view>)
  constexpr PrintArgument(const T& text) : PrintArgument(static_cast<std::u16string_view>(text)) {}

  constexpr PrintArgument(const EFI_GUID* guid) : kind_(Kind::kGuid), pointer_(guid) {}
  constexpr PrintArgument(const EFI_TIME* time) : kind_(Kind::kTime), pointer_(time) {}
  constexpr PrintArgument(const volatile void* pointer)
      : kind_(Kind::kPointer), pointer_(const_cast<const void*>(pointer)) {}
  constexpr PrintArgument(std::nullptr_t) : kind_(Kind::kPointer), pointer_(nullptr) {}

  // The value as a 64-bit integer: an integer extended by its own signedness, a pointer's address,
  // 0 for a missing argument.
  UINT64 Integer() const {
    if (kind_ == Kind::kInteger) return integer_;
    if (kind_ == Kind::kMissing) return 0;
    return reinterpret_cast<uintptr_t>(pointer_);
  }

  // The width in bits of an integer argument as it was passed (8, 16, 32 or 64); pointers have the
  // native width.
  UINTN Bits() const { return kind_ == Kind::kInteger ? bits_ : sizeof(void*) * 8; }

  // The text of a string argument: its characters, whether they are UTF-16, and the most that may
  // be read of them. Null for every other kind.
  struct Text {
    const void* Characters;
    bool Wide;
    size_t Length;
  };
  Text AsText() const {
    if (kind_ == Kind::kAsciiText || kind_ == Kind::kWideText) {
      return {pointer_, kind_ == Kind::kWideText, length_};
    }
    return {nullptr, false, 0};
  }

  // The object of a GUID or time argument; null for every other kind. It may lie at any address.
  const void* AsGuid() const { return kind_ == Kind::kGuid ? pointer_ : nullptr; }
  const void* AsTime() const { return kind_ == Kind::kTime ? pointer_ : nullptr; }

 private:
  enum class Kind : UINT8 { kMissing, kInteger, kPointer, kAsciiText, kWideText, kGuid, kTime };

  template <typename T>
  static constexpr UINT64 Extend(T value) {
    // A plain char is a character, not a small signed number.
    if constexpr (std::is_same_v<T, char> || std::is_unsigned_v<T>) {
      return static_cast<std::make_unsigned_t<T>>(value);
    } else {
      return static_cast<UINT64>(static_cast<INT64>(value));
    }
  }

  Kind kind_ = Kind::kMissing;
  UINT8 bits_ = 0;
  union {
    UINT64 integer_ = 0;
    const void* pointer_;
  };
  size_t length_ = kUntilTerminator;
};

using PrintArguments = std::span<const PrintArgument>;

// Anything a front end accepts as an argument.
template <typename T>
concept Printable = std::constructible_from<PrintArgument, const T&>;

// The arguments of one call, packed where the call's full expression keeps them alive.
template <size_t Count>
struct PrintArgumentPack {
  PrintArgument items[Count == 0 ? 1 : Count];
  constexpr PrintArguments View() const { return {items, Count}; }
};

template <Printable... Args>
constexpr PrintArgumentPack<sizeof...(Args)> PackPrintArguments(const Args&... args) {
  return {{PrintArgument(args)...}};
}
