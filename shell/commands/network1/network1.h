// The network command set: ping and ifconfig over the firmware's IPv4 layer.
#pragma once

#include "shell/core/registry.h"
#include "shell/lib/command.h"

extern const CommandSpec kIfconfigCommand;
extern const CommandSpec kPingCommand;

// The set's messages go into the HII database on the image's handle when there is one.
Result<> RegisterNetwork1Commands(CommandRegistry& registry, EFI_HANDLE image);
