// The key databases as the enrolment form changes them: the seven kinds of signature list it
// knows, the key files it takes (DER certificates, RSA public keys, authenticated-variable
// files), the unsigned time-based header in front of every write, and the whole new contents of a
// database after an entry is added or deleted. Free of firmware services: the form reads and
// writes the variables, these functions only work on their bytes.
#pragma once

#include <optional>
#include <span>

#include "base/buffer.h"
#include "base/formats/signature_lists.h"
#include "base/vector.h"
#include "base/wide_string.h"
#include "uefi/system_table.h"

namespace secure_boot {

// A kind of list the form shows and deletes from.
struct KnownSignatureType {
  const EFI_GUID& guid;
  const char16_t* help;       // on the delete pages
  const char16_t* list_name;  // on the list page and in the data help
  size_t shown_size;          // data bytes shown; 0: all but the owner
  bool certificate;           // the data is a certificate or key, shown by its subject
  bool revocation_time;       // a digest followed by the time of revocation
};

inline constexpr KnownSignatureType kKnownSignatureTypes[] = {
    {EFI_CERT_RSA2048_GUID, u"RSA2048_SHA256_GUID", u"RSA2048_SHA256", 0, true, false},
    {EFI_CERT_X509_GUID, u"PKCS7_GUID", u"X509", 0, true, false},
    {EFI_CERT_SHA1_GUID, u"SHA1_GUID", u"SHA1", 20, false, false},
    {EFI_CERT_SHA256_GUID, u"SHA256_GUID", u"SHA256", 32, false, false},
    {EFI_CERT_X509_SHA256_GUID, u"X509_SHA256_GUID", u"X509_SHA256", 32, false, true},
    {EFI_CERT_X509_SHA384_GUID, u"X509_SHA384_GUID", u"X509_SHA384", 48, false, true},
    {EFI_CERT_X509_SHA512_GUID, u"X509_SHA512_GUID", u"X509_SHA512", 64, false, true},
};

// Null for a list of any other type.
const KnownSignatureType* FindKnownType(const EFI_GUID& type);

// The EFI_VARIABLE_AUTHENTICATION_2 that carries no signature, with `now` as its time stamp,
// and the payload after it. The variable service takes such a write in custom mode only.
inline constexpr size_t kTimeBasedHeaderSize = 40;
Result<Buffer> WithTimeBasedHeader(const EFI_TIME& now, ByteView payload);

// A list of one entry.
Result<Buffer> SingleEntryList(const EFI_GUID& type, const EFI_GUID& owner, ByteView data);

// An RSA public key file: the key's size in bits at offset 0 (2048 to 2055), its 2048-bit
// modulus least significant byte first at offset 24. The list holds the modulus most significant
// byte first. EFI_UNSUPPORTED for another size or a file too short to hold the key.
inline constexpr size_t kRsaKeyFileSize = 280;
Result<Buffer> RsaKeyList(const EFI_GUID& owner, ByteView key_file);

// A file that starts with its own EFI_VARIABLE_AUTHENTICATION_2: certificate type
// WIN_CERT_TYPE_EFI_GUID at offset 22 and the PKCS#7 certificate type at 24. A file shorter than
// that header is none.
bool IsAuthentication2File(ByteView file);

// The suffixes of the key files, compared exactly as typed.
bool HasCertificateSuffix(WideView name);
bool HasSuffix(WideView name, WideView suffix);

// The to-be-signed part of a DER X.509 certificate, its tag and length included. EFI_UNSUPPORTED
// when the certificate or its first element is no SEQUENCE or reaches past the bytes.
Result<ByteView> CertificateToBeSigned(ByteView certificate);

// The database with `entry` (owner, data) added to its first list of `type` whose entries have
// that size, or in a list of its own at the end when there is none.
Result<Buffer> WithEntryOfType(ByteView database, const EFI_GUID& type, ByteView entry);

// The database without entry `index`, counted over the lists of known types in storage order; a
// list left empty goes too. Nothing when there is no such entry.
Result<std::optional<Buffer>> WithoutEntry(ByteView database, size_t index);

enum class ListDeletion { kAllLists, kAllDataOfList, kCheckedData };
// The database after a deletion from list `list` (counting every list); `checked` has one flag
// per entry of that list for kCheckedData. A list whose every entry is checked goes whole.
Result<Buffer> WithoutListData(ByteView database, ListDeletion kind, size_t list,
                               std::span<const bool> checked);

// An owner GUID as the form shows it, in lower case: 36 characters and a terminator.
void FormatOwnerGuid(const EFI_GUID& guid, CHAR16 (&text)[37]);

}  // namespace secure_boot
