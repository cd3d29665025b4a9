// Where the hex editor's bytes come from and go back to: a file, a block range of a block
// device named by its mapping, or a memory range through the CPU I/O protocol.
#pragma once

#include "shell/commands/debug1/hexedit/hex_buffer.h"
#include "shell/lib/collation.h"

// The parameters of every kind of source; only those of `kind` are used.
struct SourceRequest {
  SourceKind kind = SourceKind::kNone;
  WideView file_name;
  WideView device_name;
  UINT64 first_block = 0;
  UINT64 block_count = 0;
  UINT64 address = 0;
  UINT64 size = 0;
};

EFI_STATUS ReadFileSource(HexBuffer& buffer, WideView name, bool recover);
EFI_STATUS ReadDiskSource(HexBuffer& buffer, WideView device, UINT64 first_block,
                          UINT64 block_count, bool recover);
EFI_STATUS ReadMemorySource(HexBuffer& buffer, UINT64 address, UINT64 size, bool recover);
// Sets the kind and reads that source; EFI_NOT_FOUND for no kind.
EFI_STATUS ReadSource(HexBuffer& buffer, const SourceRequest& request, bool recover);

// Writes the bytes back to the source of the buffer's kind. An existing file is replaced only
// once the new content is complete; a block or memory range gets exactly its size, cut or
// padded with zeros.
EFI_STATUS SaveBufferImage(HexBuffer& buffer, const SourceRequest& request,
                           const TextCollation& collation);

// The request that reads the buffer's current source again.
SourceRequest CurrentSource(const HexBuffer& buffer);
