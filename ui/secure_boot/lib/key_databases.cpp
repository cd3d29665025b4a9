/*
 * Builds new database contents and key lists as freshly allocated buffers and leaves the input
 * bytes untouched. The editing functions parse the database into list views, copy unaffected lists
 * byte for byte and rewrite the size in the header of the one list that changes. Because those
 * views point into the database, offsets can be worked out from their addresses. The remaining
 * functions recognise key files and turn them into the lists or byte ranges an entry needs.
 */
#include "ui/secure_boot/lib/key_databases.h"

#include <algorithm>

#include "base/print/format.h"

namespace secure_boot {
namespace {

constexpr UINT16 kWinCertRevision = 0x0200;
// In EFI_VARIABLE_AUTHENTICATION_2: its time stamp, then the certificate.
constexpr size_t kCertificateTypeAt =
    sizeof(EFI_TIME) + offsetof(WIN_CERTIFICATE_UEFI_GUID, Hdr.wCertificateType);
constexpr size_t kCertificateGuidAt =
    sizeof(EFI_TIME) + offsetof(WIN_CERTIFICATE_UEFI_GUID, CertType);
// EFI_TIME takes 16 bytes; the certificate type lies 6 bytes into the certificate and its GUID 8,
// hence 22 and 24.
static_assert(kCertificateTypeAt == 22 && kCertificateGuidAt == 24);

constexpr size_t kRsaModulusSize = 256;
constexpr size_t kRsaModulusAt = 24;
// Every key size in this range gives 256 when divided by eight in whole numbers, the number of
// modulus bytes copied.
constexpr UINT32 kRsaSmallestKeyBits = 2048;
constexpr UINT32 kRsaLargestKeyBits = 2055;

constexpr uint8_t kDerSequence = 0x30;

static_assert(sizeof(EFI_TIME) + sizeof(WIN_CERTIFICATE_UEFI_GUID) == kTimeBasedHeaderSize);

Result<> Append(ByteWriter& writer, ByteView bytes) { return writer.Write(bytes); }

// The header is taken by value, so the list it came from keeps its old size.
EFI_SIGNATURE_LIST WithSize(EFI_SIGNATURE_LIST header, size_t size) {
  header.SignatureListSize = static_cast<UINT32>(size);
  return header;
}

// A DER element: where its content starts and how long the whole element is.
struct DerElement {
  size_t content_at;
  size_t size;
};

// Offsets count from the start of `bytes`. For 30 82 01 0A the content starts at 4 and the whole
// element is 4 + 266 = 270 bytes.
Result<DerElement> ReadDerElement(ByteView bytes, uint8_t tag) {
  ByteReader reader(bytes, EFI_UNSUPPORTED);
  if (TRY(reader.Read<uint8_t>()) != tag) return Failure(EFI_UNSUPPORTED);
  const uint8_t first = TRY(reader.Read<uint8_t>());
  size_t length = first;
  if (first & 0x80) {
    const size_t count = first & 0x7F;
    if (count == 0 || count > 4) return Failure(EFI_UNSUPPORTED);
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | TRY(reader.Read<uint8_t>());
  }
  // Callers cut subspans from these offsets without checking again, so a length past the end has
  // to be refused here.
  if (length > reader.Remaining()) return Failure(EFI_UNSUPPORTED);
  return DerElement{reader.Offset(), reader.Offset() + length};
}

}  // namespace

const KnownSignatureType* FindKnownType(const EFI_GUID& type) {
  for (const KnownSignatureType& known : kKnownSignatureTypes) {
    if (known.guid == type) return &known;
  }
  return nullptr;
}

Result<Buffer> WithTimeBasedHeader(const EFI_TIME& now, ByteView payload) {
  // Only the date and the time to the second are copied. The nanosecond, time zone, daylight and
  // padding fields stay zero, as UEFI demands of an authenticated variable's time stamp.
  EFI_TIME stamp = {};
  stamp.Year = now.Year;
  stamp.Month = now.Month;
  stamp.Day = now.Day;
  stamp.Hour = now.Hour;
  stamp.Minute = now.Minute;
  stamp.Second = now.Second;
  const WIN_CERTIFICATE_UEFI_GUID certificate = {
      {sizeof(WIN_CERTIFICATE_UEFI_GUID), kWinCertRevision, WIN_CERT_TYPE_EFI_GUID},
      EFI_CERT_TYPE_PKCS7_GUID};
  Buffer out = TRY(Buffer::Allocate(kTimeBasedHeaderSize + payload.size()));
  ByteWriter writer(out.MutableView());
  TRY(writer.Write(stamp));
  TRY(writer.Write(certificate));
  TRY(Append(writer, payload));
  return out;
}

Result<Buffer> SingleEntryList(const EFI_GUID& type, const EFI_GUID& owner, ByteView data) {
  // The sum is made in 64 bits so that it can be compared with the 32-bit size field before
  // narrowing. A SHA-256 digest gives 28 + 16 + 32 = 76 bytes, with a signature size of 48.
  const uint64_t size = uint64_t{sizeof(EFI_SIGNATURE_LIST)} + sizeof(EFI_GUID) + data.size();
  if (size > UINT32_MAX) return Failure(EFI_OUT_OF_RESOURCES);
  const EFI_SIGNATURE_LIST header = {type, static_cast<UINT32>(size), 0,
                                     static_cast<UINT32>(sizeof(EFI_GUID) + data.size())};
  Buffer out = TRY(Buffer::Allocate(static_cast<size_t>(size)));
  ByteWriter writer(out.MutableView());
  TRY(writer.Write(header));
  TRY(writer.Write(owner));
  TRY(Append(writer, data));
  return out;
}

Result<Buffer> RsaKeyList(const EFI_GUID& owner, ByteView key_file) {
  // This check covers every read below: the modulus ends at 24 + 256 = 280.
  if (key_file.size() < kRsaKeyFileSize) return Failure(EFI_UNSUPPORTED);
  const auto bits = LoadFrom<UINT32>(key_file, 0);
  if (bits < kRsaSmallestKeyBits || bits > kRsaLargestKeyBits) return Failure(EFI_UNSUPPORTED);
  uint8_t modulus[kRsaModulusSize];
  const ByteView stored = key_file.subspan(kRsaModulusAt, kRsaModulusSize);
  std::reverse_copy(stored.begin(), stored.end(), modulus);
  return SingleEntryList(EFI_CERT_RSA2048_GUID, owner, ByteView(modulus));
}

bool IsAuthentication2File(ByteView file) {
  // The length must be tested first, since both loads read at fixed offsets inside the header.
  if (file.size() < kTimeBasedHeaderSize) return false;
  return LoadFrom<UINT16>(file, kCertificateTypeAt) == WIN_CERT_TYPE_EFI_GUID &&
         LoadFrom<EFI_GUID>(file, kCertificateGuidAt) == EFI_CERT_TYPE_PKCS7_GUID;
}

bool HasSuffix(WideView name, WideView suffix) {
  return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

bool HasCertificateSuffix(WideView name) {
  return HasSuffix(name, u".cer") || HasSuffix(name, u".der") || HasSuffix(name, u".crt");
}

Result<ByteView> CertificateToBeSigned(ByteView certificate) {
  const DerElement outer = TRY(ReadDerElement(certificate, kDerSequence));
  const ByteView content = certificate.subspan(outer.content_at, outer.size - outer.content_at);
  // The inner element is measured against the outer one's content, so it cannot run into bytes
  // that follow the certificate. Its offsets are relative to `content`.
  const DerElement inner = TRY(ReadDerElement(content, kDerSequence));
  return content.first(inner.size);
}

Result<Buffer> WithEntryOfType(ByteView database, const EFI_GUID& type, ByteView entry) {
  const auto lists = TRY(ReadSignatureListViews(database));
  const SignatureListView* target = nullptr;
  for (const SignatureListView& list : lists) {
    // All entries of a list share one size, so an entry of another length cannot join it.
    // Certificates of different lengths therefore end up in separate lists.
    if (list.header.SignatureType == type && list.header.SignatureSize == entry.size()) {
      target = &list;
      break;
    }
  }
  if (target == nullptr) {
    // The entry must begin with its owner GUID, which is split off here because SingleEntryList
    // takes owner and data apart.
    const auto list =
        TRY(SingleEntryList(type, LoadFrom<EFI_GUID>(entry, 0), entry.subspan(sizeof(EFI_GUID))));
    Buffer out = TRY(Buffer::Allocate(database.size() + list.size()));
    ByteWriter writer(out.MutableView());
    TRY(Append(writer, database));
    TRY(Append(writer, list.View()));
    return out;
  }
  if (uint64_t{target->header.SignatureListSize} + entry.size() > UINT32_MAX) {
    return Failure(EFI_OUT_OF_RESOURCES);
  }
  Buffer out = TRY(Buffer::Allocate(database.size() + entry.size()));
  ByteWriter writer(out.MutableView());
  const size_t list_at = static_cast<size_t>(target->whole.data() - database.data());
  const size_t list_end = list_at + target->whole.size();
  TRY(Append(writer, database.first(list_at)));
  // The grown list is written in place: new header, old signature header and entries, the new
  // entry, then the lists that followed. A SHA-256 list with one entry goes from 76 to 124 bytes.
  TRY(writer.Write(WithSize(target->header, target->whole.size() + entry.size())));
  TRY(Append(writer, target->whole.subspan(sizeof(EFI_SIGNATURE_LIST))));
  TRY(Append(writer, entry));
  TRY(Append(writer, database.subspan(list_end)));
  return out;
}

Result<std::optional<Buffer>> WithoutEntry(ByteView database, size_t index) {
  const auto lists = TRY(ReadSignatureListViews(database));
  Buffer out = TRY(Buffer::Allocate(database.size()));
  ByteWriter writer(out.MutableView());
  size_t counted = 0;
  bool found = false;
  for (const SignatureListView& list : lists) {
    const size_t count = list.EntryCount();
    // `counted` is the index of this list's first entry, with unknown types copied but not
    // counted. For a known list of two, an unknown one and a known list of three, index 3 finds
    // `counted` at 2 and so means the last list's second entry.
    if (found || FindKnownType(list.header.SignatureType) == nullptr || index >= counted + count) {
      if (FindKnownType(list.header.SignatureType) != nullptr) counted += count;
      TRY(Append(writer, list.whole));
      continue;
    }
    found = true;
    if (count == 1) continue;  // the list goes with its last entry
    // `head` spans the list header and any signature header; the latter is copied unchanged after
    // the resized list header.
    const size_t head = list.whole.size() - list.entries.size();
    TRY(writer.Write(WithSize(list.header, list.whole.size() - list.header.SignatureSize)));
    TRY(Append(writer,
               list.whole.subspan(sizeof(EFI_SIGNATURE_LIST), head - sizeof(EFI_SIGNATURE_LIST))));
    for (size_t entry = 0; entry < count; ++entry) {
      if (counted + entry != index) TRY(Append(writer, list.Entry(entry)));
    }
  }
  // An empty optional means no such entry, whereas an empty buffer inside the optional means the
  // last entry of the database was removed.
  if (!found) return std::optional<Buffer>();
  // `out` was sized for the whole old database, so only the part written is returned.
  Buffer result = TRY(Buffer::CopyOf(writer.Written()));
  return std::optional<Buffer>(std::move(result));
}

Result<Buffer> WithoutListData(ByteView database, ListDeletion kind, size_t list,
                               std::span<const bool> checked) {
  // Deleting everything needs no parsing, so it works even when the contents cannot be read as
  // lists.
  if (kind == ListDeletion::kAllLists) return Buffer{};
  const auto lists = TRY(ReadSignatureListViews(database));
  Buffer out = TRY(Buffer::Allocate(database.size()));
  ByteWriter writer(out.MutableView());
  for (size_t at = 0; at < lists.size(); ++at) {
    const SignatureListView& view = lists[at];
    if (at != list) {
      TRY(Append(writer, view.whole));
      continue;
    }
    if (kind == ListDeletion::kAllDataOfList) continue;
    const size_t count = view.EntryCount();
    // The survivors are counted before anything is written, because the header with the new size
    // precedes them. Two kept entries of 48 bytes behind a bare 28-byte header make 124. An entry
    // without a flag in `checked` is kept, and the copying loop below must apply the same test.
    size_t kept = 0;
    for (size_t entry = 0; entry < count; ++entry) {
      if (entry >= checked.size() || !checked[entry]) ++kept;
    }
    if (kept == 0) continue;
    const size_t head = view.whole.size() - view.entries.size();
    TRY(writer.Write(WithSize(view.header, head + kept * view.header.SignatureSize)));
    TRY(Append(writer,
               view.whole.subspan(sizeof(EFI_SIGNATURE_LIST), head - sizeof(EFI_SIGNATURE_LIST))));
    for (size_t entry = 0; entry < count; ++entry) {
      if (entry >= checked.size() || !checked[entry]) TRY(Append(writer, view.Entry(entry)));
    }
  }
  return Buffer::CopyOf(writer.Written());
}

void FormatOwnerGuid(const EFI_GUID& guid, CHAR16 (&text)[37]) {
  FormatWide(text, sizeof(text), u"%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", guid.Data1,
             guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
             guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  // The print engine writes hexadecimal digits in upper case.
  for (CHAR16& unit : text) {
    if (unit >= u'A' && unit <= u'F') unit = static_cast<CHAR16>(unit - u'A' + u'a');
  }
}

}  // namespace secure_boot
