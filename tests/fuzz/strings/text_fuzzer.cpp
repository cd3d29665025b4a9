// Text typed by users reaches the path and number routines: none may read or write outside the
// string, and a path only ever gets shorter.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/string/bounded.h"
#include "base/string/convert.h"
#include "base/string/path.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the text and its terminator, so that the sanitizer sees any access past them.
  std::vector<CHAR16> text(size / 2 + 1, 0);
  for (size_t i = 0; i + 1 < size; i += 2) text[i / 2] = CHAR16(data[i] | (data[i + 1] << 8));
  const UINTN length = WideStrLength(text.data());

  std::vector<CHAR16> path = text;
  Check(NormalizePath(path.data()) == path.data());
  Check(WideStrLength(path.data()) <= length);
  RemoveLastPathElement(path.data());

  const CHAR16* end = nullptr;
  UINT64 value = 0;
  WideDecimalToUint64(text.data(), &end, &value);
  Check(end >= text.data() && end <= text.data() + length);
  WideHexToUint64(text.data(), &value);
  EFI_GUID guid;
  WideStrToGuid(text.data(), &guid);
  UINT8 bytes[16];
  WideHexToBytes(text.data(), length & ~UINTN{1}, bytes, sizeof(bytes));
  return 0;
}
