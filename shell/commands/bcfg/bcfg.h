// The boot-option editor: a command set of its own.
#pragma once

#include "shell/commands/command_set.h"
#include "shell/lib/command.h"

extern const CommandSpec kBcfgCommand;

// Registers bcfg under `profile` unless its messages are published already.
Result<> RegisterBcfgCommand(CommandRegistry& registry, EFI_HANDLE image, WideView profile);
