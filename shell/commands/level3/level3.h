// The console and help command set.
#pragma once

#include "shell/core/registry.h"
#include "shell/lib/command.h"

extern const CommandSpec kEchoCommand;

Result<> RegisterLevel3Commands(CommandRegistry& registry);
