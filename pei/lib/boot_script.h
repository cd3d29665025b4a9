// The boot script of the S3 resume: the writes to ports, memory and PCI configuration that the
// DXE phase saved, replayed in order before the operating system wakes.
#pragma once

#include "base/bytes.h"
#include "base/result.h"

namespace pei {

// Runs every entry up to the end entry. EFI_VOLUME_CORRUPTED for an entry of unknown kind or
// width, or a script without its end entry; the entries before it have then run.
Result<> RunBootScript(ByteView script);

}  // namespace pei
