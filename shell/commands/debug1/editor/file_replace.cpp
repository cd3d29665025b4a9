// The editors' safe save.
#include "shell/commands/debug1/editor/file_replace.h"

#include <cstring>

#include "base/buffer.h"
#include "base/print/print_argument.h"
#include "shell/lib/file_helpers.h"
#include "shell/lib/output.h"
#include "shell/lib/shell_library.h"

namespace {

constexpr UINT64 kCreateMode = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;
constexpr UINT64 kWriteMode = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
// Temporary names tried beside the file before giving up.
constexpr UINT32 kDraftNames = 100;

WideView BaseName(WideView path) {
  const size_t separator = path.find_last_of(u"\\:");
  return separator == WideView::npos ? path : path.substr(separator + 1);
}

Result<WideString> UnusedDraftName(WideView path) {
  for (UINT32 number = 0; number < kDraftNames; ++number) {
    WideString name = TRY(FormatText(u"%s.~%d", PackPrintArguments(path, number).View()));
    if (!PathExists(name)) return name;
  }
  return Failure(EFI_ACCESS_DENIED);
}

// The file keeps its handle; only its name changes, in the same directory.
Result<> RenameOpenFile(SHELL_FILE_HANDLE file, WideView new_name) {
  Pooled<EFI_FILE_INFO> info = MappedGetFileInfo(file);
  if (!info) return Failure(EFI_DEVICE_ERROR);
  const size_t size = SIZE_OF_EFI_FILE_INFO + (new_name.size() + 1) * sizeof(CHAR16);
  Buffer renamed = TRY(Buffer::Zeroed(size));
  std::memcpy(renamed.data(), info.get(), SIZE_OF_EFI_FILE_INFO);
  std::memcpy(renamed.data() + SIZE_OF_EFI_FILE_INFO, new_name.data(),
              new_name.size() * sizeof(CHAR16));
  auto* record = reinterpret_cast<EFI_FILE_INFO*>(renamed.data());
  record->Size = size;
  return FromStatus(TheShellInterfaces().files.SetFileInfo(file, record));
}

Result<> SetFileAttributes(SHELL_FILE_HANDLE file, UINT64 attributes) {
  Pooled<EFI_FILE_INFO> info = MappedGetFileInfo(file);
  if (!info) return Failure(EFI_DEVICE_ERROR);
  info->Attribute = (info->Attribute & EFI_FILE_DIRECTORY) | attributes;
  return FromStatus(TheShellInterfaces().files.SetFileInfo(file, info.get()));
}

}  // namespace

Result<SHELL_FILE_HANDLE> CreateFileByName(WideView path, UINT64 attributes) {
  EFI_SHELL_PROTOCOL* shell = TheShellInterfaces().shell;
  if (shell == nullptr) return OpenFileByPath(path, kCreateMode, attributes);
  WideString name = TRY(WideString::From(path));
  SHELL_FILE_HANDLE file = nullptr;
  TRY_STATUS(shell->OpenFileByName(name.c_str(), &file, kCreateMode));
  if (attributes != 0) {
    if (auto set = SetFileAttributes(file, attributes); !set) {
      (void)MappedCloseFile(file);
      return Failure(set.error());
    }
  }
  return file;
}

bool PathExists(WideView path) {
  auto file = OpenFileByPath(path, EFI_FILE_MODE_READ, 0);
  if (!file) return false;
  (void)MappedCloseFile(*file);
  return true;
}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      path_(std::move(other.path_)),
      draft_path_(std::move(other.draft_path_)) {}

FileReplacement::~FileReplacement() {
  if (file_ != nullptr) (void)MappedDeleteFile(file_);
}

Result<FileReplacement> FileReplacement::Begin(WideView path, UINT64 attributes, bool replacing) {
  WideString target = TRY(WideString::From(path));
  WideString draft;
  if (replacing) draft = TRY(UnusedDraftName(path));
  const WideView created = replacing ? draft.View() : target.View();
  SHELL_FILE_HANDLE file = TRY(CreateFileByName(created, attributes));
  return FileReplacement(file, std::move(target), std::move(draft));
}

Result<> FileReplacement::Write(ByteView bytes) {
  while (!bytes.empty()) {
    UINTN size = bytes.size();
    TRY(MappedWriteFile(file_, &size, const_cast<uint8_t*>(bytes.data())));
    if (size == 0 || size > bytes.size()) return Failure(EFI_DEVICE_ERROR);
    bytes = bytes.subspan(size);
  }
  return {};
}

Result<> FileReplacement::Commit() {
  if (!draft_path_.empty()) {
    // A delete that only warns left the old file in place.
    auto old = OpenFileByPath(path_, kWriteMode, 0);
    if (!old || TheShellInterfaces().files.Delete(*old) != EFI_SUCCESS) {
      return Failure(EFI_ACCESS_DENIED);
    }
    if (!RenameOpenFile(file_, BaseName(path_))) {
      (void)MappedCloseFile(std::exchange(file_, nullptr));
      return Failure(EFI_ABORTED);
    }
  }
  return MappedCloseFile(std::exchange(file_, nullptr));
}
