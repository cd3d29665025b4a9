// Sequence numbers compared in 32-bit serial arithmetic (RFC 1982, as RFC 3720 uses it).
#pragma once

#include "base/result.h"

namespace iscsi {

// `a` is ahead of `b` for StatSN and DataSN checks: (a - b) mod 2^32 in 1 .. 2^31.
constexpr bool SequenceAhead(uint32_t a, uint32_t b) {
  const uint32_t distance = a - b;
  return distance >= 1 && distance <= 0x80000000u;
}

// `a` comes after `b` for the command window: (a - b) mod 2^32 in 1 .. 2^31 - 1.
constexpr bool SerialAfter(uint32_t a, uint32_t b) {
  const uint32_t distance = a - b;
  return distance >= 1 && distance < 0x80000000u;
}

// The expected number advances on a match; an old number is "not ready" (a duplicate), a number
// from the future is "protocol error".
inline Result<> CheckSequenceNumber(uint32_t received, uint32_t& expected) {
  if (received == expected) {
    ++expected;
    return {};
  }
  if (SequenceAhead(received, expected)) return Failure(EFI_PROTOCOL_ERROR);
  return Failure(EFI_NOT_READY);
}

struct CommandWindow {
  uint32_t cmd_sn = 1;
  uint32_t exp_cmd_sn = 0;
  uint32_t max_cmd_sn = 0;

  // No command may be sent while CmdSN is past MaxCmdSN.
  bool Closed() const { return SerialAfter(cmd_sn, max_cmd_sn); }

  // A MaxCmdSN behind ExpCmdSN - 1 is meaningless and both are ignored; otherwise each bound
  // only moves forward.
  void Update(uint32_t exp_cmd_sn_in, uint32_t max_cmd_sn_in) {
    if (SerialAfter(exp_cmd_sn_in - 1, max_cmd_sn_in)) return;
    if (SerialAfter(max_cmd_sn_in, max_cmd_sn)) max_cmd_sn = max_cmd_sn_in;
    if (SerialAfter(exp_cmd_sn_in, exp_cmd_sn)) exp_cmd_sn = exp_cmd_sn_in;
  }
};

}  // namespace iscsi
