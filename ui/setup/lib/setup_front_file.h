// The setup application as a file of the firmware volume: its name, by which boot options and
// the status codes it reports are recognised.
#pragma once

#include "base/device_path/reader.h"

inline constexpr EFI_GUID kSetupFrontFileGuid = {
    0x57889972, 0xB576, 0x4BEE, {0x8A, 0xEC, 0x58, 0x28, 0xB8, 0x9D, 0xF1, 0x8D}};

// True when a node of the path is a firmware-volume file node naming the setup application.
bool IsSetupApplicationPath(DevicePathView path);
