// The network command set: ping and ifconfig over the firmware's IPv4 layer.
#pragma once

#include "shell/commands/command_set.h"
#include "shell/lib/command.h"

extern const CommandSpec kIfconfigCommand;
extern const CommandSpec kPingCommand;

extern const CommandSet kNetwork1CommandSet;
