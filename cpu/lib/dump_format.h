// The text of crash dumps: one line at a time into a 256-byte buffer, in the conversions of the
// shared format engine that the dump uses (%x, %X, %p with flags, width and "l"; %a). It stands
// apart so that the dump can move to the shared engine without touching its callers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <type_traits>

namespace cpu {

struct DumpValue {
  template <typename T>
    requires std::is_integral_v<T>
  DumpValue(T value) : number(static_cast<uint64_t>(value)) {}  // NOLINT: converts implicitly
  DumpValue(const char* value) : text(value) {}                 // NOLINT
  uint64_t number = 0;
  const char* text = nullptr;
};

inline constexpr size_t kDumpLineSize = 256;

// Formats into `out` (cut at its end and always terminated); "\n" becomes "\r\n". Returns the
// characters produced.
size_t FormatDumpLine(std::span<char> out, std::string_view format,
                      std::span<const DumpValue> values);
inline size_t FormatDumpLine(std::span<char> out, std::string_view format,
                             std::initializer_list<DumpValue> values) {
  return FormatDumpLine(out, format, std::span<const DumpValue>(values.begin(), values.size()));
}

}  // namespace cpu
