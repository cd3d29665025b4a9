// The framing of the TPM 2.0 commands that more than one module sends: the TCG2 service and the
// TPM panel both ask the chip for its capabilities.
#pragma once

#include <cstdint>

#include "base/big_endian.h"

namespace trust_chip {

inline constexpr uint16_t kTpm2NoSessions = 0x8001;    // TPM_ST_NO_SESSIONS
inline constexpr uint32_t kTpm2GetCapability = 0x17A;  // TPM_CC_GetCapability
inline constexpr uint32_t kTpm2CapabilityPcrs = 5;     // TPM_CAP_PCRS
inline constexpr size_t kTpm2CapabilityCommandSize = 22;

// TPM2_GetCapability for one property of `capability`.
constexpr void BuildCapabilityCommand(uint8_t (&command)[kTpm2CapabilityCommandSize],
                                      uint32_t capability, uint32_t property) {
  StoreBig16(command, kTpm2NoSessions);
  StoreBig32(command + 2, kTpm2CapabilityCommandSize);
  StoreBig32(command + 6, kTpm2GetCapability);
  StoreBig32(command + 10, capability);
  StoreBig32(command + 14, property);
  StoreBig32(command + 18, 1);
}

}  // namespace trust_chip
