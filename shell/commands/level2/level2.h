// The file, clock and environment command set.
#pragma once

#include "shell/commands/command_set.h"
#include "shell/lib/command.h"

extern const CommandSpec kCdCommand;
extern const CommandSpec kMkdirCommand;
extern const CommandSpec kRmCommand;
extern const CommandSpec kLsCommand;
extern const CommandSpec kCpCommand;
extern const CommandSpec kMvCommand;
extern const CommandSpec kDateCommand;
extern const CommandSpec kTimeCommand;
extern const CommandSpec kTimezoneCommand;
extern const CommandSpec kSetCommand;
extern const CommandSpec kResetCommand;
extern const CommandSpec kLoadCommand;
extern const CommandSpec kAttribCommand;
extern const CommandSpec kVolCommand;
extern const CommandSpec kParseCommand;
extern const CommandSpec kMapCommand;

extern const CommandSet kLevel2CommandSet;
