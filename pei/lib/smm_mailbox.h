// The mailbox through which a message reaches the SMM core: code outside SMM writes the buffer's
// address and size into it and raises an SMI; the core takes the message, empties the address and
// answers in it. The SMM loader allocates it; the core lists it in the SMM configuration table,
// where the S3 resume finds it before DXE runs again.
#pragma once

#include "uefi/base_types.h"

namespace smm {

// In runtime memory below 4 GB, allocated by the loader before the end of DXE.
struct SmmMailbox {
  UINT64 buffer;  // 0: no message
  UINT64 size;    // in: of the whole buffer; out: header plus what the handler left
  UINT64 status;  // out
};
static_assert(sizeof(SmmMailbox) == 24);

// {9B3E6D21-5C48-4A7F-8E02-C4F17A5D3B96}: the SMM configuration table entry whose address is the
// mailbox's.
inline constexpr EFI_GUID kSmmMailboxTableGuid = {
    0x9B3E6D21, 0x5C48, 0x4A7F, {0x8E, 0x02, 0xC4, 0xF1, 0x7A, 0x5D, 0x3B, 0x96}};

}  // namespace smm
