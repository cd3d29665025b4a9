// Authenticated variables and the secure-boot key hierarchy: PK, KEK, db, dbx and dbt, the mode
// variables, and the certificate database that binds each private time-based variable to the
// key that created it. Writes arrive after the generic checks of the front door.
#pragma once

#include "base/buffer.h"
#include "storage/lib/signature_verifier.h"
#include "storage/lib/variable_checks.h"
#include "storage/lib/variable_store.h"
#include "uefi/image_authentication.h"

namespace nv {

// EFI_VARIABLE_AUTHENTICATION_2 of the UEFI specification, with its WIN_CERTIFICATE_UEFI_GUID
// spelled out.
struct [[gnu::packed]] VariableAuthentication2 {
  EFI_TIME TimeStamp;
  WIN_CERTIFICATE Hdr;
  EFI_GUID CertType;
};
static_assert(sizeof(VariableAuthentication2) == 40);
inline constexpr size_t kAuthInfoOffset = offsetof(VariableAuthentication2, Hdr);
inline constexpr size_t kAuthentication2CertDataOffset = sizeof(VariableAuthentication2);
inline constexpr UINTN kAuthenticatedWriteDataSize = 0x230;

enum class PlatformMode : UINT8 { kUser = 0, kSetup = 1 };

class AuthenticatedVariables {
 public:
  static Result<Owned<AuthenticatedVariables>> Create(VariableStore& store, VariableChecks& checks,
                                                      SignatureVerifier& verifier);
  // Sets the mode variables from the keys on flash and cleans the certificate database.
  Result<> Init();
  // The authenticated write path of SetVariable.
  Result<> Dispatch(NameBytes name, const EFI_GUID& guid, ByteView data, UINT32 attributes);

  PlatformMode Mode() const { return mode_; }
  bool CustomModeOn() const;
  // Custom mode takes unsigned keys, so only the firmware's own setup may enter it: once code
  // from outside the firmware is about to run, CustomMode goes back to 0 and stays there until
  // the next reset, whoever asks to change it.
  Result<> CloseCustomMode();
  bool CustomModeClosed() const { return custom_mode_closed_; }

  AuthenticatedVariables(VariableStore& store, VariableChecks& checks, SignatureVerifier& verifier)
      : store_(store), checks_(checks), verifier_(verifier) {}

 private:
  enum class CheckKind { kPlatformKey, kKeyExchangeKey, kPayload, kPrivate };

  Result<> PkGuardedWrite(NameBytes name, const EFI_GUID& guid, ByteView data, UINT32 attributes,
                          bool is_platform_key);
  Result<bool> VerifyTimedWrite(NameBytes name, const EFI_GUID& guid, ByteView data,
                                UINT32 attributes, CheckKind kind);
  // Whether a timed write's signed data signs `content` with the key its kind asks for.
  bool SignedByPlatformKey(ByteView signed_data, ByteView content);
  bool SignedByKeyExchangeKey(ByteView signed_data, ByteView content);
  bool SignedByCreator(NameBytes name, const EFI_GUID& guid, UINT32 attributes, bool exists,
                       ByteView signed_data, bool has_payload, ByteView content);
  Result<> CheckSignatureLists(NameBytes name, const EFI_GUID& guid, ByteView lists);
  Result<> WriteStamped(NameBytes name, const EFI_GUID& guid, ByteView payload, UINT32 attributes,
                        const EFI_TIME& time_stamp);
  Result<> SetPlatformMode(PlatformMode mode);
  Result<> MarkVendorKeysChanged();
  Result<> Write(const char16_t* name, const EFI_GUID& guid, UINT32 attributes, ByteView data);
  Result<> CertDbRemove(NameBytes name, const EFI_GUID& guid, UINT32 attributes);
  Result<> CertDbAppend(NameBytes name, const EFI_GUID& guid, UINT32 attributes,
                        ByteView certificate);
  Result<> CleanCertDb();

  VariableStore& store_;
  VariableChecks& checks_;
  SignatureVerifier& verifier_;
  PlatformMode mode_ = PlatformMode::kSetup;
  UINT8 vendor_keys_ = 1;
  bool custom_mode_closed_ = false;
  Buffer work_;  // digest input and rebuilt signature lists
  Buffer certdb_;
};

}  // namespace nv
