// The variable store of the running shell, over the runtime services.
#include "shell/core/runtime_variable_store.h"

#include <algorithm>

namespace {

// Enumeration starts with room for a name of 63 characters and doubles from there.
constexpr size_t kFirstNameBufferSize = 128;

}  // namespace

Result<StoredVariable> RuntimeVariableStore::Read(const EFI_GUID& vendor, WideView name) {
  WideString terminated = TRY(WideString::From(name));
  EFI_GUID guid = vendor;
  UINT32 attributes = 0;
  UINTN size = 0;
  EFI_STATUS status = services_.GetVariable(terminated.data(), &guid, &attributes, &size, nullptr);
  // The variable may grow between the two calls; then the size is asked for again.
  while (status == EFI_BUFFER_TOO_SMALL) {
    if (size == 0) return Failure(EFI_DEVICE_ERROR);
    Buffer value = TRY(Buffer::Allocate(size));
    status = services_.GetVariable(terminated.data(), &guid, &attributes, &size, value.data());
    if (status != EFI_SUCCESS) continue;
    if (size < value.size()) value = TRY(Buffer::CopyOf(value.View().first(size)));
    return StoredVariable{.Attributes = attributes, .Value = std::move(value)};
  }
  if (EFI_ERROR(status)) return Failure(status);
  return StoredVariable{.Attributes = attributes, .Value = {}};
}

Result<> RuntimeVariableStore::Write(const EFI_GUID& vendor, WideView name, UINT32 attributes,
                                     ByteView value) {
  WideString terminated = TRY(WideString::From(name));
  EFI_GUID guid = vendor;
  // SetVariable only reads the data; its C signature lacks the const.
  void* data = value.empty() ? nullptr : const_cast<uint8_t*>(value.data());
  return FromStatus(
      services_.SetVariable(terminated.data(), &guid, attributes, value.size(), data));
}

Result<Vector<WideString>> RuntimeVariableStore::Names(const EFI_GUID& vendor) {
  Vector<WideString> names;
  Buffer name = TRY(Buffer::Zeroed(kFirstNameBufferSize));
  EFI_GUID guid{};
  for (;;) {
    UINTN size = name.size();
    const EFI_STATUS status =
        services_.GetNextVariableName(&size, reinterpret_cast<CHAR16*>(name.data()), &guid);
    if (status == EFI_NOT_FOUND) return names;
    if (status == EFI_BUFFER_TOO_SMALL) {
      // The last name stays in the larger buffer, so the enumeration goes on from it.
      Buffer larger = TRY(Buffer::Zeroed(std::max<size_t>(name.size() * 2, size)));
      std::memcpy(larger.data(), name.data(), name.size());
      name = std::move(larger);
      continue;
    }
    if (EFI_ERROR(status)) return Failure(status);
    if (guid != vendor) continue;
    WideString text = TRY(TextFromBytes(name.View()));
    TRY(names.Append(std::move(text)));
  }
}
