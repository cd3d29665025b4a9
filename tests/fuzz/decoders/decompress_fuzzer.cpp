// The fuzzer's bytes are a compressed stream, through the decompress protocol as callers use it:
// GetInfo, then Decompress into buffers of exactly the sizes it reported.
#include <vector>

#include "base/compress/decompress_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  compression::DecompressService service;
  EFI_DECOMPRESS_PROTOCOL* protocol = service.Interface();
  std::vector<uint8_t> source(data, data + size);
  UINT32 destination_size = 0;
  UINT32 scratch_size = 0;
  if (protocol->GetInfo(protocol, source.data(), static_cast<UINT32>(size), &destination_size,
                        &scratch_size) != EFI_SUCCESS) {
    return 0;
  }
  if (destination_size > (1u << 22)) return 0;  // a header may announce any size
  std::vector<uint8_t> destination(destination_size);
  std::vector<uint8_t> scratch(scratch_size);
  (void)protocol->Decompress(protocol, source.data(), static_cast<UINT32>(size), destination.data(),
                             destination_size, scratch.data(), scratch_size);
  return 0;
}
