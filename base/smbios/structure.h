// The one walker of SMBIOS structure tables: where a structure, with its strings, ends. The
// platform uses it to check the tables it publishes and the shell to read them back.
#pragma once

#include "base/bytes.h"

namespace smbios {

// The length of the structure at the start of `bytes`, its strings included; an error when it
// does not end inside `bytes`.
Result<size_t> StructureLength(ByteView bytes);

}  // namespace smbios
