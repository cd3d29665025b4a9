// The key databases as the enrolment form changes them: the seven kinds of signature list it
// knows, the key files it takes (DER certificates, RSA public keys, authenticated-variable
// files), the unsigned time-based header in front of every write, and the whole new contents of a
// database after an entry is added or deleted. Free of firmware services: the form reads and
// writes the variables, these functions only work on their bytes.
#pragma once

#include <optional>
#include <span>

#include "base/buffer.h"
#include "base/vector.h"
#include "base/wide_string.h"
#include "uefi/system_table.h"
#include "ui/secure_boot/lib/signature_lists.h"

namespace secure_boot {

// {3C5766E8-269C-4E34-AA14-ED776E85B3B6}
inline constexpr EFI_GUID EFI_CERT_RSA2048_GUID = {
    0x3C5766E8, 0x269C, 0x4E34, {0xAA, 0x14, 0xED, 0x77, 0x6E, 0x85, 0xB3, 0xB6}};
// {826CA512-CF10-4AC9-B187-BE01496631BD}
inline constexpr EFI_GUID EFI_CERT_SHA1_GUID = {
    0x826CA512, 0xCF10, 0x4AC9, {0xB1, 0x87, 0xBE, 0x01, 0x49, 0x66, 0x31, 0xBD}};
// {7076876E-80C2-4EE6-AAD2-28B349A6865B}
inline constexpr EFI_GUID EFI_CERT_X509_SHA384_GUID = {
    0x7076876E, 0x80C2, 0x4EE6, {0xAA, 0xD2, 0x28, 0xB3, 0x49, 0xA6, 0x86, 0x5B}};
// {446DBF63-2502-4CDA-BCFA-2465D2B0FE9D}
inline constexpr EFI_GUID EFI_CERT_X509_SHA512_GUID = {
    0x446DBF63, 0x2502, 0x4CDA, {0xBC, 0xFA, 0x24, 0x65, 0xD2, 0xB0, 0xFE, 0x9D}};
// {4AAFD29D-68DF-49EE-8AA9-347D375665A7}
inline constexpr EFI_GUID EFI_CERT_TYPE_PKCS7_GUID = {
    0x4AAFD29D, 0x68DF, 0x49EE, {0x8A, 0xA9, 0x34, 0x7D, 0x37, 0x56, 0x65, 0xA7}};
// {A7717414-C616-4977-9420-844712A735BF}
inline constexpr EFI_GUID EFI_CERT_TYPE_RSA2048_SHA256_GUID = {
    0xA7717414, 0xC616, 0x4977, {0x94, 0x20, 0x84, 0x47, 0x12, 0xA7, 0x35, 0xBF}};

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

// One list of a database: its header and its entries, each an owner GUID and the data.
struct SignatureListView {
  SignatureListHeader header;
  ByteView whole;    // header and entries
  ByteView entries;  // SignatureSize bytes each
  size_t EntryCount() const { return entries.size() / header.SignatureSize; }
  ByteView Entry(size_t index) const {
    return entries.subspan(index * header.SignatureSize, header.SignatureSize);
  }
};

// The lists of a database in storage order; EFI_VOLUME_CORRUPTED as ReadSignatureLists.
Result<Vector<SignatureListView>> ReadSignatureListViews(ByteView database);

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
