// EFI_DECOMPRESS_PROTOCOL over the bounded decoder. Every size a caller passes is checked against
// what the stream needs, so a caller's wrong size is refused instead of overrunning its buffer.
// A module installs Interface() on a handle of its own.
#pragma once

#include "base/protocol.h"
#include "uefi/decompress.h"

namespace compression {

class DecompressService {
 public:
  DecompressService() = default;
  DecompressService(const DecompressService&) = delete;
  DecompressService& operator=(const DecompressService&) = delete;

  EFI_DECOMPRESS_PROTOCOL* Interface() { return decompress_.get(); }

  // The protocol's two functions. Every failure is EFI_INVALID_PARAMETER, as the protocol
  // defines it: null pointers, a damaged stream, a destination or scratch area too small.
  Result<> GetInfo(const void* source, UINT32 source_size, UINT32* destination_size,
                   UINT32* scratch_size);
  Result<> Decompress(const void* source, UINT32 source_size, void* destination,
                      UINT32 destination_size, void* scratch, UINT32 scratch_size);

 private:
  ProtocolInstance<EFI_DECOMPRESS_PROTOCOL> decompress_{
      this,
      {.GetInfo = Thunk<&DecompressService::GetInfo>{},
       .Decompress = Thunk<&DecompressService::Decompress>{}}};
};

}  // namespace compression
