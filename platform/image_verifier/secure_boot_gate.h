// The security architectural protocol 2 of this firmware: while SecureBoot is 1, the image the DXE
// core is to load must pass the image policy against db and dbx as they are at that moment.
#pragma once

#include "base/buffer.h"
#include "base/protocol.h"
#include "platform/image_verifier/image_policy.h"
#include "storage/lib/openssl_verifier.h"
#include "uefi/pi/security2_arch.h"
#include "uefi/system_table.h"

namespace image_verifier {

class SecureBootGate {
 public:
  explicit SecureBootGate(EFI_RUNTIME_SERVICES* runtime) : runtime_(runtime) {}

  EFI_SECURITY2_ARCH_PROTOCOL* Protocol() { return protocol_.get(); }

 private:
  Result<> FileAuthentication(const EFI_DEVICE_PATH_PROTOCOL* path, void* file, UINTN size,
                              BOOLEAN boot_policy);
  bool SecureBootOn();
  // The database's contents; empty when it does not exist.
  Result<Buffer> Database(const char16_t* name);

  EFI_RUNTIME_SERVICES* runtime_;
  nv::OpensslVerifier verifier_;
  OpensslImageDigest digest_;
  ProtocolInstance<EFI_SECURITY2_ARCH_PROTOCOL> protocol_{
      this, {.FileAuthentication = Thunk<&SecureBootGate::FileAuthentication>{}}};
};

}  // namespace image_verifier
