#include "pei/lib/smm_mailbox.h"

#include <atomic>

#include "base/hardware.h"

namespace smm {
namespace {

// A raised SMI arrives within a few instructions, at most a few microseconds; this many pauses
// take far longer on any processor.
constexpr uint32_t kSmiWaitPauses = 100000;

}  // namespace

Result<MailboxAnswer> SendMessage(volatile SmmMailbox& mailbox, UINT64 buffer, UINT64 size,
                                  void (*raise)()) {
  mailbox.size = size;
  mailbox.status = EFI_NOT_STARTED;
  // The message itself is written before its address is posted: an SMI that is late for an
  // earlier message may take it as soon as the address is there.
  std::atomic_signal_fence(std::memory_order_release);
  mailbox.buffer = buffer;
  raise();
  // Each pause lets a pending SMI in before the address is read again.
  for (uint32_t pauses = 0; mailbox.buffer != 0; ++pauses) {
    if (pauses == kSmiWaitPauses) {
      mailbox.buffer = 0;
      // The core never answers Not Started: another status means that it took the message
      // between the last look and the address being emptied.
      if (static_cast<EFI_STATUS>(mailbox.status) == EFI_NOT_STARTED) {
        return Failure(EFI_NOT_STARTED);
      }
      break;
    }
    hw::CpuPause();
  }
  return MailboxAnswer{static_cast<EFI_STATUS>(mailbox.status), mailbox.size};
}

}  // namespace smm
