// Files by shell path: the pseudo names, device paths of paths and back, volume roots, and the
// wild-card search that commands expand their file arguments with.
#include <cstring>

#include "base/device_path/device_path.h"
#include "base/file/file_handle.h"
#include "base/services.h"
#include "shell/app/file_list.h"
#include "shell/app/shell.h"
#include "shell/app/variable_file.h"
#include "shell/lib/file_helpers.h"
#include "shell/lib/shell_library.h"
#include "shell/lib/text_slice.h"

namespace {

constexpr WideView kStdInName = u">i";
constexpr WideView kStdOutName = u">o";
constexpr WideView kStdErrName = u">e";
constexpr WideView kVariablePrefix = u">v";
constexpr WideView kNulNames[] = {u"NUL", u"NULL"};

// The device's path followed by one file-path node with `name` and the end node.
Result<Buffer> AppendFileNode(const EFI_DEVICE_PATH_PROTOCOL* device, WideView name) {
  const size_t device_size = DevicePathSize(device) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  const size_t node_size = sizeof(EFI_DEVICE_PATH_PROTOCOL) + (name.size() + 1) * sizeof(CHAR16);
  if (node_size > 0xFFFF) return Failure(EFI_INVALID_PARAMETER);
  Buffer path = TRY(Buffer::Zeroed(device_size + node_size + sizeof(EFI_DEVICE_PATH_PROTOCOL)));
  std::memcpy(path.data(), device, device_size);
  auto* node = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data() + device_size);
  node->Type = MEDIA_DEVICE_PATH;
  node->SubType = MEDIA_FILEPATH_DP;
  SetDevicePathNodeLength(node, static_cast<UINT16>(node_size));
  if (!name.empty()) {
    std::memcpy(path.data() + device_size + sizeof(EFI_DEVICE_PATH_PROTOCOL), name.data(),
                name.size() * sizeof(CHAR16));
  }
  WriteEndOfDevicePath(AdvanceDevicePathNode(node));
  return path;
}

EFI_STATUS EFIAPI CloseThroughShell(SHELL_FILE_HANDLE file) {
  return TheShell()->Protocol().CloseFile(file);
}

// The characters that a joined path shares with its literal base.
size_t CommonPrefix(WideView first, WideView second) {
  size_t length = 0;
  while (length < first.size() && length < second.size() && first[length] == second[length]) {
    ++length;
  }
  return length;
}

}  // namespace

Result<WideString> Shell::FindFileOnPath(WideView name) { return ::FindFileOnPath(name); }

Result<EFI_FILE_PROTOCOL*> Shell::OpenFileByName(WideView path, UINT64 mode) {
  if (path == kStdInName) {
    if ((mode & EFI_FILE_MODE_WRITE) != 0) return Failure(EFI_INVALID_PARAMETER);
    // The holder may close what it got; the standard input itself stays open.
    return MakeShellFile<BorrowedFile>(static_cast<EFI_FILE_PROTOCOL*>(parameters_->StdIn));
  }
  if (path == kStdOutName) {
    if ((mode & EFI_FILE_MODE_READ) != 0) return Failure(EFI_INVALID_PARAMETER);
    return stdout_file_.Protocol();
  }
  for (WideView nul : kNulNames) {
    if (collation_.SameNoCase(path, nul)) return nul_file_.Protocol();
  }
  if (path == kStdErrName) {
    if ((mode & EFI_FILE_MODE_READ) != 0) return Failure(EFI_INVALID_PARAMETER);
    return stderr_file_.Protocol();
  }
  if (path.starts_with(kVariablePrefix)) {
    const WideView name = Slice(path, kVariablePrefix.size());
    const bool is_volatile = TRY(environment_.IsVolatileVariable(name));
    const bool writing = (mode & EFI_FILE_MODE_WRITE) != 0;
    if (writing && (!is_volatile || environment_.IsReadOnly(name))) {
      return Failure(EFI_INVALID_PARAMETER);
    }
    WideString copy = TRY(WideString::From(name));
    return MakeShellFile<VariableFile>(environment_, variables_, std::move(copy));
  }
  Buffer device_path = TRY(DevicePathFromFilePath(path));
  return OpenFileByDevicePath(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(device_path.data()), mode,
                              0);
}

Result<EFI_FILE_PROTOCOL*> Shell::CreateFile(WideView path, UINT64 attributes) {
  if (path.starts_with(kVariablePrefix)) {
    return OpenFileByName(path, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
  }
  Buffer device_path = TRY(DevicePathFromFilePath(path));
  return OpenFileByDevicePath(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(device_path.data()),
                              EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                              attributes);
}

Result<> Shell::CloseFile(SHELL_FILE_HANDLE file) {
  if (file == nullptr) return Failure(EFI_INVALID_PARAMETER);
  ForgetOpenFile(file);
  return FromStatus(FileClose(static_cast<EFI_FILE_PROTOCOL*>(file)));
}

Result<> Shell::DeleteFileByName(WideView path) {
  EFI_FILE_PROTOCOL* file = TRY(CreateFile(path, 0));
  ForgetOpenFile(file);
  const EFI_STATUS status = file->Delete(file);
  return status == EFI_WARN_DELETE_FAILURE ? Result<>{} : FromStatus(status);
}

Result<EFI_FILE_PROTOCOL*> Shell::OpenRootByHandle(EFI_HANDLE device) {
  EFI_GUID file_system_guid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* file_system = nullptr;
  if (EFI_ERROR(boot_services_->OpenProtocol(device, &file_system_guid,
                                             reinterpret_cast<void**>(&file_system), image_,
                                             nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return Failure(EFI_NOT_FOUND);
  }
  EFI_DEVICE_PATH_PROTOCOL* path = DevicePathOfHandle(device);
  if (path == nullptr) return Failure(EFI_NOT_FOUND);
  EFI_FILE_PROTOCOL* root = nullptr;
  TRY_STATUS(file_system->OpenVolume(file_system, &root));
  if (auto names = MappingNamesOf(path); names) (void)RememberOpenFile(root, *names);
  return root;
}

Result<EFI_FILE_PROTOCOL*> Shell::OpenRoot(const EFI_DEVICE_PATH_PROTOCOL* path) {
  Buffer copy = TRY(CopyDevicePath(path));
  auto* remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(copy.data());
  EFI_HANDLE device = nullptr;
  EFI_GUID guid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
  if (EFI_ERROR(boot_services_->LocateDevicePath(&guid, &remaining, &device))) {
    return Failure(EFI_NOT_FOUND);
  }
  return OpenRootByHandle(device);
}

Result<EFI_FILE_PROTOCOL*> Shell::OpenFileByDevicePath(const EFI_DEVICE_PATH_PROTOCOL* path,
                                                       UINT64 mode, UINT64 attributes) {
  Buffer copy = TRY(CopyDevicePath(path));
  auto* remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(copy.data());
  EFI_HANDLE device = nullptr;
  EFI_GUID guid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
  TRY_STATUS(boot_services_->LocateDevicePath(&guid, &remaining, &device));
  EFI_FILE_PROTOCOL* current = TRY(OpenRootByHandle(device));
  for (const EFI_DEVICE_PATH_PROTOCOL* node = remaining; !IsEndOfDevicePath(node);
       node = AdvanceDevicePathNode(node)) {
    const UINT16 length = DevicePathNodeLength(node);
    if (node->Type != MEDIA_DEVICE_PATH || node->SubType != MEDIA_FILEPATH_DP ||
        length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      (void)CloseFile(current);
      return Failure(EFI_UNSUPPORTED);
    }
    auto name = TextFromBytes(BytesAt(reinterpret_cast<const UINT8*>(node) + 4, length - 4u));
    if (!name) {
      (void)CloseFile(current);
      return Failure(name.error());
    }
    const bool last = IsEndOfDevicePath(AdvanceDevicePathNode(node));
    EFI_FILE_PROTOCOL* next = nullptr;
    EFI_STATUS status = EFI_SUCCESS;
    if (last) {
      status = current->Open(current, &next, name->data(), mode, attributes);
    } else {
      status = current->Open(current, &next, name->data(), mode & ~EFI_FILE_MODE_CREATE, 0);
      if (EFI_ERROR(status) && (mode & EFI_FILE_MODE_CREATE) != 0) {
        status = current->Open(current, &next, name->data(), mode, attributes);
      }
    }
    (void)CloseFile(current);
    TRY_STATUS(status);
    current = next;
  }
  return current;
}

Result<Buffer> Shell::DevicePathFromFilePath(WideView path) {
  const size_t mark = path.find(u':');
  if (mark == WideView::npos) {
    auto cwd = environment_.GetEnv(u"cwd");
    if (!cwd) return Failure(EFI_NOT_FOUND);
    // Joined first and normalised after, so that ".." can climb above the current directory.
    WideString absolute = TRY(JoinPathToBase(cwd->Text, path));
    if (absolute.View().find(u':') == WideView::npos) return Failure(EFI_NOT_FOUND);
    return DevicePathFromFilePath(absolute);
  }
  MapEntry* mapping = FindMapEntryByName(Slice(path, 0, mark + 1));
  if (mapping == nullptr) return Failure(EFI_NOT_FOUND);
  Buffer copy = TRY(Buffer::CopyOf(mapping->DevicePath));
  auto* remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(copy.data());
  EFI_HANDLE device = nullptr;
  EFI_GUID guid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
  if (EFI_ERROR(boot_services_->LocateDevicePath(&guid, &remaining, &device))) {
    return Failure(EFI_NOT_FOUND);
  }
  const EFI_DEVICE_PATH_PROTOCOL* device_path = DevicePathOfHandle(device);
  if (device_path == nullptr) return Failure(EFI_NOT_FOUND);
  WideView file = Slice(path, mark + 1);
  if (file.size() == 1) file = u"\\";
  if (file.empty() || file == u"\\") return CopyDevicePath(device_path);
  return AppendFileNode(device_path, file);
}

Result<WideString> Shell::FilePathFromDevicePath(const EFI_DEVICE_PATH_PROTOCOL* path) {
  Buffer copy = TRY(CopyDevicePath(path));
  auto* remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(copy.data());
  EFI_HANDLE device = nullptr;
  EFI_GUID guid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
  TRY_STATUS(boot_services_->LocateDevicePath(&guid, &remaining, &device));
  for (const Owned<MapEntry>& entry : mappings_) {
    Buffer mapping_copy = TRY(Buffer::CopyOf(entry->DevicePath));
    auto* mapping_rest = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(mapping_copy.data());
    EFI_HANDLE mapping_device = nullptr;
    if (EFI_ERROR(boot_services_->LocateDevicePath(&guid, &mapping_rest, &mapping_device)) ||
        mapping_device != device) {
      continue;
    }
    WideString text = TRY(WideString::From(entry->Name));
    WideString file = TRY(FilePathOfNodes(remaining));
    if (!file.empty() && text.View().back() != u'\\' && file[0] != u'\\') TRY(text.Append(u'\\'));
    TRY(text.Append(file));
    return text;
  }
  return Failure(EFI_NOT_FOUND);
}

namespace {

// Lists a directory's entries under `base` (which ends with '\').
Result<EFI_SHELL_FILE_INFO*> ListDirectory(SHELL_FILE_HANDLE directory, WideView base) {
  auto first = FileFindFirst(static_cast<EFI_FILE_PROTOCOL*>(directory));
  if (!first) return Failure(first.error());
  Pooled<EFI_FILE_INFO> entry = std::move(*first);
  EFI_SHELL_FILE_INFO* list = NewFileListHead();
  if (list == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
  for (;;) {
    auto record = NewShellFileInfo(entry.get(), nullptr, ViewOf(entry->FileName), base);
    if (!record) {
      TheShell()->Protocol().FreeFileList(&list);
      return Failure(record.error());
    }
    AppendFileListEntry(list, *record);
    auto more = FileFindNext(static_cast<EFI_FILE_PROTOCOL*>(directory), entry);
    if (!more) {
      TheShell()->Protocol().FreeFileList(&list);
      return Failure(more.error());
    }
    if (!*more) return list;
  }
}

struct SearchScope {
  Shell& shell;
  WideView mapping;
  const TextCollation& collation;
  EFI_SHELL_FILE_INFO*& result;
};

Result<> SearchFilePattern(SearchScope& scope, WideView pattern, size_t literal,
                           SHELL_FILE_HANDLE directory, EFI_SHELL_FILE_INFO* parent,
                           WideView base) {
  if (!pattern.empty() && pattern[0] == u'\\') {
    pattern.remove_prefix(1);
    literal = literal > 0 ? literal - 1 : 0;
  }
  const size_t end = pattern.find(u'\\');
  const WideView element = Slice(pattern, 0, end);
  const bool more = end != WideView::npos;
  const WideView rest = more ? Slice(pattern, end) : WideView{};
  const bool element_literal = literal >= element.size() && literal > 0;

  if (scope.result == nullptr) {
    scope.result = NewFileListHead();
    if (scope.result == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
  }
  if (element.empty() && !more) {
    EFI_SHELL_FILE_INFO* self = nullptr;
    if (parent != nullptr) {
      self = TRY(CopyShellFileInfo(*parent, false));
    } else {
      Pooled<EFI_FILE_INFO> info = FileReadInfo(static_cast<EFI_FILE_PROTOCOL*>(directory));
      WideString root = TRY(WideString::From(scope.mapping));
      self = TRY(NewShellFileInfo(info.get(), nullptr, u"\\", root));
      PoolFree(const_cast<CHAR16*>(self->FileName));
      self->FileName = nullptr;
      WideString backslash = TRY(WideString::From(u"\\"));
      self->FileName = TRY(backslash.Release());
    }
    AppendFileListEntry(scope.result, self);
    return {};
  }

  EFI_SHELL_FILE_INFO* listing = TRY(ListDirectory(directory, base));
  Result<> status;
  for (EFI_LIST_ENTRY* link = listing->Link.ForwardLink; link != &listing->Link && status;
       link = link->ForwardLink) {
    EFI_SHELL_FILE_INFO* entry = EntryOf(link);
    const WideView name = ViewOf(entry->FileName);
    const bool matches = element_literal ? scope.collation.SameNoCase(name, element)
                                         : scope.collation.MatchesPattern(name, element);
    if (!matches) continue;
    if (more) {
      if (name == u"." || name == u"..") continue;
      // Only directories lead further; a file that matches is passed over.
      if (entry->Info != nullptr && (entry->Info->Attribute & EFI_FILE_DIRECTORY) == 0) continue;
      auto opened = scope.shell.OpenFileByName(ViewOf(entry->FullName), EFI_FILE_MODE_READ);
      entry->Status = opened ? EFI_SUCCESS : opened.error();
      if (!opened) continue;
      WideString below = TRY(WideString::From(ViewOf(entry->FullName)));
      TRY(below.Append(u'\\'));
      auto searched =
          SearchFilePattern(scope, rest, literal > element.size() ? literal - element.size() : 0,
                            *opened, entry, below);
      (void)scope.shell.CloseFile(*opened);
      entry->Handle = nullptr;
      if (!searched && searched.error() != EFI_NOT_FOUND) status = searched;
      continue;
    }
    auto copy = CopyShellFileInfo(*entry, false);
    if (!copy) {
      status = Failure(EFI_OUT_OF_RESOURCES);
      break;
    }
    AppendFileListEntry(scope.result, *copy);
  }
  scope.shell.Protocol().FreeFileList(&listing);
  if (!status) return status;
  if (IsFileListEmpty(scope.result)) return Failure(EFI_NOT_FOUND);
  return {};
}

}  // namespace

Result<> Shell::FindFilesInDir(SHELL_FILE_HANDLE directory, EFI_SHELL_FILE_INFO*& list) {
  if (directory == nullptr) return Failure(EFI_INVALID_PARAMETER);
  list = nullptr;
  // The directory's own path, from the entries ".." leads to.
  WideString own = TRY(WideString::From(u"\\"));
  auto* file = static_cast<EFI_FILE_PROTOCOL*>(directory);
  EFI_FILE_PROTOCOL* current = nullptr;
  EFI_STATUS status = file->Open(file, &current, const_cast<CHAR16*>(u"."), EFI_FILE_MODE_READ, 0);
  if (status != EFI_NOT_FOUND) {
    TRY_STATUS(status);
    for (;;) {
      Pooled<EFI_FILE_INFO> info = FileReadInfo(current);
      if (!info) {
        current->Close(current);
        return Failure(EFI_OUT_OF_RESOURCES);
      }
      EFI_FILE_PROTOCOL* parent = nullptr;
      const WideView name = ViewOf(info->FileName);
      if (name.empty() || EFI_ERROR(current->Open(current, &parent, const_cast<CHAR16*>(u".."),
                                                  EFI_FILE_MODE_READ, 0))) {
        current->Close(current);
        break;
      }
      WideString longer = TRY(WideString::From(u"\\"));
      TRY(longer.Append(name));
      TRY(longer.Append(own));
      own = std::move(longer);
      current->Close(current);
      current = parent;
    }
  }
  WideString base;
  if (const OpenFileEntry* entry = FindOpenFile(directory)) {
    TRY(base.Append(Slice(entry->Path, 0, entry->Path.View().find(u';'))));
  }
  TRY(base.Append(own));
  list = TRY(ListDirectory(directory, base));
  return {};
}

Result<> Shell::FindFiles(WideView pattern, EFI_SHELL_FILE_INFO*& list, size_t literal_length) {
  const size_t mark = pattern.find(u':');
  if (mark == WideView::npos) return Failure(EFI_INVALID_PARAMETER);
  WideString normalized = TRY(NormalizedCopy(pattern));
  const WideView mapping = Slice(normalized, 0, normalized.View().find(u':') + 1);
  // A pattern whose mapping names no volume is a bad pattern, not a missing file.
  auto mapped = DevicePathFromFilePath(mapping);
  if (!mapped) {
    return Failure(mapped.error() == EFI_OUT_OF_RESOURCES ? EFI_OUT_OF_RESOURCES
                                                          : EFI_INVALID_PARAMETER);
  }
  Buffer device_path = std::move(*mapped);
  // Everything that can fail comes before the root is opened, which only the end closes.
  WideString base = TRY(WideString::From(mapping));
  TRY(base.Append(u'\\'));
  EFI_FILE_PROTOCOL* root =
      TRY(OpenRoot(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(device_path.data())));
  EFI_SHELL_FILE_INFO* result = list;
  SearchScope scope{*this, mapping, collation_, result};
  const size_t literal = literal_length > mapping.size() ? literal_length - mapping.size() : 0;
  Result<> searched =
      SearchFilePattern(scope, Slice(normalized, mapping.size()), literal, root, nullptr, base);
  (void)CloseFile(root);
  // A list made here that found nothing is no list: the caller gets none to free.
  if (list == nullptr && result != nullptr && IsFileListEmpty(result)) {
    FreeFileListEntries(result);
    result = nullptr;
  }
  list = result;
  return searched;
}

Result<> Shell::OpenFileList(WideView path, UINT64 mode, EFI_SHELL_FILE_INFO*& list) {
  if (list == nullptr) return Failure(EFI_INVALID_PARAMETER);
  if (path.starts_with(u".\\")) path.remove_prefix(2);
  WideString absolute;
  size_t literal = 0;
  if (path.find(u':') == WideView::npos) {
    auto cwd = environment_.GetEnv(u"cwd");
    if (!cwd) return Failure(EFI_NOT_FOUND);
    // The current directory is taken literally; only the caller's own text is a pattern.
    absolute = TRY(JoinPathToBase(cwd->Text, path));
    literal = CommonPrefix(absolute, cwd->Text);
  } else {
    absolute = TRY(NormalizedCopy(path));
  }
  TRY(FindFiles(absolute, list, literal));
  bool opened_any = false;
  for (EFI_LIST_ENTRY* link = list->Link.ForwardLink; link != &list->Link;
       link = link->ForwardLink) {
    EFI_SHELL_FILE_INFO* entry = EntryOf(link);
    if (entry->Status != EFI_SUCCESS || entry->Handle != nullptr) continue;
    auto file = OpenFileByName(ViewOf(entry->FullName), mode);
    entry->Status = file ? EFI_SUCCESS : file.error();
    if (file) entry->Handle = *file;
    opened_any = true;
  }
  return opened_any ? Result<>{} : Failure(EFI_NOT_FOUND);
}

void FreeFileListEntries(EFI_SHELL_FILE_INFO* list) {
  while (!IsFileListEmpty(list)) {
    EFI_SHELL_FILE_INFO* entry = EntryOf(list->Link.ForwardLink);
    UnlinkFileListEntry(entry);
    FreeShellFileInfo(entry, CloseThroughShell);
  }
  FreeShellFileInfo(list, nullptr);
}
