// Paths, mappings and deletion of whole trees.
#include "shell/commands/level2/paths.h"

#include <algorithm>

#include "base/bytes.h"
#include "base/device_path/device_path.h"
#include "shell/commands/file_entries.h"
#include "shell/commands/level2/level2_messages.h"
#include "shell/lib/command.h"
#include "shell/lib/shell_library.h"

EFI_SHELL_PROTOCOL& ShellProtocol() { return *TheShellInterfaces().shell; }

std::optional<WideView> CurrentDirectory() {
  const CHAR16* directory = ShellProtocol().GetCurDir(nullptr);
  if (directory == nullptr) return std::nullopt;
  return WideView(directory);
}

WideView MappingOf(WideView path) {
  const size_t colon = path.find(u':');
  return colon == WideView::npos ? WideView() : path.substr(0, colon + 1);
}

namespace {

// The device path of a mapping, which tells the volume apart from every other.
std::optional<ByteView> VolumeBytes(WideView mapping) {
  WideString name;
  if (!name.Append(mapping)) return std::nullopt;
  const EFI_DEVICE_PATH_PROTOCOL* path = ShellProtocol().GetDevicePathFromMap(name.c_str());
  if (path == nullptr) return std::nullopt;
  const size_t size = BoundedDevicePathSize(path);
  if (size == 0) return std::nullopt;
  return ByteView(reinterpret_cast<const UINT8*>(path), size);
}

}  // namespace

bool SameVolume(WideView first, WideView second, const TextCollation& collation) {
  if (collation.SameNoCase(first, second)) return true;
  auto a = VolumeBytes(first);
  auto b = VolumeBytes(second);
  return a && b && std::ranges::equal(*a, *b);
}

bool IsWithin(WideView path, WideView ancestor, const TextCollation& collation) {
  while (path.size() > 1 && path.back() == u'\\') path.remove_suffix(1);
  while (ancestor.size() > 1 && ancestor.back() == u'\\') ancestor.remove_suffix(1);
  const WideView path_mapping = MappingOf(path);
  const WideView ancestor_mapping = MappingOf(ancestor);
  if (!path_mapping.empty() && !ancestor_mapping.empty()) {
    if (!SameVolume(path_mapping, ancestor_mapping, collation)) return false;
    path.remove_prefix(path_mapping.size());
    ancestor.remove_prefix(ancestor_mapping.size());
  }
  if (path.size() < ancestor.size() ||
      !collation.SameNoCase(path.substr(0, ancestor.size()), ancestor)) {
    return false;
  }
  return path.size() == ancestor.size() || path[ancestor.size()] == u'\\' ||
         (!ancestor.empty() && ancestor.back() == u'\\');
}

Result<Buffer> ReadVolumeInfo(EFI_FILE_PROTOCOL* root) {
  EFI_GUID guid = EFI_FILE_SYSTEM_INFO_ID;
  UINTN size = 0;
  EFI_STATUS status = root->GetInfo(root, &guid, &size, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL) return Failure(EFI_ERROR(status) ? status : EFI_DEVICE_ERROR);
  Buffer info = TRY(Buffer::Allocate(size + sizeof(CHAR16)));
  std::fill(info.data(), info.data() + info.size(), UINT8{0});
  TRY_STATUS(root->GetInfo(root, &guid, &size, info.data()));
  return info;
}

Result<WideString> LiteralPattern(WideView name) {
  WideString pattern;
  TRY(pattern.Reserve(name.size()));
  for (CHAR16 character : name) {
    if (character == u'[' || character == u'*' || character == u'?') {
      TRY(pattern.Append(u'['));
      TRY(pattern.Append(character));
      TRY(pattern.Append(u']'));
    } else {
      TRY(pattern.Append(character));
    }
  }
  return pattern;
}

namespace {

bool HoldsAnything(EFI_SHELL_FILE_INFO* children) {
  for (EFI_SHELL_FILE_INFO& child : FileEntries(children)) {
    if (ViewOf(child.FileName).empty() || child.FileName[0] != u'.') return true;
  }
  return false;
}

SHELL_STATUS DeleteNamedTree(EFI_SHELL_FILE_INFO& entry, WideView name, bool quiet);

// The children of a directory are deleted before it; the list is freed however that ends. A
// child is named after its parent's full name, which the walk knows for certain.
SHELL_STATUS DeleteChildren(EFI_SHELL_FILE_INFO& entry, WideView name, bool quiet) {
  EFI_SHELL_PROTOCOL& shell = ShellProtocol();
  EFI_SHELL_FILE_INFO* children = nullptr;
  if (EFI_ERROR(shell.FindFilesInDir(entry.Handle, &children))) return SHELL_DEVICE_ERROR;
  SHELL_STATUS result = SHELL_SUCCESS;
  if (HoldsAnything(children) && !quiet) {
    (void)Print(Level2::kRemoveSubtree, name);
    PromptAnswer answer;
    if (!PromptUser(PromptKind::kYesNo, nullptr, answer) ||
        answer.response != PromptResponse::kYes) {
      result = SHELL_ABORTED;
    }
  }
  for (EFI_SHELL_FILE_INFO& child : FileEntries(children)) {
    if (result != SHELL_SUCCESS) break;
    if (IsDotEntry(child)) continue;
    WideString path;
    if (!path.Append(name) || (!name.empty() && name.back() != u'\\' && !path.Append(u'\\')) ||
        !path.Append(ViewOf(child.FileName))) {
      result = SHELL_OUT_OF_RESOURCES;
      break;
    }
    if (child.Handle == nullptr) {
      const EFI_STATUS status = shell.OpenFileByName(path.c_str(), &child.Handle,
                                                     EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
      if (EFI_ERROR(status)) {
        child.Handle = nullptr;
        result = ShellStatusOf(status);
        break;
      }
    }
    result = DeleteNamedTree(child, path, quiet);
  }
  (void)shell.FreeFileList(&children);
  return result;
}

SHELL_STATUS DeleteNamedTree(EFI_SHELL_FILE_INFO& entry, WideView name, bool quiet) {
  if (entry.Info != nullptr && (entry.Info->Attribute & EFI_FILE_READ_ONLY) != 0) {
    (void)Print(Level2::kReadOnly, u"rm", name);
    return SHELL_ACCESS_DENIED;
  }
  if (entry.Info != nullptr && (entry.Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
    const SHELL_STATUS children = DeleteChildren(entry, name, quiet);
    if (children != SHELL_SUCCESS) return children;
  }
  if (IsDotEntry(entry)) return SHELL_SUCCESS;
  if (!quiet) (void)Print(Level2::kDeleting, name);
  const EFI_STATUS status = ShellProtocol().DeleteFile(entry.Handle);
  entry.Handle = nullptr;  // DeleteFile closed it, whatever it answered
  if (EFI_ERROR(status)) {
    (void)Print(Level2::kDeleteError, status);
    return SHELL_ACCESS_DENIED;
  }
  if (!quiet) (void)Print(Level2::kDeleteSuccessful);
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS DeleteTree(EFI_SHELL_FILE_INFO& entry, bool quiet) {
  return DeleteNamedTree(entry, ViewOf(entry.FullName), quiet);
}
