// A load option as a UEFI variable: read, checked and copied into memory, or written from
// memory. Both go through the runtime variable services; neither touches an order variable.
#pragma once

#include "base/load_option/load_option.h"

// The option stored under `name`, with its number and type from the name and `vendor` as its
// vendor GUID (the boot manager and the shell pass EFI_GLOBAL_VARIABLE). EFI_INVALID_PARAMETER
// for a name that is no load-option name or for damaged contents; EFI_NOT_FOUND when there is no
// such variable; any other failure to read it (a device error, no memory) is passed on as it is,
// since it says nothing about the option.
Result<BootLoadOption> ReadLoadOption(WideView name, const EFI_GUID& vendor);

// Writes the option's variable, "%s%04X" of its prefix and number under EFI_GLOBAL_VARIABLE:
// non-volatile with boot-service and runtime access, except that a PlatformRecovery option is
// volatile and is made read-only once it is written (when the platform offers that).
// EFI_INVALID_PARAMETER for an option without a number, without a path or of no known type;
// otherwise the status of SetVariable.
Result<> WriteLoadOption(const BootLoadOption& option);
