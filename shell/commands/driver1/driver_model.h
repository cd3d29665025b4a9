// What the driver-model commands share: handle words as the session's hexadecimal handle
// numbers, device names, protocol tests and relation queries over the handle database.
#pragma once

#include <optional>

#include "base/vector.h"
#include "base/wide_string.h"
#include "shell/lib/command.h"
#include "shell/lib/protocol_names.h"

// The handle a word names as a hexadecimal handle number; null when it is no number or names
// no handle.
EFI_HANDLE HandleOfWord(HandleIndex& handles, WideView word);

// The device's name as the shell protocol gives it (flags 1 component name, 2 device path);
// empty when it has none.
WideString DeviceNameOf(EFI_HANDLE handle, UINT32 flags, const CHAR8* language);

// Whether the handle carries the protocol (OpenProtocol with the test attribute).
bool Carries(EFI_HANDLE handle, const EFI_GUID& protocol);

// The handles related to a driver and a controller by every bit of `mask`; empty when none.
Vector<EFI_HANDLE> RelatedHandles(EFI_HANDLE driver, EFI_HANDLE controller, UINTN mask);

// The "-l" value as the 8-bit language text the protocols take.
struct Language {
  Vector<CHAR8> text;
  const CHAR8* get() const { return text.empty() ? nullptr : text.data(); }
};
Result<Language> LanguageOf(std::optional<WideView> value);

// Connects what a console variable names, instance by instance, as far down its path as drivers
// go. EFI_SUCCESS when some instance was connected to its end, EFI_NOT_FOUND when none was.
EFI_STATUS ConnectConsoleVariable(WideView name);

// The six console variables, in the order they are connected.
inline constexpr WideView kConsoleVariables[] = {u"ConInDev", u"ConOutDev", u"ErrOutDev",
                                                 u"ErrOut",   u"ConIn",     u"ConOut"};

// A status as the result of a command that acted on a handle.
SHELL_STATUS HandleResultOf(EFI_STATUS status);

// The driver's own name through its component-name protocols; empty when it has none.
WideString DriverNameOf(EFI_HANDLE driver, const CHAR8* language);

// The handles with their numbers, in the order of the numbers.
Vector<EFI_HANDLE> HandlesInIndexOrder(HandleIndex& handles);
