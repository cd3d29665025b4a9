// From the path stored in a boot option, often a short form (a partition, a USB class or serial
// number, a file alone, a bare disk, a network adapter), to the full device paths an image can
// be read from, one after another.
#pragma once

#include <optional>

#include "base/device_path/owned_path.h"
#include "base/wide_string.h"

// The file a removable medium boots from on this processor.
#if defined(__x86_64__)
inline constexpr WideView kDefaultRemovableFile = u"\\EFI\\BOOT\\BOOTX64.EFI";
#else
inline constexpr WideView kDefaultRemovableFile = u"\\EFI\\BOOT\\BOOTIA32.EFI";
#endif

// The cache of partition devices ("HDDP"): full paths of the block devices on which a partition
// that some option names was found, most recently successful first.
inline constexpr EFI_GUID kHddpCacheGuid = {
    0xFAB7E9E1, 0x39DD, 0x4F2B, {0x84, 0x08, 0xE2, 0x0E, 0x90, 0x6C, 0xB6, 0xDE}};
inline constexpr const CHAR16* kHddpCacheName = u"HDDP";
inline constexpr size_t kHddpCacheInstances = 12;

// The first full path for the option's path, or the one after `previous` (a path this routine
// gave before); empty when there is no further one. A RAM disk that was registered for a
// candidate that is not handed out is released again.
OwnedDevicePath NextOptionDevicePath(DevicePathView option_path,
                                     std::optional<DevicePathView> previous);
