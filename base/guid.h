// The boot and PEI services take GUIDs through pointers to non-const, though they never write
// through them; this hands them ours.
#pragma once

#include "uefi/base_types.h"

constexpr EFI_GUID* GuidOf(const EFI_GUID& guid) { return const_cast<EFI_GUID*>(&guid); }
