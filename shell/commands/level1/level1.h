// The script-control command set.
#pragma once

#include "shell/core/registry.h"
#include "shell/lib/command.h"

extern const CommandSpec kExitCommand;

// "ShellCommands": the manual file of the level sets.
inline constexpr WideView kShellCommandsManual = u"ShellCommands";

// The set's messages go into the HII database on the image's handle when there is one.
Result<> RegisterLevel1Commands(CommandRegistry& registry, EFI_HANDLE image);
