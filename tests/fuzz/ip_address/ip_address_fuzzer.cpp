// Feeds arbitrary text to the IPv4 and IPv6 address readers, as UTF-16 and as 8-bit text.
#include <cstdlib>
#include <string>

#include "base/net/address.h"

namespace {

template <typename Char>
void ParseAll(const std::basic_string<Char>& text) {
  // c_str() ends in a zero that size() does not count, so a result's end may equal this end, on
  // the terminator, but not pass it.
  const Char* begin = text.c_str();
  const Char* end = begin + text.size();
  if (const auto v4 = ParseIpv4Address(begin); v4 && (v4->end < begin || v4->end > end)) {
    std::abort();
  }
  if (const auto v6 = ParseIpv6Address(begin); v6 && (v6->end < begin || v6->end > end)) {
    std::abort();
  }
  if (TextToIpv4(begin).has_value() !=
      (ParseIpv4Address(begin) && *ParseIpv4Address(begin)->end == 0)) {
    std::abort();
  }
  (void)TextToIpv6(begin);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string narrow;
  std::u16string wide;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) break;
    narrow.push_back(static_cast<char>(data[i]));
    wide.push_back(static_cast<char16_t>(data[i]));
  }
  ParseAll(narrow);
  ParseAll(wide);
  return 0;
}
