// Multi-instance device paths (the console variables, the cache of partition devices): which
// instances they hold, one taken out, one put in front. Pure functions over checked views.
#pragma once

#include <optional>

#include "base/device_path/owned_path.h"

// True when one instance of `multi` has the same nodes as `path` (a single instance).
bool PathInMultiPath(DevicePathView multi, DevicePathView path);

// A new multi-path of the instances of `multi` that differ from `path` within the shorter of the
// two lengths (end nodes not counted): an instance that is a prefix of the path, or that the
// path is a prefix of, goes too. Empty when no instance is left.
Result<OwnedDevicePath> RemovePathInstance(DevicePathView multi, DevicePathView path);

// `instance` first, then the instances of `multi` (when there is one), cut after `limit`
// instances. When `multi` already holds the instance, it is taken out first as RemovePathInstance
// takes it.
Result<OwnedDevicePath> PutInstanceFirst(DevicePathView instance,
                                         std::optional<DevicePathView> multi, size_t limit);

size_t CountInstances(DevicePathView multi);
