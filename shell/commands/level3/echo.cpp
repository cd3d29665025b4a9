// echo [-on|-off] [message]: turns the echo of script lines on or off, reports it, or prints
// its words joined by single blanks. This is the model the other commands follow: an option
// table, one function that gets the parsed words, and messages by name.
#include "shell/commands/level3/level3.h"
#include "shell/commands/level3/level3_messages.h"

namespace {

constexpr WideView kOn = u"-on";
constexpr WideView kOff = u"-off";

constexpr CommandOptionSpec kEchoOptions[] = {{kOn, OptionFlag}, {kOff, OptionFlag}};

SHELL_STATUS RunEcho(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  if (arguments.HasOption(kOn) || arguments.HasOption(kOff)) {
    context.Shell.ScriptEcho() = arguments.HasOption(kOn);
    return SHELL_SUCCESS;
  }
  if (arguments.CountPositionalValues() <= 1) {
    (void)Print(context.Shell.ScriptEcho() ? Level3::kEchoOn : Level3::kEchoOff);
    return SHELL_SUCCESS;
  }
  // Always a string of its own, also for an empty word: `echo ""` prints an empty line.
  WideString text;
  if (!text.Reserve(0)) return SHELL_OUT_OF_RESOURCES;
  for (size_t position = 1; auto word = arguments.GetPositionalValue(position); ++position) {
    if ((position > 1 && !text.Append(u' ')) || !text.Append(*word)) return SHELL_OUT_OF_RESOURCES;
  }
  (void)PrintFormat(u"%s\r\n", text.View());
  return SHELL_SUCCESS;
}

}  // namespace

constinit const CommandSpec kEchoCommand = {.Name = u"echo",
                                            .Options = kEchoOptions,
                                            .AllowNumbers = true,
                                            .UnknownOption = PrintLevel3Unknown,
                                            .ParseFailed = OutOfResourcesOnParseFailure,
                                            .Run = RunEcho};
