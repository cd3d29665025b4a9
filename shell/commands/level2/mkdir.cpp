// mkdir dir...: creates each directory, with the parents it lacks.
#include "shell/commands/level2/level2.h"
#include "shell/commands/level2/level2_messages.h"
#include "shell/commands/level2/paths.h"
#include "shell/lib/file_helpers.h"
#include "shell/lib/shell_library.h"

namespace {

bool Exists(WideView path) {
  auto file = OpenFileByPath(path, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, EFI_FILE_DIRECTORY);
  if (!file) return false;
  (void)MappedCloseFile(*file);
  return true;
}

// Each prefix that ends after a '\', and then the whole path, is made a directory if it is not.
Result<> CreateWithParents(WideView path) {
  for (size_t end = path.find(u'\\', 1);; end = path.find(u'\\', end + 1)) {
    const WideView prefix = end == WideView::npos ? path : path.substr(0, end + 1);
    if (!IsDirectoryPath(prefix)) {
      SHELL_FILE_HANDLE created = TRY(CreateDirectoryByPath(prefix));
      (void)MappedCloseFile(created);
    }
    if (end == WideView::npos) return {};
  }
}

SHELL_STATUS RunMkdir(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  if (arguments.CountPositionalValues() < 2) {
    (void)Print(Level2::kTooFewArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  SHELL_STATUS result = SHELL_SUCCESS;
  for (size_t position = 1; auto word = arguments.GetPositionalValue(position); ++position) {
    if (Exists(*word)) {
      (void)Print(Level2::kDirectoryExists, *word);
      result = SHELL_INVALID_PARAMETER;
      continue;
    }
    // ".." is resolved only once the path is absolute, so "..\..\d" climbs twice.
    auto path = MakeAbsolutePath(*word);
    if (!path) return SHELL_OUT_OF_RESOURCES;
    if (auto created = CreateWithParents(*path); !created) {
      if (created.error() == EFI_OUT_OF_RESOURCES) return SHELL_OUT_OF_RESOURCES;
      (void)Print(Level2::kDirectoryNotCreated, *word);
      return SHELL_ACCESS_DENIED;
    }
  }
  return result;
}

}  // namespace

constinit const CommandSpec kMkdirCommand = {.Name = u"mkdir",
                                             .Options = {},
                                             .AllowNumbers = false,
                                             .UnknownOption = PrintLevel2Unknown,
                                             .ParseFailed = OutOfResourcesOnParseFailure,
                                             .Run = RunMkdir};
