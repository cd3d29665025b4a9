// Driver-health repair before a boot: every driver that can say how its controllers are is
// asked; what needs a repair is repaired with progress on the console, configuration requests
// are shown in the driver-health form set, reconnect requests reconnect their controllers, and
// a reboot request ends in a warm reset.
#pragma once

#include "base/pool.h"
#include "base/vector.h"
#include "base/wide_string.h"
#include "uefi/driver_health.h"

// The driver-health manager's form set, in which configuration requests are shown.
inline constexpr EFI_GUID kHealthManagerFormSetGuid = {
    0x4296D9F4, 0xF6FC, 0x4DDE, {0x86, 0x85, 0x8C, 0xE2, 0xD7, 0x9D, 0x90, 0xF0}};

// A repair that keeps failing, or a configuration request that no browser can show, would keep
// the repair going for ever; after this many passes that showed the user nothing it stops.
inline constexpr int kRepairPassesWithoutForm = 10;
// Reconnect requests repeat the whole repair, at most this many levels deep.
inline constexpr int kDeepestReconnect = 10;

struct DriverHealthEntry {
  EFI_DRIVER_HEALTH_PROTOCOL* driver_health;
  EFI_HANDLE driver;
  EFI_HANDLE controller;  // null for the entry of a driver that is healthy as a whole
  EFI_HANDLE child;       // null unless a child was asked about
  Pooled<EFI_DRIVER_HEALTH_HII_MESSAGE> messages;  // ends with a null HII handle, or null
  EFI_HII_HANDLE form;
  EFI_DRIVER_HEALTH_STATUS status;
};

// One entry for a driver that is healthy as a whole; otherwise one for each controller, and each
// child of such a controller, that the driver answers for.
Result<Vector<DriverHealthEntry>> CollectDriverHealth();

void RunDriverHealthRepair(int reconnect_depth = 0);

// What names the controller on the console: its name from the driver in the platform's
// language, or the text of its device path.
Result<WideString> ControllerDisplayName(EFI_HANDLE driver, EFI_HANDLE controller,
                                         EFI_HANDLE child);
