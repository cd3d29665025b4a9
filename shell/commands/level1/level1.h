// The script-control command set.
#pragma once

#include "shell/commands/command_set.h"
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

extern const CommandSet kLevel1CommandSet;
