// The script-control command set.
#pragma once

#include "shell/core/registry.h"
#include "shell/lib/command.h"

extern const CommandSpec kExitCommand;
extern const CommandSpec kIfCommand;
extern const CommandSpec kElseCommand;
extern const CommandSpec kEndIfCommand;
extern const CommandSpec kForCommand;
extern const CommandSpec kEndForCommand;
extern const CommandSpec kGotoCommand;
extern const CommandSpec kShiftCommand;
extern const CommandSpec kStallCommand;

// "ShellCommands": the manual file of the level sets.
inline constexpr WideView kShellCommandsManual = u"ShellCommands";

// The set's messages go into the HII database on the image's handle when there is one.
Result<> RegisterLevel1Commands(CommandRegistry& registry, EFI_HANDLE image);
