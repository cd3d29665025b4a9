// Registering the console and help commands.
#include "shell/commands/level3/level3.h"

#include "shell/commands/level3/echo_manual.h"

namespace {

constexpr UINT16 kEchoHelpId = 35;
constexpr WideView kShellCommandsManual = u"ShellCommands";

}  // namespace

Result<> RegisterLevel3Commands(CommandRegistry& registry) {
  TRY(registry.AddCommandEntry({.Name = u"echo",
                                .Handler = BuiltInHandler<kEchoCommand>,
                                .ManualName = kShellCommandsManual,
                                .CanAffectLastError = false,
                                .HelpId = kEchoHelpId,
                                .ManualPage = kEchoManual},
                               u"", nullptr));
  return registry.AddAliasEntry(u"type", u"cat");
}
