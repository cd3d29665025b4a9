// QEMU's SMI features, agreed through fw_cfg: an SMI raised on one processor reaches all of them,
// and processors can be hot-added. The emulator builds its ACPI tables for what was agreed when
// they are first read (the processor scan raises the hot-add SMI only then), and it locks the
// agreement until the next reset, so it is made early and a later call only confirms it.
#pragma once

#include "base/result.h"

namespace pei {

inline constexpr uint64_t kSmiBroadcast = 1u << 0;
inline constexpr uint64_t kSmiCpuHotplug = 1u << 1;

// Asks for broadcast SMIs and, with `cpu_hot_add`, for hot-add; never for unplug. EFI_UNSUPPORTED
// when broadcast SMIs are not offered, EFI_DEVICE_ERROR when the emulator refuses the request.
Result<> NegotiateSmiFeatures(bool cpu_hot_add);

}  // namespace pei
