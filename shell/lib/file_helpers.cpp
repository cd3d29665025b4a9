// File services of the support library.
#include "shell/lib/file_helpers.h"

#include <utility>

#include "base/device_path/device_path.h"
#include "base/file/file_handle.h"
#include "base/services.h"
#include "base/string/path.h"
#include "shell/lib/shell_library.h"
#include "shell/lib/text_slice.h"

namespace {

constexpr WideView kSearchExtensions[] = {u".NSH", u".EFI"};
constexpr CHAR16 kListSeparator = u';';
constexpr WideView kNulNames[] = {u"NUL", u"NULL"};

EFI_SHELL_PROTOCOL* Shell() { return TheShellInterfaces().shell; }

bool IsNulName(WideView path) {
  for (WideView name : kNulNames) {
    if (path.size() != name.size()) continue;
    bool same = true;
    for (size_t at = 0; at < name.size() && same; ++at) {
      CHAR16 character = path[at];
      if (character >= u'a' && character <= u'z') character = character - u'a' + u'A';
      same = character == name[at];
    }
    if (same) return true;
  }
  return false;
}

// Mapping root of an absolute path: the text up to and including its first ':'.
WideView MappingOf(WideView path) {
  const size_t mark = path.find(kMappingMark);
  return mark == WideView::npos ? WideView{} : Slice(path, 0, mark + 1);
}

Result<> CreateParentDirectory(WideView path) {
  // Made absolute before ".." is resolved, so that it climbs from the current directory.
  const WideString absolute = TRY(MakeAbsolutePath(path));
  WideString parent = TRY(NormalizedCopy(absolute));
  if (!RemoveLastPathElement(parent.data())) return {};
  const WideView parent_path = ViewOf(parent.c_str());
  if (IsDirectoryPath(parent_path)) return {};
  SHELL_FILE_HANDLE directory = nullptr;
  if (!EFI_ERROR(Shell()->CreateFile(parent.c_str(), EFI_FILE_DIRECTORY, &directory))) {
    Shell()->CloseFile(directory);
  }
  return {};
}

Result<> SetAttributes(SHELL_FILE_HANDLE file, UINT64 attributes) {
  Pooled<EFI_FILE_INFO> info = MappedGetFileInfo(file);
  if (!info) return Failure(EFI_DEVICE_ERROR);
  info->Attribute = attributes;
  return FromStatus(TheShellInterfaces().files.SetFileInfo(file, info.get()));
}

bool OpensAsFile(WideView path) {
  auto file = OpenFileByPath(path, EFI_FILE_MODE_READ, 0);
  if (!file) return false;
  Pooled<EFI_FILE_INFO> info = MappedGetFileInfo(*file);
  const bool is_file = info && (info->Attribute & EFI_FILE_DIRECTORY) == 0;
  (void)MappedCloseFile(*file);
  return is_file;
}

Result<WideString> Joined(WideView first, WideView second, WideView third = {}) {
  WideString text = TRY(WideString::From(first));
  TRY(text.Append(second));
  TRY(text.Append(third));
  return text;
}

}  // namespace

Result<WideString> NormalizedCopy(WideView path) {
  WideString copy = TRY(WideString::From(path));
  if (copy.empty()) return copy;
  NormalizePath(copy.data());
  return WideString::From(ViewOf(copy.c_str()));
}

Result<WideString> JoinPathToBase(WideView base, WideView path_part) {
  WideString joined;
  if (!path_part.empty() && (path_part[0] == u'\\' || path_part[0] == u'/')) {
    const WideView root = MappingOf(base);
    TRY(joined.Append(root.empty() ? base : root));
  } else {
    TRY(joined.Append(base));
    if (joined.empty() || joined[joined.size() - 1] != kPathSeparator) {
      TRY(joined.Append(kPathSeparator));
    }
  }
  TRY(joined.Append(path_part));
  return NormalizedCopy(joined);
}

Result<WideString> MakeAbsolutePath(WideView path) {
  const size_t mark = path.find(kMappingMark);
  const CHAR16* base = nullptr;
  WideView path_part = path;
  if (mark != WideView::npos) {
    WideString mapping = TRY(WideString::From(Slice(path, 0, mark + 1)));
    base = LookupCurrentDirectory(mapping.c_str());
    path_part = Slice(path, mark + 1);
  } else {
    base = LookupEnvironmentVariable(u"cwd");
  }
  if (base == nullptr) return WideString::From(path);
  return JoinPathToBase(ViewOf(base), path_part);
}

Result<SHELL_FILE_HANDLE> OpenFileByPath(WideView path, UINT64 mode, UINT64 attributes) {
  const bool create = (mode & EFI_FILE_MODE_CREATE) != 0;
  WideString name = TRY(WideString::From(path));
  if (Shell() != nullptr) {
    if (create && (attributes & EFI_FILE_DIRECTORY) != 0) return CreateDirectoryByPath(path);
    if (create) TRY(CreateParentDirectory(path));
    SHELL_FILE_HANDLE file = nullptr;
    TRY_STATUS(Shell()->OpenFileByName(name.c_str(), &file, mode));
    if (create && !IsNulName(path)) {
      if (auto set = SetAttributes(file, attributes); !set) {
        (void)MappedCloseFile(file);
        return Failure(set.error());
      }
    }
    return file;
  }
  SHELL_ENVIRONMENT2* legacy = TheShellInterfaces().legacy_environment;
  if (legacy == nullptr) return Failure(EFI_UNSUPPORTED);
  EFI_DEVICE_PATH_PROTOCOL* device_path = legacy->NameToPath(name.c_str());
  if (device_path == nullptr) return Failure(EFI_DEVICE_ERROR);
  Pooled<EFI_DEVICE_PATH_PROTOCOL> owned = Pooled<EFI_DEVICE_PATH_PROTOCOL>::Adopt(device_path);
  EFI_DEVICE_PATH_PROTOCOL* remaining = device_path;
  EFI_HANDLE device = nullptr;
  EFI_GUID file_system_guid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
  TRY_STATUS(TheBootServices()->LocateDevicePath(&file_system_guid, &remaining, &device));
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* file_system = nullptr;
  TRY_STATUS(TheBootServices()->OpenProtocol(
      device, &file_system_guid, reinterpret_cast<void**>(&file_system), TheImageHandle(), nullptr,
      EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  EFI_FILE_PROTOCOL* current = nullptr;
  TRY_STATUS(file_system->OpenVolume(file_system, &current));
  for (const EFI_DEVICE_PATH_PROTOCOL* node = remaining; !IsEndOfDevicePath(node);
       node = AdvanceDevicePathNode(node)) {
    if (node->Type != MEDIA_DEVICE_PATH || node->SubType != MEDIA_FILEPATH_DP ||
        DevicePathNodeLength(node) < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      current->Close(current);
      return Failure(EFI_INVALID_PARAMETER);
    }
    // The node's name may lie at any address; it is copied before use as CHAR16.
    const size_t bytes = DevicePathNodeLength(node) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
    WideString element;
    TRY(element.Reserve(bytes / sizeof(CHAR16)));
    for (size_t at = 0; at + 1 < bytes; at += sizeof(CHAR16)) {
      const CHAR16 character = LoadFrom<CHAR16>(
          BytesAt(reinterpret_cast<const UINT8*>(node) + sizeof(EFI_DEVICE_PATH_PROTOCOL), bytes),
          at);
      if (character == 0) break;
      TRY(element.Append(character));
    }
    EFI_FILE_PROTOCOL* next = nullptr;
    const EFI_STATUS status = current->Open(current, &next, element.data(), mode, attributes);
    current->Close(current);
    TRY_STATUS(status);
    current = next;
  }
  return static_cast<SHELL_FILE_HANDLE>(current);
}

Result<SHELL_FILE_HANDLE> CreateDirectoryByPath(WideView path) {
  WideString name = TRY(WideString::From(path));
  if (Shell() != nullptr) {
    SHELL_FILE_HANDLE directory = nullptr;
    TRY_STATUS(Shell()->CreateFile(name.c_str(), EFI_FILE_DIRECTORY, &directory));
    return directory;
  }
  return OpenFileByPath(path, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                        EFI_FILE_DIRECTORY);
}

Result<> DeleteFileByPath(WideView path) {
  TRY(FileExistsByPattern(path));
  SHELL_FILE_HANDLE file =
      TRY(OpenFileByPath(path, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0));
  return MappedDeleteFile(file);
}

Result<> IsFilePath(WideView path) {
  SHELL_FILE_HANDLE file = TRY(OpenFileByPath(path, EFI_FILE_MODE_READ, 0));
  Pooled<EFI_FILE_INFO> info = MappedGetFileInfo(file);
  (void)MappedCloseFile(file);
  if (info && (info->Attribute & EFI_FILE_DIRECTORY) != 0) return Failure(EFI_NOT_FOUND);
  return {};
}

Result<> IsDirectoryPath(WideView path) {
  auto file = OpenFileByPath(path, EFI_FILE_MODE_READ, 0);
  if (file) {
    Pooled<EFI_FILE_INFO> info = MappedGetFileInfo(*file);
    (void)MappedCloseFile(*file);
    if (info && (info->Attribute & EFI_FILE_DIRECTORY) != 0) return {};
    return Failure(EFI_NOT_FOUND);
  }
  if (Shell() != nullptr) {
    const size_t mark = path.find(kMappingMark);
    if (mark != WideView::npos) {
      WideView root = path;
      if (path.size() - mark == 2) root = Slice(path, 0, mark + 1);
      WideString mapping = TRY(WideString::From(root));
      if (Shell()->GetDevicePathFromMap(mapping.c_str()) != nullptr) return {};
    }
    return Failure(file.error());
  }
  const size_t separator = path.find(kPathSeparator);
  if (separator != WideView::npos && separator + 1 == path.size()) return {};
  return Failure(file.error());
}

Result<WideString> FindFileOnSearchPath(WideView name) {
  if (OpensAsFile(name)) return WideString::From(name);
  if (const CHAR16* cwd = LookupEnvironmentVariable(u"cwd"); cwd != nullptr) {
    WideString candidate = TRY(Joined(ViewOf(cwd), u"\\", name));
    if (OpensAsFile(candidate)) return candidate;
  }
  const CHAR16* search = LookupEnvironmentVariable(u"path");
  if (search == nullptr) return Failure(EFI_NOT_FOUND);
  WideView rest = ViewOf(search);
  const WideView bare = !name.empty() && name[0] == kPathSeparator ? Slice(name, 1) : name;
  while (!rest.empty()) {
    const size_t end = rest.find(kListSeparator);
    const WideView entry = Slice(rest, 0, end);
    rest = end == WideView::npos ? WideView{} : Slice(rest, end + 1);
    const bool has_separator = !entry.empty() && entry.back() == kPathSeparator;
    WideString candidate = TRY(Joined(entry, has_separator ? u"" : u"\\", bare));
    if (OpensAsFile(candidate)) return candidate;
  }
  return Failure(EFI_NOT_FOUND);
}

Result<WideString> FindFileOnPath(WideView name) {
  auto found = FindFileOnSearchPath(name);
  if (found || found.error() == EFI_OUT_OF_RESOURCES) return found;
  for (WideView extension : kSearchExtensions) {
    WideString candidate = TRY(Joined(name, extension));
    found = FindFileOnSearchPath(candidate);
    if (found || found.error() == EFI_OUT_OF_RESOURCES) return found;
  }
  return Failure(EFI_NOT_FOUND);
}

Result<WideString> CopyWithoutQuotes(WideView text) {
  WideString copy;
  TRY(copy.Reserve(text.size()));
  for (CHAR16 character : text) {
    if (character != u'"') TRY(copy.Append(character));
  }
  return copy;
}

namespace {

// Frees a list that OpenFilesByPattern made from the older shell's expansion: its records, their
// copies, and the handles that moved over to it.
void FreeConvertedList(EFI_SHELL_FILE_INFO* list) {
  EFI_LIST_ENTRY* link = list->Link.ForwardLink;
  while (link != &list->Link) {
    auto* entry = reinterpret_cast<EFI_SHELL_FILE_INFO*>(link);
    link = link->ForwardLink;
    if (auto* file = static_cast<EFI_FILE_PROTOCOL*>(entry->Handle)) file->Close(file);
    PoolFree(const_cast<CHAR16*>(entry->FullName));
    PoolFree(const_cast<CHAR16*>(entry->FileName));
    PoolFree(entry->Info);
    PoolFree(entry);
  }
  PoolFree(list);
}

CHAR16* PoolCopyOfText(const CHAR16* text) {
  if (text == nullptr) return nullptr;
  const WideView view = ViewOf(text);
  return static_cast<CHAR16*>(PoolAllocCopy((view.size() + 1) * sizeof(CHAR16), text));
}

// The older shell's expansion of a pattern, turned into records of the shell protocol's kind at
// the tail of the list. A failed conversion frees what was built and leaves the list null.
Result<> OpenFilesByLegacyPattern(SHELL_ENVIRONMENT2& legacy, WideString& pattern,
                                  EFI_SHELL_FILE_INFO*& list) {
  EFI_LIST_ENTRY found{&found, &found};
  if (const EFI_STATUS status = legacy.FileMetaArg(pattern.data(), &found); EFI_ERROR(status)) {
    if (list != nullptr) FreeConvertedList(list);
    list = nullptr;
    return Failure(status);
  }
  bool out_of_resources = list == nullptr;
  if (list == nullptr) {
    list = static_cast<EFI_SHELL_FILE_INFO*>(PoolAllocZeroed(sizeof(EFI_SHELL_FILE_INFO)));
    out_of_resources = list == nullptr;
    if (list != nullptr) list->Link.ForwardLink = list->Link.BackLink = &list->Link;
  }
  for (EFI_LIST_ENTRY* link = found.ForwardLink; !out_of_resources && link != &found;
       link = link->ForwardLink) {
    auto* argument = reinterpret_cast<SHELL_LEGACY_FILE_ARG*>(link);
    if (EFI_ERROR(argument->Status)) continue;
    auto* entry = static_cast<EFI_SHELL_FILE_INFO*>(PoolAllocZeroed(sizeof(EFI_SHELL_FILE_INFO)));
    if (entry == nullptr) {
      out_of_resources = true;
      break;
    }
    entry->Status = argument->Status;
    entry->FullName = PoolCopyOfText(argument->FullName);
    entry->FileName = PoolCopyOfText(argument->FileName);
    if (argument->Info != nullptr) {
      entry->Info = static_cast<EFI_FILE_INFO*>(
          PoolAllocCopy(static_cast<UINTN>(argument->Info->Size), argument->Info));
    }
    // Linked first, so that a failure below frees the record with the rest.
    entry->Link.ForwardLink = &list->Link;
    entry->Link.BackLink = list->Link.BackLink;
    list->Link.BackLink->ForwardLink = &entry->Link;
    list->Link.BackLink = &entry->Link;
    out_of_resources = (argument->FullName != nullptr && entry->FullName == nullptr) ||
                       (argument->FileName != nullptr && entry->FileName == nullptr) ||
                       (argument->Info != nullptr && entry->Info == nullptr);
    if (!out_of_resources) entry->Handle = std::exchange(argument->Handle, nullptr);
  }
  legacy.FreeFileList(&found);
  if (out_of_resources) {
    if (list != nullptr) FreeConvertedList(list);
    list = nullptr;
    return Failure(EFI_OUT_OF_RESOURCES);
  }
  return {};
}

}  // namespace

Result<> CloseFileList(EFI_SHELL_FILE_INFO*& list) {
  if (Shell() == nullptr) {
    if (TheShellInterfaces().legacy_environment == nullptr) return Failure(EFI_UNSUPPORTED);
    if (list != nullptr) FreeConvertedList(list);
    list = nullptr;
    return {};
  }
  const EFI_STATUS status = Shell()->FreeFileList(&list);
  list = nullptr;
  return FromStatus(status);
}

Result<> OpenFilesByPattern(WideView pattern, UINT64 mode, EFI_SHELL_FILE_INFO*& list) {
  WideString copy = TRY(CopyWithoutQuotes(pattern));
  if (Shell() == nullptr) {
    SHELL_ENVIRONMENT2* legacy = TheShellInterfaces().legacy_environment;
    if (legacy == nullptr) return Failure(EFI_UNSUPPORTED);
    TRY(OpenFilesByLegacyPattern(*legacy, copy, list));
    if (list->Link.ForwardLink == &list->Link) {
      FreeConvertedList(list);
      list = nullptr;
      return Failure(EFI_NOT_FOUND);
    }
    return {};
  }
  if (list == nullptr) {
    list = static_cast<EFI_SHELL_FILE_INFO*>(PoolAllocZeroed(sizeof(EFI_SHELL_FILE_INFO)));
    if (list == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
    list->Link.ForwardLink = list->Link.BackLink = &list->Link;
  }
  EFI_STATUS status = Shell()->OpenFileList(copy.data(), mode, &list);
  if (!EFI_ERROR(status)) status = Shell()->RemoveDupInFileList(&list);
  if (list != nullptr && list->Link.ForwardLink == &list->Link) {
    Shell()->FreeFileList(&list);
    list = nullptr;
    return Failure(EFI_NOT_FOUND);
  }
  return FromStatus(status);
}

Result<> FileExistsByPattern(WideView pattern) {
  EFI_SHELL_FILE_INFO* list = nullptr;
  const Result<> opened = OpenFilesByPattern(pattern, EFI_FILE_MODE_READ, list);
  if (list != nullptr) (void)CloseFileList(list);
  return opened;
}

Result<size_t> ShellFileSource::Read(MutableByteView destination) {
  UINTN size = destination.size();
  TRY(MappedReadFile(file_, &size, destination.data()));
  return size;
}
