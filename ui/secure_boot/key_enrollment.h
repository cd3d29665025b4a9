// What KeyEnrollPanel does to the key databases, apart from its form: each enrolment and deletion
// turns into one whole write of a variable, behind the unsigned time-based header and after
// CustomMode is set, which the variable service takes only in custom mode. The variable service
// alone decides whether a write is accepted; its refusal is returned as it is.
#pragma once

#include <optional>
#include <span>

#include "base/buffer.h"
#include "base/wide_string.h"
#include "storage/lib/digester.h"
#include "storage/lib/guids.h"
#include "uefi/system_table.h"
#include "ui/secure_boot/lib/key_databases.h"

namespace key_enroll {

using nv::kCustomModeGuid;
using nv::kSecureBootEnableGuid;

inline constexpr UINT32 kTimeBasedAttribute = EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
inline constexpr UINT32 kKeyAttributes = EFI_VARIABLE_NON_VOLATILE |
                                         EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                         EFI_VARIABLE_RUNTIME_ACCESS | kTimeBasedAttribute;
inline constexpr UINT32 kKeyAppendAttributes = kKeyAttributes | EFI_VARIABLE_APPEND_WRITE;
inline constexpr UINT32 kSettingAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

// The variables as the form sees them.
class KeyVariables {
 public:
  // EFI_NOT_FOUND when the variable does not exist.
  virtual Result<Buffer> Read(const char16_t* name, const EFI_GUID& guid, UINT32* attributes) = 0;
  // What a read of size 0 says: it exists, it does not, or the service's other answer.
  virtual Result<bool> Exists(const char16_t* name, const EFI_GUID& guid) = 0;
  virtual Result<> Write(const char16_t* name, const EFI_GUID& guid, UINT32 attributes,
                         ByteView data) = 0;
  virtual Result<EFI_TIME> Now() = 0;

 protected:
  ~KeyVariables() = default;
};

// Through the runtime services.
class RuntimeKeyVariables final : public KeyVariables {
 public:
  explicit RuntimeKeyVariables(EFI_RUNTIME_SERVICES* runtime) : runtime_(runtime) {}
  Result<Buffer> Read(const char16_t* name, const EFI_GUID& guid, UINT32* attributes) override;
  Result<bool> Exists(const char16_t* name, const EFI_GUID& guid) override;
  Result<> Write(const char16_t* name, const EFI_GUID& guid, UINT32 attributes,
                 ByteView data) override;
  Result<EFI_TIME> Now() override;

 private:
  EFI_RUNTIME_SERVICES* runtime_;
};

// A file the user picked: its name (the last part of its path) and its bytes.
struct KeyFile {
  WideView name;
  ByteView bytes;
};

// How a certificate goes into dbx: as a digest of its to-be-signed part, or whole.
enum class DbxFormat : UINT8 { kSha256 = 1, kSha384 = 2, kSha512 = 3, kCertificate = 4 };

// The digests of the to-be-signed part, by format; EFI_UNSUPPORTED for kCertificate.
Result<size_t> CertificateDigest(nv::Digester& digester, ByteView certificate, DbxFormat format,
                                 uint8_t (&digest)[nv::kLargestDigestSize]);

// The Authenticode SHA-256 hash of an image as enrolment takes it: EFI_UNSUPPORTED for a file
// that is no PE/COFF image or is signed with another digest, EFI_ABORTED for a certificate of a
// kind enrolment does not know.
Result<> EnrolmentImageDigest(nv::Digester& digester, ByteView file, uint8_t (&digest)[32]);

class KeyEnrollment {
 public:
  KeyEnrollment(KeyVariables& variables, nv::Digester& digester)
      : variables_(variables), digester_(digester) {}

  // One-byte settings; the value of one, or nothing when it does not exist.
  Result<> SetCustomMode(UINT8 value);
  Result<> SetSecureBootEnable(UINT8 value);
  std::optional<UINT8> ByteVariable(const char16_t* name, const EFI_GUID& guid);

  // A DER certificate (".cer", ".der", ".crt") as the platform key, owned by the global GUID.
  Result<> EnrollPk(const KeyFile& file);
  // Removes the platform key with an empty time-based write; nothing when there is none.
  Result<> DeletePk();
  // A certificate or an RSA key file (".pbk") appended to KEK.
  Result<> EnrollKek(const KeyFile& file, const EFI_GUID& owner);
  // A certificate, an authenticated-variable file (db and dbx) or an image's hash (db and dbx)
  // added to db, dbx or dbt.
  Result<> AddToDatabase(const char16_t* name, const KeyFile& file, const EFI_GUID& owner);
  // Whether dbx holds the certificate already, whole or as a digest of any of its algorithms.
  Result<bool> CertificateInDbx(ByteView certificate);
  // A digest of a certificate's to-be-signed part into dbx, revoked at `revoked` (null: always).
  Result<> EnrollDbxDigest(const KeyFile& file, const EFI_GUID& owner, DbxFormat format,
                           const EFI_TIME* revoked);
  // Entry `index` of the database's known lists, in storage order. Nothing is written when there
  // is no such entry.
  Result<> DeleteEntry(const char16_t* name, const EFI_GUID& guid, size_t index);
  Result<> DeleteListData(const char16_t* name, const EFI_GUID& guid,
                          secure_boot::ListDeletion kind, size_t list,
                          std::span<const bool> checked);

  // The database's contents; empty when it does not exist.
  Result<Buffer> Database(const char16_t* name, const EFI_GUID& guid, UINT32* attributes);

 private:
  Result<> WriteKeys(const char16_t* name, const EFI_GUID& guid, UINT32 attributes,
                     ByteView payload);
  Result<> AppendOrCreate(const char16_t* name, const EFI_GUID& guid, ByteView payload);
  Result<> EnrollImage(const char16_t* name, const KeyFile& file, const EFI_GUID& owner);

  KeyVariables& variables_;
  nv::Digester& digester_;
};

}  // namespace key_enroll
