#include "pei/lib/smm_mailbox.h"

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
  mailbox.buffer = buffer;
  raise();
  // Each pause lets a pending SMI in before the address is read again.
  for (uint32_t pauses = 0; mailbox.buffer != 0; ++pauses) {
    if (pauses == kSmiWaitPauses) {
      mailbox.buffer = 0;
      return Failure(EFI_NOT_STARTED);
    }
    hw::CpuPause();
  }
  return MailboxAnswer{static_cast<EFI_STATUS>(mailbox.status), mailbox.size};
}

}  // namespace smm
