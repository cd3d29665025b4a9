// Writing and reading the shell's texts in the variable store.
#include "shell/core/variable_store.h"

// Replaces stored values and turns stored bytes back into text. The old value is read before
// anything is written, so a read error other than EFI_NOT_FOUND leaves the store untouched.
Result<> ReplaceVariable(VariableStore& store, const EFI_GUID& vendor, WideView name,
                         UINT32 attributes, ByteView value) {
  auto old = store.Read(vendor, name);
  if (!old.has_value() && old.error() != EFI_NOT_FOUND) return Failure(old.error());
  if (!old.has_value() || old->Attributes == attributes) {
    return store.Write(vendor, name, attributes, value);
  }
  TRY(store.Write(vendor, name, old->Attributes, {}));
  auto written = store.Write(vendor, name, attributes, value);
  // The restore's own result is dropped; the caller gets the error of the refused write.
  if (!written.has_value()) (void)store.Write(vendor, name, old->Attributes, old->Value);
  return written;
}

Result<WideString> TextFromBytes(ByteView bytes) {
  WideString text;
  // An odd trailing byte is dropped: 7 bytes give 3 characters.
  const size_t length = bytes.size() / sizeof(CHAR16);
  TRY(text.Reserve(length));
  for (size_t index = 0; index < length; ++index) {
    const CHAR16 character = LoadFrom<CHAR16>(bytes, index * sizeof(CHAR16));
    if (character == 0) break;
    TRY(text.Append(character));
  }
  return text;
}
