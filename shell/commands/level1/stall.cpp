// stall microseconds: waits that long through the boot services.
#include "base/services.h"
#include "shell/commands/level1/level1.h"
#include "shell/commands/level1/level1_messages.h"
#include "shell/lib/number_text.h"

namespace {

SHELL_STATUS RunStall(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  if (arguments.CountPositionalValues() > 2) {
    (void)Print(Level1::kTooManyArguments, u"stall");
    return SHELL_INVALID_PARAMETER;
  }
  auto word = arguments.GetPositionalValue(1);
  if (!word) {
    (void)Print(Level1::kTooFewArguments, u"stall");
    return SHELL_INVALID_PARAMETER;
  }
  auto microseconds = ParseNumberText(*word, {});
  if (!microseconds) {
    (void)Print(Level1::kInvalidArgument, u"stall", *word);
    return SHELL_INVALID_PARAMETER;
  }
  if (EFI_ERROR(TheBootServices()->Stall(static_cast<UINTN>(*microseconds)))) {
    (void)Print(Level1::kStallFailed, u"stall");
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

}  // namespace

constinit const CommandSpec kStallCommand = {.Name = u"stall",
                                             .Options = {},
                                             .AllowNumbers = false,
                                             .UnknownOption = PrintLevel1Unknown,
                                             .ParseFailed = OutOfResourcesOnParseFailure,
                                             .Run = RunStall};
