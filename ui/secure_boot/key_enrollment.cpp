#include "ui/secure_boot/key_enrollment.h"

#include <algorithm>
#include <cstring>

#include "base/formats/pe_image.h"
#include "base/guid.h"
#include "ui/secure_boot/lib/authenticode_image.h"

namespace key_enroll {
namespace {

CHAR16* NameOf(const char16_t* name) { return const_cast<CHAR16*>(name); }

constexpr size_t kRevocationTimeSize = sizeof(EFI_TIME);

// Where a PKCS#7 Authenticode signature names its digest, counted from the WIN_CERTIFICATE's
// start: a byte whose bits 0x82 say a long-form length precedes it, and the algorithm's object
// identifier.
constexpr size_t kSignedDataLengthFormAt = 9;
constexpr uint8_t kLongFormBits = 0x82;
constexpr size_t kDigestAlgorithmAt = 40;
constexpr size_t kAlgorithmIdSize = 9;

struct HashAlgorithm {
  uint8_t identifier[kAlgorithmIdSize];
  std::optional<nv::DigestKind> kind;
};

// The rows of the certificate digests and of the signatures of an image: SHA-224, SHA-256,
// SHA-384, SHA-512. SHA-224 is known by its identifier only.
constexpr HashAlgorithm kHashAlgorithms[] = {
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04}, std::nullopt},
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}, nv::DigestKind::kSha256},
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}, nv::DigestKind::kSha384},
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}, nv::DigestKind::kSha512},
};
constexpr size_t kSha256Row = 1;

const EFI_GUID& DigestListType(DbxFormat format) {
  switch (format) {
    case DbxFormat::kSha384:
      return EFI_CERT_X509_SHA384_GUID;
    case DbxFormat::kSha512:
      return EFI_CERT_X509_SHA512_GUID;
    default:
      return EFI_CERT_X509_SHA256_GUID;
  }
}

// Whether a signed image's first certificate is one enrolment takes by the image's SHA-256 hash.
Result<> CheckImageSignature(ByteView certificates) {
  const auto table = TRY(secure_boot::ReadCertificateTable(certificates));
  if (table.empty()) return Failure(EFI_UNSUPPORTED);
  const secure_boot::WinCertificate& first = table[0];
  constexpr size_t kHeader = sizeof(WIN_CERTIFICATE);
  if (first.type == WIN_CERT_TYPE_EFI_GUID) {
    if (first.data.size() < sizeof(EFI_GUID) ||
        LoadFrom<EFI_GUID>(first.data, 0) != EFI_CERT_TYPE_RSA2048_SHA256_GUID) {
      return Failure(EFI_ABORTED);
    }
    return {};
  }
  if (first.type != WIN_CERT_TYPE_PKCS_SIGNED_DATA) return Failure(EFI_ABORTED);
  // The bytes looked at must lie inside the certificate.
  if (first.data.size() < kDigestAlgorithmAt + kAlgorithmIdSize - kHeader) {
    return Failure(EFI_UNSUPPORTED);
  }
  if ((first.data[kSignedDataLengthFormAt - kHeader] & kLongFormBits) != kLongFormBits) {
    return Failure(EFI_UNSUPPORTED);
  }
  const ByteView identifier = first.data.subspan(kDigestAlgorithmAt - kHeader, kAlgorithmIdSize);
  for (size_t row = 0; row < std::size(kHashAlgorithms); ++row) {
    if (std::ranges::equal(identifier, ByteView(kHashAlgorithms[row].identifier))) {
      if (row == kSha256Row) return {};
      return Failure(EFI_UNSUPPORTED);
    }
  }
  return Failure(EFI_UNSUPPORTED);
}

}  // namespace

Result<Buffer> RuntimeKeyVariables::Read(const char16_t* name, const EFI_GUID& guid,
                                         UINT32* attributes) {
  UINTN size = 0;
  EFI_STATUS status = runtime_->GetVariable(NameOf(name), GuidOf(guid), attributes, &size, nullptr);
  if (status == EFI_SUCCESS) return Buffer{};
  if (status != EFI_BUFFER_TOO_SMALL) return Failure(status);
  Buffer data = TRY(Buffer::Allocate(size));
  TRY_STATUS(runtime_->GetVariable(NameOf(name), GuidOf(guid), attributes, &size, data.data()));
  if (size != data.size()) return Failure(EFI_DEVICE_ERROR);
  return data;
}

Result<bool> RuntimeKeyVariables::Exists(const char16_t* name, const EFI_GUID& guid) {
  UINTN size = 0;
  const EFI_STATUS status =
      runtime_->GetVariable(NameOf(name), GuidOf(guid), nullptr, &size, nullptr);
  if (status == EFI_BUFFER_TOO_SMALL) return true;
  if (status == EFI_NOT_FOUND) return false;
  return Failure(status);
}

Result<> RuntimeKeyVariables::Write(const char16_t* name, const EFI_GUID& guid, UINT32 attributes,
                                    ByteView data) {
  TRY_STATUS(runtime_->SetVariable(NameOf(name), GuidOf(guid), attributes, data.size(),
                                   const_cast<uint8_t*>(data.data())));
  return {};
}

Result<EFI_TIME> RuntimeKeyVariables::Now() {
  EFI_TIME now = {};
  TRY_STATUS(runtime_->GetTime(&now, nullptr));
  return now;
}

Result<size_t> CertificateDigest(nv::Digester& digester, ByteView certificate, DbxFormat format,
                                 uint8_t (&digest)[nv::kLargestDigestSize]) {
  const auto row = static_cast<size_t>(format);
  if (row < 1 || row > 3) return Failure(EFI_UNSUPPORTED);
  const ByteView to_be_signed = TRY(secure_boot::CertificateToBeSigned(certificate));
  const ByteView parts[] = {to_be_signed};
  return digester.Digest(*kHashAlgorithms[row].kind, parts, digest);
}

Result<> EnrolmentImageDigest(nv::Digester& digester, ByteView file, uint8_t (&digest)[32]) {
  if (!PeImage::Parse(file)) return Failure(EFI_UNSUPPORTED);
  const auto image = TRY(secure_boot::ReadAuthenticodeImage(file));
  if (!image.certificates.empty()) TRY(CheckImageSignature(image.certificates));
  uint8_t whole[nv::kLargestDigestSize];
  const auto size = digester.Digest(nv::DigestKind::kSha256, image.hashed, whole);
  if (!size || *size != sizeof(digest)) return Failure(EFI_SECURITY_VIOLATION);
  std::memcpy(digest, whole, sizeof(digest));
  return {};
}

Result<> KeyEnrollment::SetCustomMode(UINT8 value) {
  return variables_.Write(u"CustomMode", kCustomModeGuid, kSettingAttributes, ByteView(&value, 1));
}

Result<> KeyEnrollment::SetSecureBootEnable(UINT8 value) {
  return variables_.Write(u"SecureBootEnable", kSecureBootEnableGuid, kSettingAttributes,
                          ByteView(&value, 1));
}

std::optional<UINT8> KeyEnrollment::ByteVariable(const char16_t* name, const EFI_GUID& guid) {
  const auto value = variables_.Read(name, guid, nullptr);
  if (!value || value->size() != 1) return std::nullopt;
  return (*value)[0];
}

Result<Buffer> KeyEnrollment::Database(const char16_t* name, const EFI_GUID& guid,
                                       UINT32* attributes) {
  auto contents = variables_.Read(name, guid, attributes);
  if (!contents && contents.error() == EFI_NOT_FOUND) return Buffer{};
  return contents;
}

Result<> KeyEnrollment::WriteKeys(const char16_t* name, const EFI_GUID& guid, UINT32 attributes,
                                  ByteView payload) {
  const EFI_TIME now = TRY(variables_.Now());
  const Buffer signed_payload = TRY(secure_boot::WithTimeBasedHeader(now, payload));
  return variables_.Write(name, guid, attributes, signed_payload.View());
}

Result<> KeyEnrollment::AppendOrCreate(const char16_t* name, const EFI_GUID& guid,
                                       ByteView payload) {
  const bool exists = TRY(variables_.Exists(name, guid));
  return WriteKeys(name, guid, exists ? kKeyAppendAttributes : kKeyAttributes, payload);
}

Result<> KeyEnrollment::EnrollPk(const KeyFile& file) {
  TRY(SetCustomMode(1));
  if (file.name.size() <= 4 || !secure_boot::HasCertificateSuffix(file.name)) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  const Buffer list =
      TRY(secure_boot::SingleEntryList(EFI_CERT_X509_GUID, EFI_GLOBAL_VARIABLE, file.bytes));
  return WriteKeys(u"PK", EFI_GLOBAL_VARIABLE, kKeyAttributes, list.View());
}

Result<> KeyEnrollment::DeletePk() {
  TRY(SetCustomMode(1));
  if (!TRY(variables_.Exists(u"PK", EFI_GLOBAL_VARIABLE))) return {};
  return WriteKeys(u"PK", EFI_GLOBAL_VARIABLE, kKeyAttributes, {});
}

Result<> KeyEnrollment::EnrollKek(const KeyFile& file, const EFI_GUID& owner) {
  TRY(SetCustomMode(1));
  if (file.name.size() <= 4) return Failure(EFI_INVALID_PARAMETER);
  Buffer list;
  if (secure_boot::HasCertificateSuffix(file.name)) {
    list = TRY(secure_boot::SingleEntryList(EFI_CERT_X509_GUID, owner, file.bytes));
  } else if (secure_boot::HasSuffix(file.name, u".pbk")) {
    list = TRY(secure_boot::RsaKeyList(owner, file.bytes));
  } else {
    return Failure(EFI_INVALID_PARAMETER);
  }
  return AppendOrCreate(u"KEK", EFI_GLOBAL_VARIABLE, list.View());
}

Result<> KeyEnrollment::AddToDatabase(const char16_t* name, const KeyFile& file,
                                      const EFI_GUID& owner) {
  TRY(SetCustomMode(1));
  if (file.name.size() <= 4) return Failure(EFI_INVALID_PARAMETER);
  if (secure_boot::HasCertificateSuffix(file.name)) {
    const Buffer list = TRY(secure_boot::SingleEntryList(EFI_CERT_X509_GUID, owner, file.bytes));
    return AppendOrCreate(name, EFI_IMAGE_SECURITY_DATABASE_GUID, list.View());
  }
  if (!secure_boot::IsAuthentication2File(file.bytes)) return EnrollImage(name, file, owner);
  if (WideView(name) == u"dbt") return Failure(EFI_UNSUPPORTED);
  // Written as it is: it carries its own header, and the service checks its signature.
  const bool exists = TRY(variables_.Exists(name, EFI_IMAGE_SECURITY_DATABASE_GUID));
  return variables_.Write(name, EFI_IMAGE_SECURITY_DATABASE_GUID,
                          exists ? kKeyAppendAttributes : kKeyAttributes, file.bytes);
}

Result<> KeyEnrollment::EnrollImage(const char16_t* name, const KeyFile& file,
                                    const EFI_GUID& owner) {
  if (WideView(name) == u"dbt") return Failure(EFI_UNSUPPORTED);
  uint8_t digest[32];
  TRY(EnrolmentImageDigest(digester_, file.bytes, digest));
  const Buffer list = TRY(secure_boot::SingleEntryList(EFI_CERT_SHA256_GUID, owner, digest));
  return AppendOrCreate(name, EFI_IMAGE_SECURITY_DATABASE_GUID, list.View());
}

Result<bool> KeyEnrollment::CertificateInDbx(ByteView certificate) {
  const Buffer dbx = TRY(Database(u"dbx", EFI_IMAGE_SECURITY_DATABASE_GUID, nullptr));
  const auto lists = TRY(ReadSignatureListViews(dbx.View()));
  for (const SignatureListView& list : lists) {
    if (list.header.SignatureType != EFI_CERT_X509_GUID ||
        list.header.SignatureSize != certificate.size() + sizeof(EFI_GUID)) {
      continue;
    }
    for (size_t entry = 0; entry < list.EntryCount(); ++entry) {
      if (std::ranges::equal(list.Entry(entry).subspan(sizeof(EFI_GUID)), certificate)) {
        return true;
      }
    }
  }
  for (const SignatureListView& list : lists) {
    DbxFormat format;
    if (list.header.SignatureType == EFI_CERT_X509_SHA256_GUID) {
      format = DbxFormat::kSha256;
    } else if (list.header.SignatureType == EFI_CERT_X509_SHA384_GUID) {
      format = DbxFormat::kSha384;
    } else if (list.header.SignatureType == EFI_CERT_X509_SHA512_GUID) {
      format = DbxFormat::kSha512;
    } else {
      continue;
    }
    uint8_t digest[nv::kLargestDigestSize];
    const auto size = CertificateDigest(digester_, certificate, format, digest);
    if (!size) return false;  // what cannot be hashed is no duplicate of a digest
    if (list.header.SignatureSize < sizeof(EFI_GUID) + *size) continue;
    for (size_t entry = 0; entry < list.EntryCount(); ++entry) {
      if (std::ranges::equal(list.Entry(entry).subspan(sizeof(EFI_GUID), *size),
                             ByteView(digest, *size))) {
        return true;
      }
    }
  }
  return false;
}

Result<> KeyEnrollment::EnrollDbxDigest(const KeyFile& file, const EFI_GUID& owner,
                                        DbxFormat format, const EFI_TIME* revoked) {
  TRY(SetCustomMode(1));
  if (!secure_boot::HasCertificateSuffix(file.name)) return Failure(EFI_INVALID_PARAMETER);
  uint8_t digest[nv::kLargestDigestSize];
  const size_t size = TRY(CertificateDigest(digester_, file.bytes, format, digest));
  uint8_t entry[sizeof(EFI_GUID) + nv::kLargestDigestSize + kRevocationTimeSize] = {};
  std::memcpy(entry, &owner, sizeof(owner));
  std::memcpy(entry + sizeof(EFI_GUID), digest, size);
  if (revoked != nullptr) {
    EFI_TIME time = {};
    time.Year = revoked->Year;
    time.Month = revoked->Month;
    time.Day = revoked->Day;
    time.Hour = revoked->Hour;
    time.Minute = revoked->Minute;
    time.Second = revoked->Second;
    std::memcpy(entry + sizeof(EFI_GUID) + size, &time, sizeof(time));
  }
  const Buffer dbx = TRY(Database(u"dbx", EFI_IMAGE_SECURITY_DATABASE_GUID, nullptr));
  const Buffer updated = TRY(
      secure_boot::WithEntryOfType(dbx.View(), DigestListType(format),
                                   ByteView(entry, sizeof(EFI_GUID) + size + kRevocationTimeSize)));
  return WriteKeys(u"dbx", EFI_IMAGE_SECURITY_DATABASE_GUID, kKeyAttributes, updated.View());
}

Result<> KeyEnrollment::DeleteEntry(const char16_t* name, const EFI_GUID& guid, size_t index) {
  TRY(SetCustomMode(1));
  UINT32 attributes = 0;
  const Buffer database = TRY(variables_.Read(name, guid, &attributes));
  const auto updated = TRY(secure_boot::WithoutEntry(database.View(), index));
  if (!updated) return {};
  if (attributes & kTimeBasedAttribute) return WriteKeys(name, guid, attributes, updated->View());
  return variables_.Write(name, guid, attributes, updated->View());
}

Result<> KeyEnrollment::DeleteListData(const char16_t* name, const EFI_GUID& guid,
                                       secure_boot::ListDeletion kind, size_t list,
                                       std::span<const bool> checked) {
  UINT32 attributes = 0;
  const Buffer database = TRY(variables_.Read(name, guid, &attributes));
  TRY(SetCustomMode(1));
  const Buffer updated = TRY(secure_boot::WithoutListData(database.View(), kind, list, checked));
  if (attributes & kTimeBasedAttribute) return WriteKeys(name, guid, attributes, updated.View());
  return variables_.Write(name, guid, attributes, updated.View());
}

}  // namespace key_enroll
