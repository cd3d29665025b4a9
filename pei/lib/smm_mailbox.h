// The mailbox through which a message reaches the SMM core: code outside SMM writes the buffer's
// address and size into it and raises an SMI; the core takes the message, answers in it and then
// empties the address. The SMM loader allocates it; the core lists it in the SMM configuration
// table, where the S3 resume finds it before DXE runs again.
#pragma once

#include "base/result.h"
#include "uefi/base_types.h"

namespace smm {

// In runtime memory below 4 GB, allocated by the loader before the end of DXE.
struct SmmMailbox {
  UINT64 buffer;  // 0: no message
  UINT64 size;    // in: of the whole buffer; out: header plus what the handler left
  UINT64 status;  // out
};
static_assert(sizeof(SmmMailbox) == 24);

// What the core answered: its status, and the size of the header and what the handler left.
struct MailboxAnswer {
  EFI_STATUS status;
  UINT64 size;
};

// Posts the message at physical address `buffer`, of `size` bytes in all, raises the SMI with
// `raise` and waits for the core to take it. A processor need not enter SMM at the instruction
// after the one that raised the SMI (an emulator enters it where the instructions that it
// translated together end), so what says that the core took the message is the address it
// empties, never the return of `raise`. EFI_NOT_STARTED, with the address emptied, when no SMI
// has come after a wait far longer than one takes to arrive.
Result<MailboxAnswer> SendMessage(volatile SmmMailbox& mailbox, UINT64 buffer, UINT64 size,
                                  void (*raise)());

// {9B3E6D21-5C48-4A7F-8E02-C4F17A5D3B96}: the SMM configuration table entry whose address is the
// mailbox's.
inline constexpr EFI_GUID kSmmMailboxTableGuid = {
    0x9B3E6D21, 0x5C48, 0x4A7F, {0x8E, 0x02, 0xC4, 0xF1, 0x7A, 0x5D, 0x3B, 0x96}};

}  // namespace smm
