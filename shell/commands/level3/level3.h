// The console and help command set.
#pragma once

#include "shell/core/registry.h"
#include "shell/lib/command.h"

extern const CommandSpec kEchoCommand;
extern const CommandSpec kAliasCommand;
extern const CommandSpec kClsCommand;
extern const CommandSpec kGetMtcCommand;
extern const CommandSpec kHelpCommand;
extern const CommandSpec kPauseCommand;
extern const CommandSpec kTouchCommand;
extern const CommandSpec kTypeCommand;
extern const CommandSpec kVerCommand;

// The set's messages go into the HII database on the image's handle when there is one.
Result<> RegisterLevel3Commands(CommandRegistry& registry, EFI_HANDLE image);
