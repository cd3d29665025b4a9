// The name of a loaded image's debug-symbol file, as its CodeView debug entry records it, for
// showing next to the image. Reads PE32, PE32+ and TE images.
#pragma once

#include "base/bytes.h"
#include "uefi/base_types.h"

// The NUL-terminated 8-bit name inside `image` (the loaded image, from its base over its size),
// or null when the image has no CodeView entry of a known kind or when any offset it gives leads
// outside the image.
const CHAR8* FindImageDebugName(ByteView image);
