// The console and help command set.
#pragma once

#include "shell/core/registry.h"
#include "shell/lib/command.h"

extern const CommandSpec kEchoCommand;

// The set's messages go into the HII database on the image's handle when there is one.
Result<> RegisterLevel3Commands(CommandRegistry& registry, EFI_HANDLE image);
