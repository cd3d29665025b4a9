// shift: the script's words move down one place, so %0 becomes the former %1.
#include "shell/commands/level1/level1.h"
#include "shell/commands/level1/level1_messages.h"
#include "shell/core/script.h"

namespace {

SHELL_STATUS RunShift(CommandContext& context) {
  ScriptFrame* frame = context.Shell.CurrentScript();
  if (frame == nullptr) {
    (void)Print(Level1::kOutsideScript, u"shift");
    return SHELL_UNSUPPORTED;
  }
  if (frame->ScriptArgc <= 1) {
    (void)Print(Level1::kTooFewArguments, u"shift");
    return SHELL_UNSUPPORTED;
  }
  Vector<WideString>& words = frame->ScriptArgv;
  for (size_t at = 0; at + 1 < words.size(); ++at) words[at] = std::move(words[at + 1]);
  if (!words.empty()) words.back() = WideString();
  --frame->ScriptArgc;
  return SHELL_SUCCESS;
}

}  // namespace

constinit const CommandSpec kShiftCommand = {.Name = u"shift",
                                             .Options = {},
                                             .AllowNumbers = true,
                                             .UnknownOption = PrintLevel1Unknown,
                                             .ParseFailed = OutOfResourcesOnParseFailure,
                                             .Run = RunShift,
                                             .ReadsWordsAsTyped = true};
