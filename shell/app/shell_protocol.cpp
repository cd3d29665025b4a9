// EFI_SHELL_PROTOCOL: the C members that images started by the shell call. The members carry no
// `This`, so each finds the running shell through TheShell() and hands the work to it.
#include "base/device_path/device_path.h"
#include "base/file/file_handle.h"
#include "base/services.h"
#include "shell/app/file_list.h"
#include "shell/app/shell.h"
#include "shell/lib/protocol_names.h"

namespace {

Shell& Self() { return *TheShell(); }

EFI_FILE_PROTOCOL* AsFile(SHELL_FILE_HANDLE file) { return static_cast<EFI_FILE_PROTOCOL*>(file); }

// A text result that the shell keeps until the command line ends.
const CHAR16* HandOut(Result<WideString> text) {
  if (!text) return nullptr;
  return Self().HandOut(std::move(*text));
}

CHAR16* GiveAway(Result<WideString> text) {
  if (!text) return nullptr;
  auto released = text->Release();
  return released ? *released : nullptr;
}

EFI_STATUS EFIAPI Execute(EFI_HANDLE* parent, CHAR16* line, CHAR16** environment,
                          EFI_STATUS* status) {
  return StatusOf(Self().Execute(parent, ViewOf(line), environment, status));
}

const CHAR16* EFIAPI GetEnvEx(const CHAR16* name, UINT32* attributes) {
  if (name == nullptr) return HandOut(Self().Env().NameList());
  auto value = Self().Env().GetEnv(ViewOf(name));
  if (!value) return nullptr;
  if (attributes != nullptr) *attributes = value->Attributes;
  return HandOut(std::move(value->Text));
}

const CHAR16* EFIAPI GetEnv(const CHAR16* name) { return GetEnvEx(name, nullptr); }

EFI_STATUS EFIAPI SetEnv(const CHAR16* name, const CHAR16* value, BOOLEAN is_volatile) {
  if (name == nullptr) return EFI_INVALID_PARAMETER;
  return StatusOf(Self().Env().SetEnv(ViewOf(name), ViewOf(value), is_volatile != FALSE));
}

const CHAR16* EFIAPI GetAlias(const CHAR16* alias, BOOLEAN* is_volatile) {
  if (alias == nullptr) return HandOut(Self().Aliases().ListAliases());
  auto value = Self().Aliases().GetAlias(ViewOf(alias));
  if (!value) return nullptr;
  if (is_volatile != nullptr) *is_volatile = value->Volatile;
  return HandOut(std::move(value->Command));
}

EFI_STATUS EFIAPI SetAlias(const CHAR16* command, const CHAR16* alias, BOOLEAN replace,
                           BOOLEAN is_volatile) {
  if (command == nullptr && alias == nullptr) return EFI_INVALID_PARAMETER;
  std::optional<WideView> named;
  if (alias != nullptr) named = ViewOf(alias);
  return StatusOf(
      Self().Aliases().SetAlias(ViewOf(command), named, replace != FALSE, is_volatile != FALSE));
}

EFI_STATUS EFIAPI GetHelpText(const CHAR16* command, const CHAR16* sections, CHAR16** help) {
  if (command == nullptr || help == nullptr) return EFI_INVALID_PARAMETER;
  *help = nullptr;
  auto text = Self().GetHelpText(ViewOf(command), sections);
  if (!text) return text.error();
  *help = GiveAway(std::move(*text));
  return *help != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

const EFI_DEVICE_PATH_PROTOCOL* EFIAPI GetDevicePathFromMap(const CHAR16* mapping) {
  if (mapping == nullptr) return nullptr;
  WideString name;
  if (!name.Append(ViewOf(mapping))) return nullptr;
  if (name.empty() || name[name.size() - 1] != u':') {
    if (!name.Append(u':')) return nullptr;
  }
  MapEntry* entry = Self().FindMapEntryByName(name);
  return entry != nullptr ? entry->Path() : nullptr;
}

const CHAR16* EFIAPI GetMapFromDevicePath(EFI_DEVICE_PATH_PROTOCOL** path) {
  if (path == nullptr || *path == nullptr) return nullptr;
  auto names = Self().MappingNamesOf(*path);
  if (!names) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL* node = *path;
  while (node->Type != END_DEVICE_PATH_TYPE) node = AdvanceDevicePathNode(node);
  WriteEndOfDevicePath(node);
  *path = node;
  return HandOut(std::move(*names));
}

EFI_DEVICE_PATH_PROTOCOL* EFIAPI GetDevicePathFromFilePath(const CHAR16* path) {
  if (path == nullptr) return nullptr;
  auto device_path = Self().DevicePathFromFilePath(ViewOf(path));
  if (!device_path) return nullptr;
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(device_path->Release());
}

CHAR16* EFIAPI GetFilePathFromDevicePath(const EFI_DEVICE_PATH_PROTOCOL* path) {
  if (path == nullptr) return nullptr;
  return GiveAway(Self().FilePathFromDevicePath(path));
}

EFI_STATUS EFIAPI SetMap(const EFI_DEVICE_PATH_PROTOCOL* path, const CHAR16* mapping) {
  if (mapping == nullptr) return EFI_INVALID_PARAMETER;
  return StatusOf(Self().SetMap(path, ViewOf(mapping)));
}

const CHAR16* EFIAPI GetCurDir(const CHAR16* mapping) {
  std::optional<WideView> name;
  if (mapping != nullptr) name = ViewOf(mapping);
  return HandOut(Self().CurrentDirectoryOf(name));
}

EFI_STATUS EFIAPI SetCurDir(const CHAR16* file_system, const CHAR16* directory) {
  if (directory == nullptr) return EFI_INVALID_PARAMETER;
  std::optional<WideView> name;
  if (file_system != nullptr) name = ViewOf(file_system);
  return StatusOf(Self().SetCurDir(name, ViewOf(directory)));
}

EFI_STATUS EFIAPI OpenFileList(CHAR16* path, UINT64 mode, EFI_SHELL_FILE_INFO** list) {
  if (path == nullptr || list == nullptr || *list == nullptr) return EFI_INVALID_PARAMETER;
  return StatusOf(Self().OpenFileList(ViewOf(path), mode, *list));
}

EFI_STATUS EFIAPI FreeFileList(EFI_SHELL_FILE_INFO** list) {
  if (list == nullptr || *list == nullptr) return EFI_INVALID_PARAMETER;
  FreeFileListEntries(*list);
  *list = nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RemoveDupInFileList(EFI_SHELL_FILE_INFO** list) {
  if (list == nullptr || *list == nullptr) return EFI_INVALID_PARAMETER;
  EFI_SHELL_FILE_INFO* head = *list;
  const TextCollation& collation = Self().Collation();
  for (EFI_LIST_ENTRY* link = head->Link.ForwardLink; link != &head->Link;
       link = link->ForwardLink) {
    const WideView name = ViewOf(EntryOf(link)->FullName);
    for (EFI_LIST_ENTRY* later = link->ForwardLink; later != &head->Link;) {
      EFI_LIST_ENTRY* next = later->ForwardLink;
      if (collation.SameNoCase(ViewOf(EntryOf(later)->FullName), name)) {
        UnlinkFileListEntry(EntryOf(later));
        FreeShellFileInfo(EntryOf(later), Self().Protocol().CloseFile);
      }
      later = next;
    }
  }
  return EFI_SUCCESS;
}

BOOLEAN EFIAPI BatchIsActive() { return !Self().Scripts().Empty(); }
BOOLEAN EFIAPI IsRootShell() { return Self().IsRootShell(); }
void EFIAPI EnablePageBreak() { Self().SetPageBreak(true); }
void EFIAPI DisablePageBreak() { Self().SetPageBreak(false); }
BOOLEAN EFIAPI GetPageBreak() { return Self().PageBreakEnabled(); }

EFI_STATUS EFIAPI GetDeviceName(EFI_HANDLE device, UINT32 flags, CHAR8* language, CHAR16** name) {
  if (name == nullptr || device == nullptr ||
      (flags & (EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH)) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  *name = nullptr;
  if ((flags & EFI_DEVICE_NAME_USE_COMPONENT_NAME) != 0) {
    if (auto found = ControllerNameOfHandle(device, language); found) {
      *name = GiveAway(std::move(*found));
      if (*name != nullptr) return EFI_SUCCESS;
    }
  }
  if ((flags & EFI_DEVICE_NAME_USE_DEVICE_PATH) == 0) return EFI_NOT_FOUND;
  EFI_DEVICE_PATH_PROTOCOL* path = DevicePathOfHandle(device);
  if (path == nullptr) return EFI_NOT_FOUND;
  Pooled<CHAR16> text = DevicePathAsText(path, true, true);
  if (!text) return EFI_NOT_FOUND;
  *name = text.Release();
  return EFI_SUCCESS;
}

EFI_FILE_INFO* EFIAPI GetFileInfo(SHELL_FILE_HANDLE file) {
  return FileReadInfo(AsFile(file)).Release();
}
EFI_STATUS EFIAPI SetFileInfo(SHELL_FILE_HANDLE file, const EFI_FILE_INFO* info) {
  return FileWriteInfo(AsFile(file), info);
}

EFI_STATUS EFIAPI OpenFileByName(const CHAR16* name, SHELL_FILE_HANDLE* file, UINT64 mode) {
  if (name == nullptr || file == nullptr) return EFI_INVALID_PARAMETER;
  *file = nullptr;
  auto opened = Self().OpenFileByName(ViewOf(name), mode);
  if (!opened) return opened.error();
  *file = *opened;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CloseFile(SHELL_FILE_HANDLE file) { return StatusOf(Self().CloseFile(file)); }

EFI_STATUS EFIAPI CreateFile(const CHAR16* name, UINT64 attributes, SHELL_FILE_HANDLE* file) {
  if (name == nullptr || file == nullptr) return EFI_INVALID_PARAMETER;
  *file = nullptr;
  auto created = Self().CreateFile(ViewOf(name), attributes);
  if (!created) return created.error();
  *file = *created;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ReadFile(SHELL_FILE_HANDLE file, UINTN* size, void* buffer) {
  return FileRead(AsFile(file), size, buffer);
}
EFI_STATUS EFIAPI WriteFile(SHELL_FILE_HANDLE file, UINTN* size, void* buffer) {
  return FileWrite(AsFile(file), size, buffer);
}
EFI_STATUS EFIAPI DeleteFile(SHELL_FILE_HANDLE file) {
  Self().ForgetOpenFile(file);
  return FileDelete(AsFile(file));
}
EFI_STATUS EFIAPI DeleteFileByName(const CHAR16* name) {
  if (name == nullptr) return EFI_INVALID_PARAMETER;
  return StatusOf(Self().DeleteFileByName(ViewOf(name)));
}
EFI_STATUS EFIAPI GetFilePosition(SHELL_FILE_HANDLE file, UINT64* position) {
  return FileGetPosition(AsFile(file), position);
}
EFI_STATUS EFIAPI SetFilePosition(SHELL_FILE_HANDLE file, UINT64 position) {
  return FileSetPosition(AsFile(file), position);
}
EFI_STATUS EFIAPI FlushFile(SHELL_FILE_HANDLE file) { return FileFlush(AsFile(file)); }

EFI_STATUS EFIAPI FindFiles(const CHAR16* pattern, EFI_SHELL_FILE_INFO** list) {
  if (pattern == nullptr || list == nullptr) return EFI_INVALID_PARAMETER;
  return StatusOf(Self().FindFiles(ViewOf(pattern), *list));
}

EFI_STATUS EFIAPI FindFilesInDir(SHELL_FILE_HANDLE directory, EFI_SHELL_FILE_INFO** list) {
  if (list == nullptr) return EFI_INVALID_PARAMETER;
  return StatusOf(Self().FindFilesInDir(directory, *list));
}

EFI_STATUS EFIAPI GetFileSize(SHELL_FILE_HANDLE file, UINT64* size) {
  if (size == nullptr) return EFI_INVALID_PARAMETER;
  auto got = FileGetSize(AsFile(file));
  if (!got) return got.error();
  *size = *got;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OpenRoot(EFI_DEVICE_PATH_PROTOCOL* path, SHELL_FILE_HANDLE* file) {
  if (file == nullptr || path == nullptr) return EFI_INVALID_PARAMETER;
  *file = nullptr;
  auto root = Self().OpenRoot(path);
  if (!root) return root.error();
  *file = *root;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OpenRootByHandle(EFI_HANDLE device, SHELL_FILE_HANDLE* file) {
  if (file == nullptr) return EFI_INVALID_PARAMETER;
  *file = nullptr;
  auto root = Self().OpenRootByHandle(device);
  if (!root) return root.error();
  *file = *root;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RegisterGuidName(const EFI_GUID* guid, const CHAR16* name) {
  if (guid == nullptr || name == nullptr) return EFI_INVALID_PARAMETER;
  ProtocolNames* names = TheProtocolNames();
  if (names == nullptr) return EFI_OUT_OF_RESOURCES;
  return StatusOf(names->RegisterGuidName(*guid, ViewOf(name)));
}

EFI_STATUS EFIAPI GetGuidName(const EFI_GUID* guid, const CHAR16** name) {
  if (guid == nullptr || name == nullptr) return EFI_INVALID_PARAMETER;
  ProtocolNames* names = TheProtocolNames();
  if (names == nullptr) return EFI_OUT_OF_RESOURCES;
  auto found = names->NameOf(*guid);
  if (!found || found->empty()) return EFI_NOT_FOUND;
  *name = HandOut(std::move(*found));
  return *name != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI GetGuidFromName(const CHAR16* name, EFI_GUID* guid) {
  if (guid == nullptr || name == nullptr) return EFI_INVALID_PARAMETER;
  ProtocolNames* names = TheProtocolNames();
  if (names == nullptr) return EFI_OUT_OF_RESOURCES;
  auto found = names->GuidOf(ViewOf(name), Self().Collation());
  if (!found) return found.error();
  *guid = *found;
  return EFI_SUCCESS;
}

}  // namespace

EFI_SHELL_PROTOCOL MakeShellProtocolTable() {
  return EFI_SHELL_PROTOCOL{
      .Execute = Execute,
      .GetEnv = GetEnv,
      .SetEnv = SetEnv,
      .GetAlias = GetAlias,
      .SetAlias = SetAlias,
      .GetHelpText = GetHelpText,
      .GetDevicePathFromMap = GetDevicePathFromMap,
      .GetMapFromDevicePath = GetMapFromDevicePath,
      .GetDevicePathFromFilePath = GetDevicePathFromFilePath,
      .GetFilePathFromDevicePath = GetFilePathFromDevicePath,
      .SetMap = SetMap,
      .GetCurDir = GetCurDir,
      .SetCurDir = SetCurDir,
      .OpenFileList = OpenFileList,
      .FreeFileList = FreeFileList,
      .RemoveDupInFileList = RemoveDupInFileList,
      .BatchIsActive = BatchIsActive,
      .IsRootShell = IsRootShell,
      .EnablePageBreak = EnablePageBreak,
      .DisablePageBreak = DisablePageBreak,
      .GetPageBreak = GetPageBreak,
      .GetDeviceName = GetDeviceName,
      .GetFileInfo = GetFileInfo,
      .SetFileInfo = SetFileInfo,
      .OpenFileByName = OpenFileByName,
      .CloseFile = CloseFile,
      .CreateFile = CreateFile,
      .ReadFile = ReadFile,
      .WriteFile = WriteFile,
      .DeleteFile = DeleteFile,
      .DeleteFileByName = DeleteFileByName,
      .GetFilePosition = GetFilePosition,
      .SetFilePosition = SetFilePosition,
      .FlushFile = FlushFile,
      .FindFiles = FindFiles,
      .FindFilesInDir = FindFilesInDir,
      .GetFileSize = GetFileSize,
      .OpenRoot = OpenRoot,
      .OpenRootByHandle = OpenRootByHandle,
      .ExecutionBreak = nullptr,
      .MajorVersion = EFI_SHELL_MAJOR_VERSION,
      .MinorVersion = EFI_SHELL_MINOR_VERSION,
      .RegisterGuidName = RegisterGuidName,
      .GetGuidName = GetGuidName,
      .GetGuidFromName = GetGuidFromName,
      .GetEnvEx = GetEnvEx,
  };
}
