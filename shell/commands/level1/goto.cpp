// goto label: the script goes on below the line ":label", searched downwards and then from the
// top, but not inside a for block that begins between the goto and the label.
#include "shell/commands/level1/level1.h"
#include "shell/commands/level1/level1_messages.h"
#include "shell/commands/level1/script_lines.h"

namespace {

constexpr TagSearch kFindLabel = {.direction = SearchDirection::kForward,
                                  .decrementer = u"endfor",
                                  .incrementer = u"for",
                                  .wrap_around = true};

SHELL_STATUS RunGoto(CommandContext& context) {
  ScriptFrame* frame = context.Shell.CurrentScript();
  if (frame == nullptr) {
    (void)Print(Level1::kOutsideScript, u"Goto");
    return SHELL_UNSUPPORTED;
  }
  const ParsedArguments& arguments = context.Arguments;
  if (arguments.CountPositionalValues() > 2) {
    (void)Print(Level1::kTooManyArguments, u"goto");
    return SHELL_INVALID_PARAMETER;
  }
  auto word = arguments.GetPositionalValue(1);
  if (!word) {
    (void)Print(Level1::kTooFewArguments, u"goto");
    return SHELL_INVALID_PARAMETER;
  }
  WideString label;
  if (!label.Append(u':') || !label.Append(*word)) return SHELL_OUT_OF_RESOURCES;
  if (!MoveScriptToTag(*frame, kFindLabel, label.View(), context.Shell.Collation())) {
    (void)Print(Level1::kNoMatchingTag, label.View(), u"Goto", CurrentLineNumber(*frame));
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

}  // namespace

constinit const CommandSpec kGotoCommand = {.Name = u"goto",
                                            .Options = {},
                                            .AllowNumbers = false,
                                            .UnknownOption = PrintLevel1Unknown,
                                            .ParseFailed = OutOfResourcesOnParseFailure,
                                            .Run = RunGoto};
