// The console and help command set.
#pragma once

#include "shell/commands/command_set.h"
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

extern const CommandSet kLevel3CommandSet;
