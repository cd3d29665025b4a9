// Shell variables as files.
#include "shell/app/variable_file.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr CHAR16 kByteOrderMark = 0xFEFF;
constexpr WideView kLineEnd = u"\r\n";

}  // namespace

Result<WideString> VariableFile::CurrentValue() {
  auto stored = store_.Read(SHELL_VARIABLE_GUID, name_);
  if (!stored) return Failure(stored.error());
  return TextFromBytes(stored->Value);
}

Result<> VariableFile::Read(UINTN* size, void* buffer) {
  const UINTN room = *size & ~UINTN{1};
  auto stored = store_.Read(SHELL_VARIABLE_GUID, name_);
  if (!stored) return Failure(stored.error());
  // The stream is the mark followed by the value.
  const UINT64 total = stored->Value.size() + sizeof(CHAR16);
  const UINT64 left = read_position_ < total ? total - read_position_ : 0;
  if (room < sizeof(CHAR16) && left != 0) {
    *size = static_cast<UINTN>(left);
    return Failure(EFI_BUFFER_TOO_SMALL);
  }
  auto* out = static_cast<UINT8*>(buffer);
  UINTN written = 0;
  while (written < room && read_position_ < total) {
    const UINT64 at = read_position_;
    out[written++] = at < sizeof(CHAR16) ? static_cast<UINT8>(kByteOrderMark >> (8 * at))
                                         : stored->Value[static_cast<size_t>(at - sizeof(CHAR16))];
    ++read_position_;
  }
  *size = written;
  return {};
}

Result<> VariableFile::Write(UINTN* size, void* buffer) {
  WideString value;
  auto old = CurrentValue();
  if (old) {
    value = std::move(*old);
  } else if (old.error() != EFI_NOT_FOUND) {
    return Failure(old.error());
  }
  const bool is_volatile = TRY(environment_.IsVolatileVariable(name_));
  const size_t characters = *size / sizeof(CHAR16);
  ByteView bytes = BytesAt(buffer, characters * sizeof(CHAR16));
  TRY(value.Reserve(value.size() + characters));
  for (size_t index = 0; index < characters; ++index) {
    TRY(value.Append(LoadFrom<CHAR16>(bytes, index * sizeof(CHAR16))));
  }
  return environment_.SetShellVariable(name_, value, is_volatile);
}

Result<> VariableFile::Close() {
  auto value = CurrentValue();
  if (!value) {
    TRY(Destroy());
    return Failure(value.error());
  }
  auto is_volatile = environment_.IsVolatileVariable(name_);
  if (!is_volatile) {
    // The handle is gone for its holder either way, so the object goes with it.
    TRY(Destroy());
    return Failure(is_volatile.error());
  }
  Result<> stored;
  if (value->size() >= 2 && value->View().ends_with(kLineEnd)) {
    const WideView trimmed = value->View().substr(0, value->size() - kLineEnd.size());
    // An emptied value deletes the variable, from the list as well as from the store.
    stored = environment_.SetShellVariable(name_, trimmed, *is_volatile);
  }
  TRY(Destroy());
  return stored;
}

Result<> VariableFile::Delete() {
  auto is_volatile = environment_.IsVolatileVariable(name_);
  (void)environment_.SetShellVariable(name_, u"", is_volatile.value_or(true));
  return Close();
}
