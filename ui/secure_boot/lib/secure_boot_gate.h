// The security architectural protocol 2 of this firmware: while SecureBoot is 1, the image the DXE
// core is to load must pass the image policy against db and dbx as they are at that moment.
#pragma once

#include "base/buffer.h"
#include "base/protocol.h"
#include "uefi/pi/security2_arch.h"
#include "uefi/system_table.h"
#include "ui/secure_boot/lib/image_policy.h"

namespace image_verifier {

class SecureBootGate {
 public:
  SecureBootGate(EFI_RUNTIME_SERVICES* runtime, nv::SignatureVerifier& verifier,
                 ImageDigest& digest)
      : runtime_(runtime), verifier_(verifier), digest_(digest) {}

  EFI_SECURITY2_ARCH_PROTOCOL* Protocol() { return protocol_.get(); }

 private:
  Result<> FileAuthentication(const EFI_DEVICE_PATH_PROTOCOL* path, void* file, UINTN size,
                              BOOLEAN boot_policy);
  bool SecureBootOn();
  // The database's contents; empty when it does not exist.
  Result<Buffer> Database(const char16_t* name);

  EFI_RUNTIME_SERVICES* runtime_;
  nv::SignatureVerifier& verifier_;
  ImageDigest& digest_;
  ProtocolInstance<EFI_SECURITY2_ARCH_PROTOCOL> protocol_{
      this, {.FileAuthentication = Thunk<&SecureBootGate::FileAuthentication>{}}};
};

}  // namespace image_verifier
