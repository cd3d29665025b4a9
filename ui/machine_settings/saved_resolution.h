// The "PlatformConfig" variable: the resolution the graphics console is to start in at the next
// boot, as two 32-bit numbers. Its reading rules live here, apart from the firmware.
#pragma once

#include "base/bytes.h"
#include "base/result.h"
#include "uefi/base_types.h"

namespace settings {

inline constexpr EFI_GUID kPlatformConfigGuid = {
    0x7235C51C, 0x0C80, 0x4CAB, {0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1}};
inline constexpr const CHAR16* kPlatformConfigName = u"PlatformConfig";
inline constexpr UINT32 kPlatformConfigAttributes = 7;  // non-volatile, boot and runtime access

struct [[gnu::packed]] PlatformConfig {
  UINT32 HorizontalResolution;
  UINT32 VerticalResolution;
};
static_assert(sizeof(PlatformConfig) == 8);

struct SavedResolution {
  PlatformConfig config;
  bool valid;
  bool longer;  // the variable holds more than these 8 bytes, which are not understood
};

// The record from the variable's bytes: a short one is zero-filled and not valid.
SavedResolution ParseSavedResolution(ByteView bytes);
// The variable read and parsed; EFI_NOT_FOUND when it does not exist.
Result<SavedResolution> ReadSavedResolution();
Result<> WriteSavedResolution(const PlatformConfig& config);

}  // namespace settings
