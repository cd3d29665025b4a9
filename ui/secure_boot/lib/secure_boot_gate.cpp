/*
 * Answers the request to authenticate a file by reading the SecureBoot variable and, when it is
 * on, both signature databases, then handing everything to an ImagePolicy. Nothing is cached
 * between calls, so a database change takes effect with the next image.
 */
#include "ui/secure_boot/lib/secure_boot_gate.h"

#include "storage/lib/guids.h"
#include "uefi/global_variable.h"

namespace image_verifier {

Result<> SecureBootGate::FileAuthentication(const EFI_DEVICE_PATH_PROTOCOL* path, void* file,
                                            UINTN size, BOOLEAN boot_policy) {
  (void)path;
  (void)boot_policy;
  if (!SecureBootOn()) return {};
  if (file == nullptr) return Failure(EFI_SECURITY_VIOLATION);
  const Buffer db = TRY(Database(u"db"));
  const Buffer dbx = TRY(Database(u"dbx"));
  ImagePolicy policy(verifier_, digest_);
  return policy.Check(BytesAt(file, size), db.View(), dbx.View());
}

bool SecureBootGate::SecureBootOn() {
  UINT8 value = 0;
  UINTN size = sizeof(value);
  EFI_GUID guid = EFI_GLOBAL_VARIABLE;
  const EFI_STATUS status =
      runtime_->GetVariable(const_cast<CHAR16*>(u"SecureBoot"), &guid, nullptr, &size, &value);
  // Only a successful read of exactly one byte holding 1 counts as on.
  return status == EFI_SUCCESS && size == sizeof(value) && value == 1;
}

Result<Buffer> SecureBootGate::Database(const char16_t* name) {
  EFI_GUID guid = EFI_IMAGE_SECURITY_DATABASE_GUID;
  CHAR16* variable = const_cast<CHAR16*>(name);
  UINTN size = 0;
  // Asking with size zero makes GetVariable report the size needed through EFI_BUFFER_TOO_SMALL.
  EFI_STATUS status = runtime_->GetVariable(variable, &guid, nullptr, &size, nullptr);
  if (status == EFI_NOT_FOUND) return Buffer{};
  // A database that cannot be read judges nothing.
  if (status != EFI_BUFFER_TOO_SMALL) return Failure(EFI_SECURITY_VIOLATION);
  Buffer contents = TRY(Buffer::Allocate(size));
  status = runtime_->GetVariable(variable, &guid, nullptr, &size, contents.data());
  // The size is compared again because the variable may have changed since it was measured.
  if (status != EFI_SUCCESS || size != contents.size()) return Failure(EFI_SECURITY_VIOLATION);
  return contents;
}

}  // namespace image_verifier
