// Lengths, bounded copies and appends, compares and character classes of UTF-16 and 8-bit text.
#include "base/string/bounded.h"

namespace {

template <typename Char>
UINTN LengthOf(const Char* string) {
  UINTN length = 0;
  while (string[length] != 0) ++length;
  return length;
}

template <typename Char>
UINTN LengthWithin(const Char* string, UINTN max_size) {
  if (string == nullptr) return 0;
  UINTN length = 0;
  while (length < max_size && string[length] != 0) ++length;
  return length;
}

bool SizeInRange(UINTN size) { return size != 0 && size <= kMaxStringSize; }

// Copies `length` characters (fewer when a terminator comes first) and terminates.
void CopyTerminated(CHAR16* destination, const CHAR16* source, UINTN length) {
  UINTN at = 0;
  for (; at < length && source[at] != 0; ++at) destination[at] = source[at];
  destination[at] = 0;
}

}  // namespace

UINTN WideStrLength(const CHAR16* string) { return LengthOf(string); }
UINTN WideStrSize(const CHAR16* string) { return (LengthOf(string) + 1) * sizeof(CHAR16); }
UINTN AsciiStrLength(const CHAR8* string) { return LengthOf(string); }

UINTN WideStrLengthMax(const CHAR16* string, UINTN max_size) {
  return LengthWithin(string, max_size);
}
UINTN AsciiStrLengthMax(const CHAR8* string, UINTN max_size) {
  return LengthWithin(string, max_size);
}

BOOLEAN BuffersOverlap(const void* base1, UINTN size1, const void* base2, UINTN size2) {
  const auto first = reinterpret_cast<uintptr_t>(base1);
  const auto second = reinterpret_cast<uintptr_t>(base2);
  return (first >= second && first - second < size2) || (second >= first && second - first < size1);
}

EFI_STATUS WideStrCopySafe(CHAR16* destination, UINTN dest_max, const CHAR16* source) {
  if (!SizeInRange(dest_max) || source == nullptr || destination == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN source_length = WideStrLengthMax(source, dest_max);
  if (source_length >= dest_max) return EFI_BUFFER_TOO_SMALL;
  if (BuffersOverlap(destination, dest_max * sizeof(CHAR16), source,
                     (source_length + 1) * sizeof(CHAR16))) {
    return EFI_ACCESS_DENIED;
  }
  CopyTerminated(destination, source, source_length);
  return EFI_SUCCESS;
}

EFI_STATUS WideStrCopyNSafe(CHAR16* destination, UINTN dest_max, const CHAR16* source,
                            UINTN length) {
  if (!SizeInRange(dest_max) || source == nullptr || destination == nullptr ||
      length > kMaxStringSize) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN source_length = WideStrLengthMax(source, dest_max < length ? dest_max : length);
  const UINTN copy_length = length < source_length ? length : source_length;
  if (copy_length >= dest_max) return EFI_BUFFER_TOO_SMALL;
  if (BuffersOverlap(destination, dest_max * sizeof(CHAR16), source,
                     (copy_length + 1) * sizeof(CHAR16))) {
    return EFI_ACCESS_DENIED;
  }
  CopyTerminated(destination, source, copy_length);
  return EFI_SUCCESS;
}

EFI_STATUS WideStrAppendSafe(CHAR16* destination, UINTN dest_max, const CHAR16* source) {
  if (!SizeInRange(dest_max) || destination == nullptr || source == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN dest_length = WideStrLengthMax(destination, dest_max);
  const UINTN room = dest_max - dest_length;
  if (room == 0) return EFI_BAD_BUFFER_SIZE;
  const UINTN source_length = WideStrLengthMax(source, room);
  if (source_length >= room) return EFI_BUFFER_TOO_SMALL;
  // The whole destination buffer counts: a source anywhere in it could be overwritten.
  if (BuffersOverlap(destination, dest_max * sizeof(CHAR16), source,
                     (source_length + 1) * sizeof(CHAR16))) {
    return EFI_ACCESS_DENIED;
  }
  CopyTerminated(destination + dest_length, source, source_length);
  return EFI_SUCCESS;
}

EFI_STATUS WideStrAppendNSafe(CHAR16* destination, UINTN dest_max, const CHAR16* source,
                              UINTN length) {
  if (length > kMaxStringSize || source == nullptr || destination == nullptr ||
      !SizeInRange(dest_max)) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN dest_length = WideStrLengthMax(destination, dest_max);
  const UINTN room = dest_max - dest_length;
  if (room == 0) return EFI_BAD_BUFFER_SIZE;
  const UINTN source_length = WideStrLengthMax(source, room < length ? room : length);
  const UINTN append_length = length < source_length ? length : source_length;
  if (append_length >= room) return EFI_BUFFER_TOO_SMALL;
  if (BuffersOverlap(destination, dest_max * sizeof(CHAR16), source,
                     (append_length + 1) * sizeof(CHAR16))) {
    return EFI_ACCESS_DENIED;
  }
  CopyTerminated(destination + dest_length, source, append_length);
  return EFI_SUCCESS;
}

INTN WideStrCompare(const CHAR16* first, const CHAR16* second) {
  while (*first != 0 && *first == *second) {
    ++first;
    ++second;
  }
  return INTN{*first} - INTN{*second};
}

INTN WideStrCompareNCore(const CHAR16* first, const CHAR16* second, UINTN length) {
  for (UINTN steps = 1; *first != 0 && *second != 0 && *first == *second && steps < length;
       ++steps) {
    ++first;
    ++second;
  }
  return INTN{*first} - INTN{*second};
}

INTN WideStrCompareN(const CHAR16* first, const CHAR16* second, UINTN length) {
  if (length == 0) return 0;
  return WideStrCompareNCore(first, second, length);
}

INTN AsciiStrCompareN(const CHAR8* first, const CHAR8* second, UINTN length) {
  if (length == 0) return 0;
  for (UINTN steps = 1; *first != 0 && *second != 0 && *first == *second && steps < length;
       ++steps) {
    ++first;
    ++second;
  }
  return INTN{static_cast<INT8>(*first)} - INTN{static_cast<INT8>(*second)};
}

const CHAR16* WideStrFind(const CHAR16* string, const CHAR16* search) {
  if (*search == 0) return string;
  for (; *string != 0; ++string) {
    UINTN matched = 0;
    while (search[matched] != 0 && string[matched] == search[matched]) ++matched;
    if (search[matched] == 0) return string;
  }
  return nullptr;
}

CHAR16 WideCharToUpper(CHAR16 character) {
  return character >= u'a' && character <= u'z' ? CHAR16(character - (u'a' - u'A')) : character;
}

BOOLEAN TestHexDigit(CHAR16 character) {
  return (character >= u'0' && character <= u'9') || (character >= u'A' && character <= u'F') ||
         (character >= u'a' && character <= u'f');
}

UINTN HexDigitValue(CHAR16 character) {
  if (character >= u'0' && character <= u'9') return character - u'0';
  constexpr UINTN kLetterBias = u'A' - 10;
  return WideCharToUpper(character) - kLetterBias;
}
