/*
 * Walks a device path node by node until a firmware-volume file node carries the setup
 * application's GUID.
 */
#include "ui/setup/lib/setup_front_file.h"

bool IsSetupApplicationPath(DevicePathView path) {
  for (DevicePathNode node : path.Nodes()) {
    if (!node.Is(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP)) continue;
    const auto file = node.As<MEDIA_FW_VOL_FILEPATH_DEVICE_PATH>();
    if (file && file->FvFileName == kSetupFrontFileGuid) return true;
  }
  return false;
}
