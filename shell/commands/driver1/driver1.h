// The driver-model command set.
#pragma once

#include "shell/commands/command_set.h"
#include "shell/lib/command.h"

extern const CommandSpec kConnectCommand;
extern const CommandSpec kDisconnectCommand;
extern const CommandSpec kReconnectCommand;
extern const CommandSpec kDevTreeCommand;
extern const CommandSpec kDevicesCommand;
extern const CommandSpec kDriversCommand;
extern const CommandSpec kOpenInfoCommand;
extern const CommandSpec kUnloadCommand;
extern const CommandSpec kDhCommand;
extern const CommandSpec kDrvDiagCommand;
extern const CommandSpec kDrvCfgCommand;

// "Driver1Commands": the manual file of the set.
inline constexpr WideView kDriver1Manual = u"Driver1Commands";

extern const CommandSet kDriver1CommandSet;
