// The diagnostic command set ("Debug1"): memory, I/O, PCI and SMBIOS inspection, variables,
// compression, block dumps, serial modes and the two editors.
#pragma once

#include "shell/core/registry.h"
#include "shell/lib/command.h"

extern const CommandSpec kMemMapCommand;

// "Debug1Commands": the manual file of the set.
inline constexpr WideView kDebug1Manual = u"Debug1Commands";

// Every command of the set, then its alias "mem"; the set's messages go into the HII database on
// the image's handle when there is one.
Result<> RegisterDebug1Commands(CommandRegistry& registry, EFI_HANDLE image);
