// The script-control command set.
#pragma once

#include "shell/core/registry.h"
#include "shell/lib/command.h"

extern const CommandSpec kExitCommand;

// "ShellCommands": the manual file of the level sets.
inline constexpr WideView kShellCommandsManual = u"ShellCommands";

Result<> RegisterLevel1Commands(CommandRegistry& registry);
