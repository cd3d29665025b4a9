// The names of SMBIOS processor families.
#pragma once

#include <span>

#include "uefi/base_types.h"

namespace decode {

// The name of a family byte other than 1 and 2, or null when the SMBIOS standard gives none.
const CHAR16* ProcessorFamilyName(UINT8 family);
// The name of a value of the second family field (read when the byte says 0xFE), or null.
const CHAR16* ProcessorFamily2Name(UINT16 family);

}  // namespace decode
