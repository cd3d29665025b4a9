// mv source... [destination]: renames within a volume, and moves between volumes by copying
// and then deleting the source.
#include <cstring>

#include "base/buffer.h"
#include "shell/commands/file_entries.h"
#include "shell/commands/level2/copy_engine.h"
#include "shell/commands/level2/level2.h"
#include "shell/commands/level2/level2_messages.h"
#include "shell/commands/level2/paths.h"
#include "shell/lib/file_helpers.h"
#include "shell/lib/shell_library.h"

namespace {

constexpr size_t kFileInfoFixedSize = 80;  // EFI_FILE_INFO up to its file name

struct Destination {
  WideString path;
  bool is_directory = false;
  bool read_only = false;
};

SHELL_STATUS ShellStatusOfRename(EFI_STATUS status) {
  switch (status) {
    case EFI_DEVICE_ERROR:
    case EFI_WRITE_PROTECTED:
    case EFI_OUT_OF_RESOURCES:
    case EFI_ACCESS_DENIED:
    case EFI_SECURITY_VIOLATION:
      return ShellStatusOf(status);
    default:
      return SHELL_INVALID_PARAMETER;
  }
}

// Where the sources go: an existing directory takes them by their names, an existing file (for
// one source) is replaced, and a new name is made under the current directory.
Result<Destination> ResolveDestination(CommandContext& context, WideView typed, size_t sources,
                                       SHELL_STATUS& refusal) {
  refusal = SHELL_INVALID_PARAMETER;
  WideString text = TRY(CopyWithoutQuotes(typed));
  auto current = CurrentDirectory();
  Destination destination;
  if (!text.empty() && text[0] == u'\\') {
    if (!current) return Failure(EFI_INVALID_PARAMETER);
    destination.path = TRY(JoinPathToBase(*current, text));
  } else {
    OpenedFiles matches;
    if (matches.Open(text, EFI_FILE_MODE_READ) && !matches.Entries().empty()) {
      if (matches.Entries().size() > 1) {
        (void)Print(Level2::kAmbiguousDestination, context.Name, text.View());
        return Failure(EFI_INVALID_PARAMETER);
      }
      const EFI_SHELL_FILE_INFO& match = *matches.Entries().begin();
      const UINT64 attributes = match.Info != nullptr ? match.Info->Attribute : 0;
      destination.read_only = (attributes & EFI_FILE_READ_ONLY) != 0;
      destination.is_directory = (attributes & EFI_FILE_DIRECTORY) != 0;
      if (!destination.is_directory && sources > 1) {
        (void)Print(Level2::kDestinationIsFile, context.Name, text.View());
        return Failure(EFI_INVALID_PARAMETER);
      }
      destination.path = TRY(WideString::From(ViewOf(match.FullName)));
    } else if (!MappingOf(text).empty()) {
      destination.path = std::move(text);
    } else {
      if (!current) {
        (void)Print(Level2::kNoCurrentDirectory, context.Name);
        return Failure(EFI_INVALID_PARAMETER);
      }
      destination.path = TRY(JoinPathToBase(*current, text));
    }
  }
  destination.path = TRY(NormalizedCopy(destination.path));
  if (!destination.is_directory)
    destination.is_directory = IsDirectoryPath(destination.path).has_value();
  return destination;
}

// A rename within one volume: the file's information gets the new name, from the root.
SHELL_STATUS Rename(CommandContext& context, EFI_SHELL_FILE_INFO& source, WideView target) {
  WideString name;
  WideView path = target.substr(MappingOf(target).size());
  if ((path.empty() || path[0] != u'\\') && !name.Append(u'\\')) return SHELL_OUT_OF_RESOURCES;
  if (!name.Append(path) ||
      (!name.empty() && name[name.size() - 1] == u'\\' && !name.Append(ViewOf(source.FileName)))) {
    (void)Print(Level2::kNoMemory, context.Name);
    (void)Print(Level2::kStatus, context.Name, EFI_OUT_OF_RESOURCES);
    return SHELL_OUT_OF_RESOURCES;
  }
  const size_t size = kFileInfoFixedSize + (name.size() + 1) * sizeof(CHAR16);
  auto info = Buffer::Allocate(size);
  if (!info || source.Info == nullptr) {
    (void)Print(Level2::kNoMemory, context.Name);
    (void)Print(Level2::kStatus, context.Name, EFI_OUT_OF_RESOURCES);
    return SHELL_OUT_OF_RESOURCES;
  }
  auto* record = reinterpret_cast<EFI_FILE_INFO*>(info->data());
  std::memcpy(record, source.Info, kFileInfoFixedSize);
  record->Size = size;
  std::memcpy(record->FileName, name.c_str(), (name.size() + 1) * sizeof(CHAR16));
  const EFI_STATUS status = TheShellInterfaces().files.SetFileInfo(source.Handle, record);
  if (EFI_ERROR(status)) {
    (void)Print(Level2::kStatus, context.Name, status);
    return ShellStatusOfRename(status);
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS MoveOne(CommandContext& context, EFI_SHELL_FILE_INFO& source,
                     const Destination& destination, CopyRun& run) {
  const TextCollation& collation = context.Shell.Collation();
  const WideView name = ViewOf(source.FullName);
  WideString target;
  if (!target.Append(destination.path)) return SHELL_OUT_OF_RESOURCES;
  const bool onto_destination = !destination.is_directory;
  if (destination.is_directory) {
    if ((target.empty() || target[target.size() - 1] != u'\\') && !target.Append(u'\\')) {
      return SHELL_OUT_OF_RESOURCES;
    }
    if (!target.Append(ViewOf(source.FileName))) return SHELL_OUT_OF_RESOURCES;
  }
  const bool directory =
      source.Info != nullptr && (source.Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  if (auto current = CurrentDirectory();
      directory && current && IsWithin(*current, name, collation)) {
    (void)Print(Level2::kMoveCurrentDirectory);
    return SHELL_INVALID_PARAMETER;
  }
  const bool read_only =
      source.Info != nullptr && (source.Info->Attribute & EFI_FILE_READ_ONLY) != 0;
  if (source.Status == EFI_WRITE_PROTECTED || read_only || destination.read_only) {
    (void)Print(Level2::kMoveReadOnly, name);
    return SHELL_INVALID_PARAMETER;
  }
  if (IsWithin(target, name, collation)) {
    (void)Print(Level2::kMoveIntoItself);
    return SHELL_INVALID_PARAMETER;
  }
  (void)Print(Level2::kMoving, name, target.View());
  const bool same_volume = MappingOf(name).empty() || MappingOf(target).empty() ||
                           SameVolume(MappingOf(name), MappingOf(target), collation);
  auto literal = LiteralPattern(target);
  if (!literal) return SHELL_OUT_OF_RESOURCES;
  if (same_volume) {
    if (FileExistsByPattern(*literal)) {
      const Overwrite answer = AskToOverwrite(run);
      if (answer == Overwrite::kSkip) return SHELL_SUCCESS;
      if (answer == Overwrite::kAbort) return SHELL_ABORTED;
      (void)DeleteFileByPath(target);
    }
    const SHELL_STATUS renamed = Rename(context, source, target);
    if (renamed == SHELL_SUCCESS) (void)Print(Level2::kOk);
    return renamed;
  }
  // Across volumes the copy asks, and replaces the target only once the source fits.
  if (FileExistsByPattern(*literal)) {
    const Overwrite answer = AskToOverwrite(run);
    if (answer == Overwrite::kSkip) return SHELL_SUCCESS;
    if (answer == Overwrite::kAbort) return SHELL_ABORTED;
  }
  if (onto_destination) {
    while (target.size() > 1 && target[target.size() - 1] == u'\\')
      target.Truncate(target.size() - 1);
  }
  CopyRun quiet = run;
  quiet.quiet = true;
  const SHELL_STATUS copied = CopyOneEntry(name, target, quiet);
  run.standing = quiet.standing;
  if (copied != SHELL_SUCCESS) {
    return copied == SHELL_ACCESS_DENIED ? SHELL_ACCESS_DENIED : SHELL_INVALID_PARAMETER;
  }
  // The copy stays whatever happens to the source; a source that stays is no success.
  const SHELL_STATUS deleted = DeleteTree(source, true);
  if (deleted != SHELL_SUCCESS) return deleted;
  (void)Print(Level2::kOk);
  return SHELL_SUCCESS;
}

SHELL_STATUS MoveFileList(CommandContext& context, EFI_SHELL_FILE_INFO* sources,
                          WideView typed_destination) {
  const size_t count = FileEntries(sources).size();
  SHELL_STATUS refusal = SHELL_INVALID_PARAMETER;
  auto destination = ResolveDestination(context, typed_destination, count, refusal);
  if (!destination) {
    return destination.error() == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : refusal;
  }
  CopyRun run{.command = context.Name,
              .recursive = true,
              .quiet = false,
              .collation = context.Shell.Collation(),
              .standing = std::nullopt};
  SHELL_STATUS result = SHELL_SUCCESS;
  for (EFI_SHELL_FILE_INFO& source : FileEntries(sources)) {
    if (ExecutionBreakPending()) break;
    if (IsDotEntry(source)) continue;
    const SHELL_STATUS moved = MoveOne(context, source, *destination, run);
    if (moved == SHELL_ABORTED) return SHELL_ABORTED;
    if (moved != SHELL_SUCCESS) result = moved;
  }
  return result;
}

SHELL_STATUS RunMv(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  const size_t words = arguments.CountPositionalValues();
  if (words < 2) {
    (void)Print(Level2::kTooFewArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  SHELL_STATUS result = SHELL_SUCCESS;
  if (words == 2) {
    auto current = CurrentDirectory();
    if (!current) {
      (void)Print(Level2::kNoCurrentDirectory, context.Name);
      return SHELL_INVALID_PARAMETER;
    }
    const WideView source = *arguments.GetPositionalValue(1);
    OpenedFiles sources;
    if (!sources.Open(source, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE)) {
      (void)Print(Level2::kFileNotFound, context.Name, source);
      return SHELL_NOT_FOUND;
    }
    WideString destination;
    if (!destination.Append(*current) || !destination.Append(u'\\')) {
      (void)Print(Level2::kAllocationFailed, context.Name);
      return SHELL_OUT_OF_RESOURCES;
    }
    result = MoveFileList(context, sources.List(), destination);
  } else {
    const WideView destination = *arguments.GetPositionalValue(words - 1);
    bool failed = false;
    for (size_t position = 1; position + 1 < words && !ExecutionBreakPending(); ++position) {
      const WideView source = *arguments.GetPositionalValue(position);
      OpenedFiles sources;
      if (!sources.Open(source, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE)) {
        (void)Print(Level2::kFileNotFound, context.Name, source);
        if (!failed) result = SHELL_NOT_FOUND;
        failed = true;
        continue;
      }
      const SHELL_STATUS moved = MoveFileList(context, sources.List(), destination);
      if (moved != SHELL_SUCCESS && !failed) {
        result = moved;
        failed = true;
      }
      if (!sources.Close() && !failed) {
        (void)Print(Level2::kFileError, context.Name, *arguments.GetPositionalValue(1),
                    EFI_ACCESS_DENIED);
        result = SHELL_ACCESS_DENIED;
        failed = true;
      }
    }
  }
  return ExecutionBreakPending() ? SHELL_ABORTED : result;
}

}  // namespace

constinit const CommandSpec kMvCommand = {.Name = u"mv",
                                          .Options = {},
                                          .AllowNumbers = false,
                                          .UnknownOption = PrintLevel2Unknown,
                                          .ParseFailed = OutOfResourcesOnParseFailure,
                                          .Run = RunMv};
