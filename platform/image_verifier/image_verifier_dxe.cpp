// The security architectural protocol 2 of this firmware: while SecureBoot is 1, an image that
// the DXE core is to load from outside the firmware volumes must pass the image policy against
// db and dbx as they are when it is loaded.
#include "base/buffer.h"
#include "base/entry/module_entry.h"
#include "base/protocol.h"
#include "platform/image_verifier/image_policy.h"
#include "storage/lib/guids.h"
#include "storage/lib/openssl_verifier.h"
#include "uefi/global_variable.h"
#include "uefi/pi/security2_arch.h"

namespace image_verifier {
namespace {

class SecureBootGate {
 public:
  explicit SecureBootGate(EFI_RUNTIME_SERVICES* runtime) : runtime_(runtime) {}

  EFI_SECURITY2_ARCH_PROTOCOL* Protocol() { return protocol_.get(); }

 private:
  Result<> FileAuthentication(const EFI_DEVICE_PATH_PROTOCOL* path, void* file, UINTN size,
                              BOOLEAN boot_policy) {
    (void)path;
    (void)boot_policy;
    if (!SecureBootOn()) return {};
    if (file == nullptr) return Failure(EFI_SECURITY_VIOLATION);
    const Buffer db = TRY(Database(u"db"));
    const Buffer dbx = TRY(Database(u"dbx"));
    ImagePolicy policy(verifier_, digest_);
    return policy.Check(BytesAt(file, size), db.View(), dbx.View());
  }

  bool SecureBootOn() {
    UINT8 value = 0;
    UINTN size = sizeof(value);
    EFI_GUID guid = EFI_GLOBAL_VARIABLE;
    const EFI_STATUS status =
        runtime_->GetVariable(const_cast<CHAR16*>(u"SecureBoot"), &guid, nullptr, &size, &value);
    return status == EFI_SUCCESS && size == sizeof(value) && value == 1;
  }

  // The database's contents; empty when it does not exist.
  Result<Buffer> Database(const char16_t* name) {
    EFI_GUID guid = nv::EFI_IMAGE_SECURITY_DATABASE_GUID;
    CHAR16* variable = const_cast<CHAR16*>(name);
    UINTN size = 0;
    EFI_STATUS status = runtime_->GetVariable(variable, &guid, nullptr, &size, nullptr);
    if (status == EFI_NOT_FOUND) return Buffer{};
    if (status != EFI_BUFFER_TOO_SMALL) return Failure(EFI_SECURITY_VIOLATION);
    Buffer contents = TRY(Buffer::Allocate(size));
    status = runtime_->GetVariable(variable, &guid, nullptr, &size, contents.data());
    if (status != EFI_SUCCESS || size != contents.size()) return Failure(EFI_SECURITY_VIOLATION);
    return contents;
  }

  EFI_RUNTIME_SERVICES* runtime_;
  nv::OpensslVerifier verifier_;
  OpensslImageDigest digest_;
  ProtocolInstance<EFI_SECURITY2_ARCH_PROTOCOL> protocol_{
      this, {.FileAuthentication = Thunk<&SecureBootGate::FileAuthentication>{}}};
};

}  // namespace
}  // namespace image_verifier

EFI_STATUS ModuleMain(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  return StatusOf([&]() -> Result<> {
    auto gate = TRY(Owned<image_verifier::SecureBootGate>::Make(system_table->RuntimeServices));
    EFI_HANDLE handle = image_handle;
    EFI_GUID guid = EFI_SECURITY2_ARCH_PROTOCOL_GUID;
    TRY_STATUS(system_table->BootServices->InstallProtocolInterface(
        &handle, &guid, EFI_NATIVE_INTERFACE, gate->Protocol()));
    gate.Release();  // the check serves every later load
    return {};
  }());
}
