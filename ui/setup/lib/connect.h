// Connecting drivers to the devices a path names: node by node along one path, every USB host
// controller for a USB short form, or everything there is.
#pragma once

#include "base/device_path/reader.h"
#include "uefi/system_table.h"

// Connects the handles along the path until its end, one level at a time, running the DXE
// dispatcher when a level makes no progress (at TPL_APPLICATION only: above it EFI_NOT_FOUND).
// The last handle reached; the failure of the look-up or of the dispatcher otherwise.
Result<EFI_HANDLE> ConnectAlongPath(DevicePathView path);

// For a path that begins with a USB class or WWID node: connects every USB host controller
// with that path to find, not recursively. EFI_NOT_FOUND when the path is no such short form
// or no controller took it.
Result<> ConnectUsbShortForm(DevicePathView path);

// Asks the DXE dispatcher to run what has become loadable; EFI_NOT_FOUND when nothing did.
Result<> DispatchDrivers();

// Connects every handle recursively and dispatches, again while the dispatcher finds drivers,
// with the consoles connected before and after.
void ConnectEverything();

// True for a USB class or USB WWID node.
bool IsUsbShortFormNode(DevicePathNode node);
