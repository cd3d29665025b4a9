// The helpers of the diagnostic commands.
#include "shell/commands/debug1/debug1_support.h"

#include "base/services.h"
#include "shell/lib/number_text.h"
#include "shell/lib/protocol_names.h"
#include "shell/lib/shell_library.h"

Result<HandleList> HandleList::Locate(const EFI_GUID* protocol) {
  HandleList list;
  EFI_HANDLE* handles = nullptr;
  const EFI_STATUS status = TheBootServices()->LocateHandleBuffer(
      protocol != nullptr ? ByProtocol : AllHandles, const_cast<EFI_GUID*>(protocol), nullptr,
      &list.count_, &handles);
  if (EFI_ERROR(status)) return Failure(status);
  list.handles_ = Pooled<EFI_HANDLE>::Adopt(handles);
  return list;
}

std::optional<UINT64> HexWord(WideView word) {
  if (!LooksLikeNumber(word, {.force_hex = true})) return std::nullopt;
  auto value = ParseNumberText(word, {.force_hex = true});
  if (!value) return std::nullopt;
  return *value;
}

std::optional<UINT64> SizeWord(WideView word) {
  if (!LooksLikeNumber(word, {})) return std::nullopt;
  return HexWord(word);
}

bool RootBridgeCovers(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL& bridge, RootBridgeResource kind,
                      UINT64 value) {
  bool covered = false;
  (void)ForEachRootBridgeRange(bridge, kind, [&](UINT64 minimum, UINT64 maximum) {
    covered = minimum <= value && value <= maximum;
    return covered;
  });
  return covered;
}

Result<VariableContents> ReadVariable(const CHAR16* name, const EFI_GUID& guid,
                                      UINT32& attributes) {
  EFI_RUNTIME_SERVICES* runtime = TheRuntimeServices();
  auto* vendor = const_cast<EFI_GUID*>(&guid);
  auto* wide_name = const_cast<CHAR16*>(name);
  UINTN size = 0;
  attributes = 0;
  EFI_STATUS status = runtime->GetVariable(wide_name, vendor, &attributes, &size, nullptr);
  VariableContents contents;
  if (status == EFI_SUCCESS) {
    contents.attributes = attributes;
    return contents;
  }
  if (status != EFI_BUFFER_TOO_SMALL) return Failure(status);
  contents.data = TRY(Buffer::Zeroed(size));
  status = runtime->GetVariable(wide_name, vendor, &attributes, &size, contents.data.data());
  if (EFI_ERROR(status)) return Failure(status);
  if (size < contents.data.size())
    contents.data = TRY(Buffer::CopyOf(contents.data.View().first(size)));
  contents.attributes = attributes;
  return contents;
}

CommandFile::~CommandFile() {
  if (handle_ != nullptr) (void)MappedCloseFile(handle_);
}

Result<Buffer> ReadWholeFile(SHELL_FILE_HANDLE file) {
  const UINT64 size = TRY(MappedGetFileSize(file));
  if (size > SIZE_MAX) return Failure(EFI_OUT_OF_RESOURCES);
  Buffer bytes = TRY(Buffer::Zeroed(static_cast<size_t>(size)));
  UINTN read = bytes.size();
  if (read != 0) {
    TRY(MappedReadFile(file, &read, bytes.data()));
    if (read != bytes.size()) return Failure(EFI_DEVICE_ERROR);
  }
  return bytes;
}

Result<> ReplaceFileContents(SHELL_FILE_HANDLE file, ByteView bytes) {
  UINTN written = bytes.size();
  if (written != 0) {
    TRY(MappedWriteFile(file, &written, const_cast<UINT8*>(bytes.data())));
    if (written != bytes.size()) return Failure(EFI_DEVICE_ERROR);
  }
  Pooled<EFI_FILE_INFO> info = MappedGetFileInfo(file);
  if (!info) return Failure(EFI_DEVICE_ERROR);
  if (info->FileSize <= bytes.size()) return {};
  info->FileSize = bytes.size();
  return FromStatus(TheShellInterfaces().files.SetFileInfo(file, info.get()));
}

HandleIndex* ShellHandleIndex() {
  static constinit HandleIndex* index = nullptr;
  if (index == nullptr) {
    auto made = Owned<HandleIndex>::Make(*TheBootServices());
    if (!made || !(*made)->Initialize()) return nullptr;
    index = made->Release();
  }
  return index;
}
