// What dh and the other driver-model commands show of a protocol on a handle: a short word or
// null, or with `verbose` labelled lines. The texts hold the colour codes of the shell's prints.
#pragma once

#include "base/bytes.h"
#include "base/result.h"
#include "base/wide_string.h"
#include "uefi/firmware_management.h"
#include "uefi/system_table.h"

class HandleIndex;

// EFI_NOT_FOUND when the protocol has no dump or is not on the handle, or the dump has nothing
// to show in that mode. `handles` numbers the handles a dump names (0 without it).
Result<WideString> DumpProtocolInfo(EFI_HANDLE handle, const EFI_GUID& guid, bool verbose,
                                    HandleIndex* handles = nullptr);

// The verbose text of firmware-management image information as GetImageInfo returned it: each
// descriptor is read at its multiple of `descriptor_size`, and only those that lie wholly within
// `image_info` are shown.
Result<WideString> DescribeFirmwareImages(ByteView image_info, UINT32 descriptor_version,
                                          UINT8 descriptor_count, UINTN descriptor_size,
                                          UINT32 package_version,
                                          const CHAR16* package_version_name);
