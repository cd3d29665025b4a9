// RAM disks that a load-file device (a network boot of a disk image) registered for a boot
// option: found behind the device's path, and given back when the option did not use them.
#pragma once

#include "base/device_path/owned_path.h"

// The part of `path` up to and including a RAM disk node that follows a load-file device's own
// path directly; empty when the path does not go through such a disk.
Result<OwnedDevicePath> RamDiskPathOfLoadFile(DevicePathView path);

// Unregisters the disk that the path (ending with its RAM disk node) names and frees its pages.
// A disk that cannot be unregistered keeps its pages: it is still in use.
void ReleaseRamDisk(DevicePathView ram_disk_path);

// ReleaseRamDisk for the disk behind `path`, when there is one.
void ReleaseRamDiskOf(DevicePathView path);
