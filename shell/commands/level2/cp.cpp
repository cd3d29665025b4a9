// cp [-r] [-q] source... [destination]: copies files, and with -r directory trees.
#include "shell/commands/file_entries.h"
#include "shell/commands/level2/copy_engine.h"
#include "shell/commands/level2/level2.h"
#include "shell/commands/level2/level2_messages.h"
#include "shell/commands/level2/paths.h"
#include "shell/lib/file_helpers.h"
#include "shell/lib/shell_library.h"

namespace {

constexpr WideView kRecursive = u"-r";
constexpr WideView kQuiet = u"-q";
constexpr CommandOptionSpec kCpOptions[] = {{kRecursive, OptionFlag}, {kQuiet, OptionFlag}};

// The destination as it exists: an existing single match is copied into or onto by its full
// name, a read-only one refused; a name that matches nothing is created as typed.
SHELL_STATUS RunCopy(EFI_SHELL_FILE_INFO* sources, WideView destination, CopyRun& run) {
  OpenedFiles matches;
  if (!matches.Open(destination, EFI_FILE_MODE_READ) || matches.Entries().empty()) {
    return CopyFileList(sources, destination, run, true);
  }
  if (matches.Entries().size() > 1) {
    (void)Print(Level2::kAmbiguousDestination, run.command, destination);
    return SHELL_INVALID_PARAMETER;
  }
  EFI_SHELL_FILE_INFO& match = *matches.Entries().begin();
  if (match.Info != nullptr && (match.Info->Attribute & EFI_FILE_READ_ONLY) != 0) {
    (void)Print(Level2::kDestinationReadOnly, run.command);
    return SHELL_ACCESS_DENIED;
  }
  auto name = WideString::From(ViewOf(match.FullName));
  if (!name) return SHELL_OUT_OF_RESOURCES;
  (void)matches.Close();
  return CopyFileList(sources, *name, run, true);
}

SHELL_STATUS CopySources(CommandContext& context, CopyRun& run) {
  const ParsedArguments& arguments = context.Arguments;
  const size_t words = arguments.CountPositionalValues();
  OpenedFiles sources;
  WideString destination;
  if (words == 2) {
    auto current = CurrentDirectory();
    if (!current) {
      (void)Print(Level2::kNoCurrentDirectory, context.Name);
      return SHELL_INVALID_PARAMETER;
    }
    const WideView source = *arguments.GetPositionalValue(1);
    if (!sources.Open(source, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE)) {
      (void)Print(Level2::kFileNotFound, context.Name, source);
      return SHELL_NOT_FOUND;
    }
    if (!destination.Append(*current)) {
      (void)Print(Level2::kAllocationFailed, context.Name);
      return SHELL_OUT_OF_RESOURCES;
    }
  } else {
    for (size_t position = 1; position + 1 < words && !ExecutionBreakPending(); ++position) {
      const WideView source = *arguments.GetPositionalValue(position);
      auto opened = sources.Open(source, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
      if (!opened && opened.error() == EFI_OUT_OF_RESOURCES) return SHELL_OUT_OF_RESOURCES;
      if (!opened) {
        (void)Print(Level2::kFileNotFound, context.Name, source);
        return SHELL_NOT_FOUND;
      }
    }
    // ".." in a relative destination is resolved only under the current directory.
    const WideView typed = *arguments.GetPositionalValue(words - 1);
    auto normal = MappingOf(typed).empty() ? WideString::From(typed) : NormalizedCopy(typed);
    if (!normal) return SHELL_OUT_OF_RESOURCES;
    destination = std::move(*normal);
  }
  const SHELL_STATUS result = RunCopy(sources.List(), destination, run);
  if (!sources.Close() && result == SHELL_SUCCESS) {
    (void)Print(Level2::kFileError, context.Name, destination.View(), EncodeError(0));
    return SHELL_ACCESS_DENIED;
  }
  return result;
}

SHELL_STATUS RunCp(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  if (arguments.CountPositionalValues() < 2) {
    (void)Print(Level2::kTooFewArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  CopyRun run{.command = context.Name,
              .recursive = arguments.HasOption(kRecursive),
              .quiet = context.Shell.BatchIsActive() || arguments.HasOption(kQuiet),
              .collation = context.Shell.Collation(),
              .standing = std::nullopt};
  const SHELL_STATUS result = CopySources(context, run);
  return ExecutionBreakPending() ? SHELL_ABORTED : result;
}

}  // namespace

constinit const CommandSpec kCpCommand = {.Name = u"cp",
                                          .Options = kCpOptions,
                                          .AllowNumbers = false,
                                          .UnknownOption = PrintLevel2Unknown,
                                          .ParseFailed = OutOfResourcesOnParseFailure,
                                          .Run = RunCp};
