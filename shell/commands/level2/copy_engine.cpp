// Copying files and trees through the shell protocol, block by block.
#include "shell/commands/level2/copy_engine.h"

#include "base/allocator.h"
#include "base/buffer.h"
#include "shell/commands/file_entries.h"
#include "shell/commands/level2/level2_messages.h"
#include "shell/commands/level2/paths.h"
#include "shell/lib/command.h"
#include "shell/lib/file_helpers.h"
#include "shell/lib/shell_library.h"

namespace {

constexpr size_t kCopyBlock = 4096;

// Closes a file of the shell when the copy ends, however it ends.
class ShellFile {
 public:
  ShellFile() = default;
  ShellFile(const ShellFile&) = delete;
  ShellFile& operator=(const ShellFile&) = delete;
  ~ShellFile() {
    if (handle_ != nullptr) (void)MappedCloseFile(handle_);
  }
  SHELL_FILE_HANDLE& Handle() { return handle_; }

 private:
  SHELL_FILE_HANDLE handle_ = nullptr;
};

bool IsDirectoryEntry(const EFI_SHELL_FILE_INFO& entry) {
  return entry.Info != nullptr && (entry.Info->Attribute & EFI_FILE_DIRECTORY) != 0;
}

// Every directory above the path must exist (a mapping root always does).
bool ParentDirectoriesExist(WideView path) {
  for (size_t end = path.find(u'\\'); end != WideView::npos; end = path.find(u'\\', end + 1)) {
    const WideView prefix = path.substr(0, end);
    if (prefix.empty() || prefix.back() == u':') continue;
    auto opened = OpenFileByPath(prefix, EFI_FILE_MODE_READ, 0);
    if (!opened) return false;
    (void)MappedCloseFile(*opened);
  }
  return true;
}

// The free space and cluster size of the volume a path lies on; none when unknown.
struct VolumeSpace {
  UINT64 free;
  UINT64 block;
};

std::optional<VolumeSpace> SpaceOf(WideView path) {
  WideString root;
  if (!root.Append(MappingOf(path)) || !root.Append(u'\\')) return std::nullopt;
  auto file = OpenFileByPath(root, EFI_FILE_MODE_READ, 0);
  if (!file) return std::nullopt;
  auto* protocol = static_cast<EFI_FILE_PROTOCOL*>(*file);
  const auto read = ReadVolumeInfo(protocol);
  (void)MappedCloseFile(*file);
  if (!read) return std::nullopt;
  const auto* info = reinterpret_cast<const EFI_FILE_SYSTEM_INFO*>(read->data());
  return VolumeSpace{.free = info->FreeSpace, .block = info->BlockSize == 0 ? 1 : info->BlockSize};
}

UINT64 RoundUp(UINT64 size, UINT64 block) { return (size + block - 1) / block * block; }

std::optional<UINT64> SizeOfFile(WideView path) {
  auto file = OpenFileByPath(path, EFI_FILE_MODE_READ, 0);
  if (!file) return std::nullopt;
  auto size = MappedGetFileSize(*file);
  (void)MappedCloseFile(*file);
  return size ? std::optional<UINT64>(*size) : std::nullopt;
}

SHELL_STATUS CopyFileContents(WideView source, WideView target, CopyRun& run) {
  ShellFile from;
  auto opened_source = OpenFileByPath(source, EFI_FILE_MODE_READ, 0);
  if (!opened_source) {
    (void)Print(Level2::kSourceNotOpened, run.command, source);
    return SHELL_ACCESS_DENIED;
  }
  from.Handle() = *opened_source;
  const UINT64 source_size = MappedGetFileSize(from.Handle()).value_or(0);
  // The old target's room counts as free: it goes once the copy is sure to fit.
  const std::optional<UINT64> old_size = SizeOfFile(target);
  if (auto space = SpaceOf(target)) {
    const UINT64 needed = RoundUp(source_size, space->block);
    const UINT64 freed = old_size ? RoundUp(*old_size, space->block) : 0;
    if (needed > freed && space->free < needed - freed) {
      (void)Print(Level2::kVolumeFull, run.command);
      return SHELL_VOLUME_FULL;
    }
  }
  auto buffer = Buffer::Allocate(kCopyBlock);
  if (!buffer) {
    (void)Print(Level2::kAllocationFailed, run.command);
    return SHELL_OUT_OF_RESOURCES;
  }
  if (old_size) (void)DeleteFileByPath(target);
  ShellFile to;
  auto opened_target =
      OpenFileByPath(target, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
  if (!opened_target) {
    (void)Print(Level2::kDestinationNotCreated, run.command, target);
    return SHELL_ACCESS_DENIED;
  }
  to.Handle() = *opened_target;
  for (;;) {
    UINTN size = kCopyBlock;
    if (auto read = MappedReadFile(from.Handle(), &size, buffer->data()); !read) {
      (void)Print(Level2::kReadError, run.command, source);
      return ShellStatusOf(read.error());
    }
    UINTN written = size;
    if (size > 0) {
      if (auto wrote = MappedWriteFile(to.Handle(), &written, buffer->data()); !wrote) {
        (void)Print(Level2::kWriteError, run.command, target);
        return ShellStatusOf(wrote.error());
      }
    }
    if (size < kCopyBlock) return SHELL_SUCCESS;
  }
}

// The place an entry goes: onto the destination itself, or under it by its own name.
Result<WideString> TargetOf(WideView destination, const EFI_SHELL_FILE_INFO& source, bool onto) {
  auto current = CurrentDirectory();
  if (onto) {
    if (!MappingOf(destination).empty()) return NormalizedCopy(destination);
    if (!current) return Failure(EFI_NOT_FOUND);
    return JoinPathToBase(*current, destination);
  }
  WideString directory;
  if (MappingOf(destination).empty()) {
    if (!current) return Failure(EFI_NOT_FOUND);
    directory = TRY(JoinPathToBase(*current, destination));
  } else {
    directory = TRY(WideString::From(destination));
  }
  if (directory.empty() || directory[directory.size() - 1] != u'\\') TRY(directory.Append(u'\\'));
  TRY(directory.Append(ViewOf(source.FileName)));
  return NormalizedCopy(directory);
}

}  // namespace

Overwrite AskToOverwrite(CopyRun& run) {
  if (run.standing == PromptResponse::kAll) return Overwrite::kGoOn;
  if (run.standing == PromptResponse::kCancel) return Overwrite::kAbort;
  PromptAnswer answer;
  const CHAR16* question = FindMessage(kLevel2Messages, static_cast<UINT16>(Level2::kOverwrite));
  if (!PromptUser(PromptKind::kYesNoAllCancel, question, answer)) return Overwrite::kAbort;
  switch (answer.response) {
    case PromptResponse::kYes:
      return Overwrite::kGoOn;
    case PromptResponse::kNo:
      return Overwrite::kSkip;
    case PromptResponse::kAll:
      run.standing = PromptResponse::kAll;
      return Overwrite::kGoOn;
    case PromptResponse::kCancel:
      run.standing = PromptResponse::kCancel;
      return Overwrite::kAbort;
    default:
      return Overwrite::kAbort;
  }
}

SHELL_STATUS CopyOneEntry(WideView source, WideView target, CopyRun& run) {
  if (source == target) return SHELL_SUCCESS;
  // Only what the user typed is a pattern: the target's name is tested as it stands.
  auto literal_target = LiteralPattern(target);
  if (!literal_target) return SHELL_OUT_OF_RESOURCES;
  if (FileExistsByPattern(*literal_target) && !run.quiet) {
    const Overwrite answer = AskToOverwrite(run);
    if (answer == Overwrite::kSkip) return SHELL_SUCCESS;
    if (answer == Overwrite::kAbort) return SHELL_ABORTED;
  }
  if (!IsDirectoryPath(source)) return CopyFileContents(source, target, run);
  auto created = CreateDirectoryByPath(target);
  if (!created) {
    (void)Print(Level2::kDestinationDirectoryNotCreated, run.command, target);
    return SHELL_ACCESS_DENIED;
  }
  (void)MappedCloseFile(*created);
  auto pattern = LiteralPattern(source);
  WideString inside;
  if (!pattern || !inside.Append(target) || !inside.Append(u'\\') || !pattern->Append(u"\\*")) {
    return SHELL_OUT_OF_RESOURCES;
  }
  OpenedFiles children;
  if (!children.Open(*pattern, EFI_FILE_MODE_READ)) return SHELL_SUCCESS;
  CopyRun inner = run;
  inner.recursive = true;
  const SHELL_STATUS result = CopyFileList(children.List(), inside, inner, false);
  run.standing = inner.standing;
  return result;
}

SHELL_STATUS CopyFileList(EFI_SHELL_FILE_INFO* sources, WideView destination, CopyRun& run,
                          bool outermost) {
  auto unquoted = CopyWithoutQuotes(destination);
  if (!unquoted) {
    return unquoted.error() == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES
                                                    : SHELL_INVALID_PARAMETER;
  }
  const WideView target_base = *unquoted;
  const bool into_directory = IsDirectoryPath(target_base).has_value();
  size_t count = 0;
  for (EFI_SHELL_FILE_INFO& source : FileEntries(sources)) {
    if (!IsDotEntry(source)) ++count;
  }
  if (!into_directory && count > 1) {
    (void)Print(Level2::kNotADirectory, run.command, target_base);
    return SHELL_INVALID_PARAMETER;
  }
  for (EFI_SHELL_FILE_INFO& source : FileEntries(sources)) {
    if (IsDotEntry(source) || !IsDirectoryEntry(source)) continue;
    if (!run.recursive) {
      (void)Print(Level2::kCopyNeedsRecursion, run.command);
      return SHELL_INVALID_PARAMETER;
    }
    if (!into_directory) {
      (void)Print(Level2::kNotADirectory, run.command, target_base);
      return SHELL_INVALID_PARAMETER;
    }
  }
  SHELL_STATUS result = SHELL_SUCCESS;
  for (EFI_SHELL_FILE_INFO& source : FileEntries(sources)) {
    // A copy cut short is no success: mv must not delete a source it did not copy whole.
    if (ExecutionBreakPending()) return SHELL_ABORTED;
    if (IsDotEntry(source)) continue;
    auto target = TargetOf(target_base, source, count == 1 && !into_directory);
    if (!target) {
      if (target.error() == EFI_OUT_OF_RESOURCES) return SHELL_OUT_OF_RESOURCES;
      (void)Print(Level2::kDirectoryNotFound, run.command, target_base);
      return SHELL_INVALID_PARAMETER;
    }
    if (!ParentDirectoriesExist(*target)) {
      (void)Print(Level2::kPathDoesNotExist, run.command, target->View());
      return SHELL_DEVICE_ERROR;
    }
    const WideView name = ViewOf(source.FullName);
    if (IsDirectoryEntry(source) && IsDirectoryPath(*target) &&
        IsWithin(name, *target, run.collation)) {
      (void)Print(Level2::kDestinationIsParent, run.command);
      return SHELL_INVALID_PARAMETER;
    }
    if (IsWithin(*target, name, run.collation)) {
      (void)Print(Level2::kSameSourceAndDestination, run.command);
      return SHELL_INVALID_PARAMETER;
    }
    if (!run.quiet) (void)Print(Level2::kCopying, name, target->View());
    result = CopyOneEntry(name, *target, run);
    if (result != SHELL_SUCCESS) return result;
  }
  if (outermost) (void)Print(Level2::kOk);
  return result;
}
