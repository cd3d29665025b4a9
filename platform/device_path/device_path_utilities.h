// The device-path utilities protocol: sizes, copies and joins of device paths in firmware memory,
// each result a new pool buffer that the caller frees. Every path handed in is measured by the
// bounded walk of ViewOfDevicePath; a path that fails it counts as none (size 0, no result).
#pragma once

#include "uefi/device_path.h"

namespace device_path {

// The protocol's table; its members hold no state, so one table serves every caller.
const EFI_DEVICE_PATH_UTILITIES_PROTOCOL& UtilitiesProtocol();

}  // namespace device_path
