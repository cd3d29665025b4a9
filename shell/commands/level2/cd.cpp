// cd [path]: shows the current directory or changes it within the current mapping.
#include "shell/commands/level2/level2.h"
#include "shell/commands/level2/level2_messages.h"
#include "shell/commands/level2/paths.h"
#include "shell/lib/file_helpers.h"

namespace {

// The directory a word names: under the current directory, under the mapping's root for a
// leading '\', or as written after "fs0:\".
Result<WideString> TargetOf(WideView current, WideView typed) {
  const WideView mapping = MappingOf(typed);
  if (mapping.empty()) return JoinPathToBase(current, typed);
  const WideView rest = typed.substr(mapping.size());
  if (rest.empty() || (rest[0] != u'\\' && rest[0] != u'/')) {
    return JoinPathToBase(current, rest);
  }
  return NormalizedCopy(typed);
}

SHELL_STATUS ChangeDirectory(CommandContext& context, WideView current, WideView word) {
  auto text = CopyWithoutQuotes(word);
  if (!text) return SHELL_OUT_OF_RESOURCES;
  const WideView typed_mapping = MappingOf(*text);
  if (!typed_mapping.empty() &&
      !context.Shell.Collation().SameNoCase(typed_mapping, MappingOf(current))) {
    (void)Print(Level2::kNoMappingFound, context.Name);
    return SHELL_NOT_FOUND;
  }
  auto target = TargetOf(current, *text);
  if (!target) return SHELL_OUT_OF_RESOURCES;
  const WideView path = *target;
  const WideView mapping = MappingOf(path);
  const WideView directory = path.substr(mapping.size());
  if (directory.empty()) return SHELL_SUCCESS;
  if (!IsDirectoryPath(path)) {
    (void)Print(Level2::kNotADirectory, context.Name, path);
    return SHELL_NOT_FOUND;
  }
  auto mapping_text = WideString::From(mapping);
  auto directory_text = WideString::From(directory);
  if (!mapping_text || !directory_text) return SHELL_OUT_OF_RESOURCES;
  if (EFI_ERROR(ShellProtocol().SetCurDir(mapping_text->c_str(), directory_text->c_str()))) {
    (void)Print(Level2::kDirectoryNotFound, context.Name, path);
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RunCd(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  if (arguments.HasOption(u"-?")) return SHELL_SUCCESS;
  if (arguments.CountPositionalValues() > 2) {
    (void)Print(Level2::kTooManyArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  auto current = CurrentDirectory();
  if (!current) {
    (void)Print(Level2::kNoCurrentDirectory, context.Name);
    return SHELL_NOT_FOUND;
  }
  auto word = arguments.GetPositionalValue(1);
  if (!word) {
    (void)Print(Level2::kCurrentDirectory, *current);
    return SHELL_SUCCESS;
  }
  // The current directory's text belongs to the shell and may change under us.
  auto saved = WideString::From(*current);
  if (!saved) return SHELL_OUT_OF_RESOURCES;
  return ChangeDirectory(context, *saved, *word);
}

}  // namespace

constinit const CommandSpec kCdCommand = {.Name = u"cd",
                                          .Options = {},
                                          .AllowNumbers = false,
                                          .UnknownOption = PrintLevel2Unknown,
                                          .ParseFailed = OutOfResourcesOnParseFailure,
                                          .Run = RunCd,
                                          .ContinuesAfterUnknownOption = true};
