// The diagnostic command set ("Debug1"): memory, I/O, PCI and SMBIOS inspection, variables,
// compression, block dumps, serial modes and the two editors.
#pragma once

#include "shell/commands/command_set.h"
#include "shell/lib/command.h"

extern const CommandSpec kDblkCommand;
extern const CommandSpec kDmemCommand;
extern const CommandSpec kDmpStoreCommand;
extern const CommandSpec kMemMapCommand;
extern const CommandSpec kMmCommand;
extern const CommandSpec kSmbiosViewCommand;
extern const CommandSpec kPciCommand;
extern const CommandSpec kSerModeCommand;
extern const CommandSpec kLoadPciRomCommand;
extern const CommandSpec kModeCommand;
extern const CommandSpec kSetSizeCommand;
extern const CommandSpec kCompCommand;
extern const CommandSpec kEfiDecompressCommand;
extern const CommandSpec kEfiCompressCommand;
extern const CommandSpec kSetVarCommand;

// "Debug1Commands": the manual file of the set.
inline constexpr WideView kDebug1Manual = u"Debug1Commands";

extern const CommandSet kDebug1CommandSet;
