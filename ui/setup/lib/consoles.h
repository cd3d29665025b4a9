// The console variables ConIn, ConOut and ErrOut (multi-instance paths of the devices for text
// input, output and errors): their devices connected, instances that no longer connect taken
// out of them, and the system table pointed at a device that each names.
#pragma once

#include "base/result.h"

enum class Console { kIn, kOut, kErr };

// Connects ConOut, ConIn and ErrOut and points the system table at their devices (recomputing
// its CRC when an entry changed). EFI_DEVICE_ERROR when none of the three connected.
Result<> ConnectAllConsoles();

// EFI_UNSUPPORTED when the variable is absent, EFI_NOT_FOUND when none of its instances connected.
Result<> ConnectConsoleDevices(Console console);

// Points the system table's entry for the console at the first device of its variable that
// carries the console's protocol, unless the entry already holds such a device. True when it
// changed the entry.
bool RepointSystemConsole(Console console);

// True when the system table's entry for the console holds a device that carries its protocol.
bool HasSystemConsole(Console console);

// The variable's name: "ConIn", "ConOut" or "ErrOut".
const CHAR16* ConsoleVariableName(Console console);
