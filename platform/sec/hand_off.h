// The security phase's hand-off to the PEI foundation: temporary RAM split into heap and stack,
// an IDT with the services pointer's word below it, and the call into the foundation's image in
// the boot volume.
#pragma once

#include "platform/sec/boot_volumes.h"

// Returns only when the boot volume holds no foundation that this processor can run.
void EnterPeiFoundation(const VolumeLocation& boot_volume);
