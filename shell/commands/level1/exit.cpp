// exit [/b] [code]: ends the shell, or with /b only the running script, with the code as its
// result.
#include "shell/commands/level1/level1.h"
#include "shell/commands/level1/level1_messages.h"
#include "shell/lib/number_text.h"

namespace {

constexpr WideView kScriptOnly = u"/b";

constexpr CommandOptionSpec kExitOptions[] = {{kScriptOnly, OptionFlag}};

SHELL_STATUS RunExit(CommandContext& context) {
  UINT64 code = 0;
  if (auto word = context.Arguments.GetPositionalValue(1)) {
    auto value = ParseNumberText(*word, {});
    if (!value) {
      (void)Print(Level1::kInvalidArgument, context.Name, *word);
      return SHELL_INVALID_PARAMETER;
    }
    code = *value;
  }
  const bool script_only =
      context.Shell.BatchIsActive() && context.Arguments.HasOption(kScriptOnly);
  context.Shell.RequestShellExit(script_only, code);
  return SHELL_SUCCESS;
}

}  // namespace

constinit const CommandSpec kExitCommand = {.Name = u"exit",
                                            .Options = kExitOptions,
                                            .AllowNumbers = false,
                                            .UnknownOption = PrintLevel1Unknown,
                                            .ParseFailed = OutOfResourcesOnParseFailure,
                                            .Run = RunExit};
