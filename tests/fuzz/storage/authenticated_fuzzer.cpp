// Authenticated payloads: descriptors, signatures and signature lists from outside, written to
// the key variables and to a private variable, in custom mode (lists parsed without signatures)
// and in setup mode (signatures parsed).
#include "storage/lib/authenticated_variables.h"
#include "storage/lib/guids.h"
#include "storage/lib/openssl_verifier.h"
#include "tests/fuzz/storage/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::UseTestAllocator();
  static nv::OpensslVerifier verifier;
  // The service outlives the call, so variables stored by one input are still there for the next.
  // The verifier it points to is static for the same reason.
  static fuzz::MemoryService* host = new fuzz::MemoryService(&verifier);
  // The first byte makes the choices and the rest is the payload. A single byte therefore writes
  // an empty payload through a null pointer.
  if (size < 1) return 0;
  auto& service = *host->service;
  // Bit 0 sets the mode, bits 1 to 7 pick the target modulo 3, and bit 7 also asks for an append.
  // For 0x83 the mode is 1, 0x41 % 3 is 2, which picks own, and the write appends. The mode is
  // written on every run, as the previous input's value would otherwise remain.
  const uint8_t custom = data[0] & 1;
  const EFI_GUID custom_guid = nv::kCustomModeGuid;
  const uint8_t custom_name[] = {'C', 0,   'u', 0,   's', 0,   't', 0,   'o', 0, 'm',
                                 0,   'M', 0,   'o', 0,   'd', 0,   'e', 0,   0, 0};
  (void)service.SetVariableCore(custom_name, &custom_guid, 3, 1, &custom);
  constexpr UINT32 kAuthenticated = 0x27;
  struct Target {
    const uint8_t* name;
    size_t name_size;
    const EFI_GUID* guid;
  };
  // Names are UTF-16 characters laid out as bytes, low byte first, and their sizes include the
  // two-byte terminator.
  static const uint8_t pk[] = {'P', 0, 'K', 0, 0, 0};
  static const uint8_t db[] = {'d', 0, 'b', 0, 0, 0};
  static const uint8_t own[] = {'O', 0, 'w', 0, 'n', 0, 0, 0};
  static const EFI_GUID vendor = {1, 2, 3, {4}};
  const Target targets[] = {{pk, sizeof(pk), &EFI_GLOBAL_VARIABLE},
                            {db, sizeof(db), &EFI_IMAGE_SECURITY_DATABASE_GUID},
                            {own, sizeof(own), &vendor}};
  const Target& target = targets[(data[0] >> 1) % 3];
  const UINT32 attributes = kAuthenticated | ((data[0] & 0x80) ? EFI_VARIABLE_APPEND_WRITE : 0);
  (void)service.SetVariableCore(ByteView(target.name, target.name_size), target.guid, attributes,
                                size - 1, size > 1 ? data + 1 : nullptr);
  return 0;
}
