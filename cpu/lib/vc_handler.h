// The #VC handler of SEV-ES guests: the hypervisor cannot see the guest's registers, so each
// instruction it must emulate faults into the guest, which decodes it, hands exactly the needed
// values over in the GHCB, runs VMGEXIT and copies the results back.
#pragma once

#include "base/result.h"
#include "uefi/debug_support.h"

namespace cpu {

// An event to raise: bit 31 valid, bits 10:8 type (3 = exception), bit 11 with the error code
// in bits 63:32, bits 7:0 the vector.
inline constexpr uint64_t kEventValid = 1u << 31;
inline constexpr uint64_t kEventTypeException = 3u << 8;
inline constexpr uint64_t kEventErrorCodeValid = 1u << 11;
inline constexpr uint64_t kGeneralProtectionEvent = kEventValid | kEventTypeException | 13;

// Emulates the instruction behind the #VC in `context` and moves past it. On failure returns
// EFI_PROTOCOL_ERROR with `vector` and the context's exception data set to the exception to
// raise in its place.
Result<> HandleVmmCommunication(uint32_t& vector, EFI_SYSTEM_CONTEXT_X64& context);

}  // namespace cpu
