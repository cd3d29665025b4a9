// Registering the script-control commands.
#include "shell/commands/level1/level1.h"

namespace {

constexpr UINT16 kExitHelpId = 16;

}  // namespace

Result<> RegisterLevel1Commands(CommandRegistry& registry) {
  return registry.AddCommandEntry({.Name = u"exit",
                                   .Handler = BuiltInHandler<kExitCommand>,
                                   .ManualName = kShellCommandsManual,
                                   .CanAffectLastError = true,
                                   .HelpId = kExitHelpId},
                                  u"", nullptr);
}
