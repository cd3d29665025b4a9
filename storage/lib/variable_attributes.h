// Short names of the variable attributes, so that the engine's rule tables read as rows.
#pragma once

#include "uefi/system_table.h"

namespace nv {

inline constexpr UINT32 kNv = EFI_VARIABLE_NON_VOLATILE;
inline constexpr UINT32 kBs = EFI_VARIABLE_BOOTSERVICE_ACCESS;
inline constexpr UINT32 kRt = EFI_VARIABLE_RUNTIME_ACCESS;
inline constexpr UINT32 kHr = EFI_VARIABLE_HARDWARE_ERROR_RECORD;
inline constexpr UINT32 kAw = EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS;
inline constexpr UINT32 kAt = EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
inline constexpr UINT32 kAp = EFI_VARIABLE_APPEND_WRITE;
inline constexpr UINT32 kNvBsRt = kNv | kBs | kRt;

}  // namespace nv
