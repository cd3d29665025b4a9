// The file words of the compression commands.
#include "shell/commands/debug1/file_conversion.h"

#include "shell/commands/debug1/debug1_messages.h"
#include "shell/lib/file_helpers.h"

SHELL_STATUS FindConversionFiles(CommandContext& context, ConversionFiles& files) {
  const size_t words = context.Arguments.CountPositionalValues();
  if (words != 3) {
    (void)Print(words < 3 ? Debug1::kTooFewArguments : Debug1::kTooManyArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  files.input_word = *context.Arguments.GetPositionalValue(1);
  files.output_word = *context.Arguments.GetPositionalValue(2);
  auto found = FindFileOnSearchPath(files.input_word);
  if (!found) {
    (void)Print(Debug1::kFileNotFound, context.Name, files.input_word);
    return SHELL_NOT_FOUND;
  }
  files.input = std::move(*found);
  bool directory = false;
  for (WideView path : {files.input.View(), files.output_word}) {
    if (IsDirectoryPath(path)) {
      (void)Print(Debug1::kDirectoriesNotPermitted, context.Name, path);
      directory = true;
    }
  }
  return directory ? SHELL_INVALID_PARAMETER : SHELL_SUCCESS;
}
