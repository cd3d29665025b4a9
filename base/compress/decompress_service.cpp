/*
 * Turns the protocol's raw pointers and sizes into bounded views for the decoder and folds its
 * error codes into one; nothing is kept between calls, so the header is parsed again each time.
 */
#include "base/compress/decompress_service.h"

#include "base/compress/decompress.h"

namespace compression {

Result<> DecompressService::GetInfo(const void* source, UINT32 source_size,
                                    UINT32* destination_size, UINT32* scratch_size) {
  if (source == nullptr || destination_size == nullptr || scratch_size == nullptr) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  auto info = ReadStreamInfo(BytesAt(source, source_size));
  // Returns before either output is written, so the caller's sizes stay untouched on failure.
  if (!info.has_value()) return Failure(EFI_INVALID_PARAMETER);
  *destination_size = info->uncompressed_size;
  *scratch_size = static_cast<UINT32>(DecompressScratchSize());
  return {};
}

Result<> DecompressService::Decompress(const void* source, UINT32 source_size, void* destination,
                                       UINT32 destination_size, void* scratch,
                                       UINT32 scratch_size) {
  if (source == nullptr || scratch == nullptr) return Failure(EFI_INVALID_PARAMETER);
  // An empty result needs no destination.
  const MutableByteView out =
      destination == nullptr ? MutableByteView{}
                             : MutableByteView(static_cast<UINT8*>(destination), destination_size);
  // The qualifier is needed: unqualified, the name would find this member function. A null
  // destination arrives as a view of size 0, so a stream announcing even 1 byte is refused.
  auto done = compression::Decompress(BytesAt(source, source_size), out,
                                      {static_cast<UINT8*>(scratch), scratch_size});
  if (!done.has_value()) return Failure(EFI_INVALID_PARAMETER);
  return {};
}

}  // namespace compression
