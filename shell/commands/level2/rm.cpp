// rm [-q] path...: deletes files and whole directory trees, never a volume's root or the tree
// that holds the current directory.
#include "shell/commands/file_entries.h"
#include "shell/commands/level2/level2.h"
#include "shell/commands/level2/level2_messages.h"
#include "shell/commands/level2/paths.h"
#include "shell/lib/shell_library.h"

namespace {

constexpr WideView kQuiet = u"-q";
constexpr CommandOptionSpec kRmOptions[] = {{kQuiet, OptionFlag}};

// A volume's root, or a directory that holds the current directory, cannot go.
bool IsValidTarget(const EFI_SHELL_FILE_INFO& entry, const TextCollation& collation) {
  const WideView name = ViewOf(entry.FullName);
  const size_t colon = name.find(u':');
  if (colon != WideView::npos && name.size() - colon <= 2) return false;
  auto current = CurrentDirectory();
  if (!current) return true;
  const bool directory = entry.Info != nullptr && (entry.Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  // The entry's name is compared as it stands: a directory "d[1]" is no pattern.
  return !directory || !IsWithin(*current, name, collation);
}

SHELL_STATUS RunRm(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  if (arguments.CountPositionalValues() < 2) {
    (void)Print(Level2::kTooFewArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  OpenedFiles files;
  for (size_t position = 1; auto word = arguments.GetPositionalValue(position); ++position) {
    auto opened = files.Open(*word, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
    if (!opened && opened.error() == EFI_OUT_OF_RESOURCES) return SHELL_OUT_OF_RESOURCES;
    if (!opened) {
      (void)Print(Level2::kFileNotFound, context.Name, *word);
      return SHELL_NOT_FOUND;
    }
  }
  const bool quiet = arguments.HasOption(kQuiet);
  // A later success does not hide an earlier failure; a declined question is no failure.
  SHELL_STATUS first_failure = SHELL_SUCCESS;
  SHELL_STATUS result = SHELL_SUCCESS;
  for (EFI_SHELL_FILE_INFO& entry : files.Entries()) {
    if (ExecutionBreakPending()) break;
    if (IsDotEntry(entry)) continue;
    if (EFI_ERROR(entry.Status)) {
      (void)Print(Level2::kDeleteOpenError, entry.Status);
      return SHELL_ACCESS_DENIED;
    }
    if (!IsValidTarget(entry, context.Shell.Collation())) {
      (void)Print(Level2::kDeleteInvalidTarget, entry.FullName);
      return SHELL_INVALID_PARAMETER;
    }
    result = DeleteTree(entry, quiet);
    if (result != SHELL_SUCCESS && result != SHELL_ABORTED && first_failure == SHELL_SUCCESS) {
      first_failure = result;
    }
  }
  return result == SHELL_SUCCESS ? first_failure : result;
}

}  // namespace

constinit const CommandSpec kRmCommand = {.Name = u"rm",
                                          .Options = kRmOptions,
                                          .AllowNumbers = false,
                                          .UnknownOption = PrintLevel2Unknown,
                                          .ParseFailed = OutOfResourcesOnParseFailure,
                                          .Run = RunRm};
