// The firmware volumes that the security phase unpacks from the code flash into RAM, where the
// PEI foundation (the boot volume) and the DXE loader (the DXE volume) find them.
#pragma once

#include "base/result.h"

struct VolumeLocation {
  uint64_t base;
  uint64_t size;
};

// Checks and unpacks every volume of the flash and prints a line for each on the serial port. On
// an S3 resume only the boot volume is unpacked: the DXE volume's RAM belongs to the operating
// system by then, and the boot volume must come afresh, with its modules' data as built.
// Returns the boot volume.
Result<VolumeLocation> UnpackVolumes(bool s3_resume);

// Where the boot volume lies once unpacked, from the flash's table.
Result<VolumeLocation> BootVolume();
