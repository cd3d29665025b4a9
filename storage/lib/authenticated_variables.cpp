// The authenticated write path, the secure-boot modes and the certificate database.
#include "storage/lib/authenticated_variables.h"

#include <algorithm>

#include "base/formats/signature_lists.h"
#include "storage/lib/guids.h"
#include "storage/lib/variable_attributes.h"

namespace nv {
namespace {

constexpr size_t kCertDbWorkSize = 0x83B4;
constexpr size_t kSignatureOwnerSize = sizeof(EFI_GUID);
// WIN_CERTIFICATE_UEFI_GUID's header in front of the signature: dwLength counts it too.
constexpr size_t kCertificateHeader = sizeof(WIN_CERTIFICATE_UEFI_GUID);
// The DER value of the SHA-256 object identifier 2.16.840.1.101.3.4.2.1.
constexpr uint8_t kSha256Oid[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
constexpr size_t kDigestOidOffset = 13;
constexpr size_t kMinSignedDataForOid = 22;
constexpr uint8_t kLongFormLength = 0x82;

constexpr UINT32 kAnySignatureSize = 0;
struct SignatureType {
  const EFI_GUID* type;
  UINT32 data_size;  // without the owner GUID
};
constexpr SignatureType kSignatureTypes[] = {
    {&EFI_CERT_SHA256_GUID, 32},          {&EFI_CERT_RSA2048_GUID, 256},
    {&EFI_CERT_RSA2048_SHA256_GUID, 256}, {&EFI_CERT_SHA1_GUID, 20},
    {&EFI_CERT_RSA2048_SHA1_GUID, 256},   {&EFI_CERT_X509_GUID, kAnySignatureSize},
    {&EFI_CERT_SHA224_GUID, 28},          {&EFI_CERT_SHA384_GUID, 48},
    {&EFI_CERT_SHA512_GUID, 64},          {&EFI_CERT_X509_SHA256_GUID, 48},
    {&EFI_CERT_X509_SHA384_GUID, 64},     {&EFI_CERT_X509_SHA512_GUID, 80},
};

NameBytes TextName(const char16_t* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return NameBytes(reinterpret_cast<const uint8_t*>(text), (length + 1) * sizeof(CHAR16));
}

bool NameIs(NameBytes name, const char16_t* text) {
  const NameBytes wanted = TextName(text);
  return name.size() == wanted.size() && std::memcmp(name.data(), wanted.data(), name.size()) == 0;
}

bool IsKeyVariable(NameBytes name, const EFI_GUID& guid) {
  return guid == EFI_GLOBAL_VARIABLE && (NameIs(name, u"PK") || NameIs(name, u"KEK"));
}

bool IsDatabase(NameBytes name, const EFI_GUID& guid) {
  return guid == EFI_IMAGE_SECURITY_DATABASE_GUID &&
         (NameIs(name, u"db") || NameIs(name, u"dbx") || NameIs(name, u"dbt"));
}

// Visits the lists in order for as long as `visit` asks for more: false when it stopped, or at
// the first list whose sizes do not hold together.
template <typename Visit>
bool ForEachList(ByteView lists, Visit visit) {
  SignatureListReader reader(lists);
  while (!reader.AtEnd()) {
    const auto list = reader.Next();
    if (!list || !visit(*list)) return false;
  }
  return true;
}

// The data of the first list's first signature, when that list is sound.
std::optional<ByteView> FirstCertificate(ByteView lists) {
  SignatureListReader reader(lists);
  if (reader.AtEnd()) return std::nullopt;
  const auto first = reader.Next();
  if (!first || first->EntryCount() == 0) return std::nullopt;
  return first->Data(0);
}

// Whether `lists` hold `signature` (owner and data) in a list of its type and size.
bool Holds(ByteView lists, const EFI_SIGNATURE_LIST& header, ByteView signature) {
  bool held = false;
  ForEachList(lists, [&](const SignatureListView& list) {
    if (list.header.SignatureType != header.SignatureType ||
        list.header.SignatureSize != header.SignatureSize) {
      return true;
    }
    for (size_t index = 0; index < list.EntryCount() && !held; ++index) {
      held = std::ranges::equal(list.Entry(index), signature);
    }
    return !held;
  });
  return held;
}

// The certificate database: its whole size, then one entry a private time-based variable, each
// a header, the variable's name without its terminator, and the digest of the key that created it.
struct [[gnu::packed]] CertDbEntryHeader {
  EFI_GUID VendorGuid;
  UINT32 EntrySize;  // header included
  UINT32 NameChars;
  UINT32 DataSize;
};
static_assert(sizeof(CertDbEntryHeader) == 28);

struct CertDbEntry {
  EFI_GUID guid;
  ByteView name;  // without the terminator
  ByteView data;
  size_t at;  // of the header, in the database
  size_t size;
};

// Reads the entries in order; nothing at all unless the leading size is the database's own.
class CertDbReader {
 public:
  explicit CertDbReader(ByteView db) : db_(db) {
    if (db.size() < sizeof(UINT32) || LoadFrom<UINT32>(db) != db.size()) at_ = db.size();
  }

  // The next entry, or nothing at the end and at an entry whose sizes do not hold together.
  std::optional<CertDbEntry> Next() {
    if (db_.size() - at_ < sizeof(CertDbEntryHeader)) return std::nullopt;
    const auto header = LoadFrom<CertDbEntryHeader>(db_, at_);
    const uint64_t name_size = uint64_t{header.NameChars} * sizeof(CHAR16);
    if (header.EntrySize > db_.size() - at_ ||
        sizeof(CertDbEntryHeader) + name_size + header.DataSize != header.EntrySize) {
      return std::nullopt;
    }
    const ByteView entry = db_.subspan(at_, header.EntrySize);
    const CertDbEntry read = {
        header.VendorGuid, entry.subspan(sizeof(CertDbEntryHeader), name_size),
        entry.subspan(sizeof(CertDbEntryHeader) + name_size), at_, header.EntrySize};
    at_ += header.EntrySize;
    return read;
  }

 private:
  ByteView db_;
  size_t at_ = sizeof(UINT32);
};

// The entry of the variable `name` (terminator included) of `guid`.
std::optional<CertDbEntry> FindCertDbEntry(ByteView db, NameBytes name, const EFI_GUID& guid) {
  const NameBytes bare = name.first(name.size() - sizeof(CHAR16));
  CertDbReader reader(db);
  for (auto entry = reader.Next(); entry; entry = reader.Next()) {
    if (entry->guid == guid && std::ranges::equal(entry->name, bare)) return entry;
  }
  return std::nullopt;
}

bool TimeStampIsPlain(const EFI_TIME& time) {
  return time.Pad1 == 0 && time.Nanosecond == 0 && time.TimeZone == 0 && time.Daylight == 0 &&
         time.Pad2 == 0;
}

}  // namespace

Result<Owned<AuthenticatedVariables>> AuthenticatedVariables::Create(VariableStore& store,
                                                                     VariableChecks& checks,
                                                                     SignatureVerifier& verifier) {
  auto layer = TRY(Owned<AuthenticatedVariables>::Make(store, checks, verifier));
  layer->work_ = TRY(Buffer::Allocate(kMaxRecordSize));
  layer->certdb_ = TRY(Buffer::Allocate(kCertDbWorkSize));
  return layer;
}

Result<> AuthenticatedVariables::Write(const char16_t* name, const EFI_GUID& guid,
                                       UINT32 attributes, ByteView data) {
  RecordUpdate update;
  update.name = TextName(name);
  update.guid = guid;
  update.data = data;
  update.attributes = attributes;
  auto found = store_.Find(update.name, guid, true);
  return store_.UpdateRecord(update, found ? std::optional<Found>(*found) : std::nullopt);
}

bool AuthenticatedVariables::CustomModeOn() const {
  if (custom_mode_closed_) return false;
  auto found = store_.Find(TextName(u"CustomMode"), kCustomModeGuid, true);
  return found && found->record.data_size >= 1 && store_.DataOf(*found)[0] == 1;
}

Result<> AuthenticatedVariables::CloseCustomMode() {
  if (custom_mode_closed_) return {};
  const bool on = CustomModeOn();
  custom_mode_closed_ = true;
  const UINT8 standard_mode = 0;
  if (on) TRY(Write(u"CustomMode", kCustomModeGuid, kNv | kBs, ByteView(&standard_mode, 1)));
  return {};
}

Result<> AuthenticatedVariables::Init() {
  const bool has_pk = store_.Find(TextName(u"PK"), EFI_GLOBAL_VARIABLE, true).has_value();
  mode_ = has_pk ? PlatformMode::kUser : PlatformMode::kSetup;
  const UINT8 setup_mode = static_cast<UINT8>(mode_);
  TRY(Write(u"SetupMode", EFI_GLOBAL_VARIABLE, kBs | kRt, ByteView(&setup_mode, 1)));
  const EFI_GUID supported[] = {EFI_CERT_SHA1_GUID, EFI_CERT_SHA256_GUID, EFI_CERT_RSA2048_GUID,
                                EFI_CERT_X509_GUID};
  TRY(Write(u"SignatureSupport", EFI_GLOBAL_VARIABLE, kBs | kRt,
            ByteView(reinterpret_cast<const uint8_t*>(supported), sizeof(supported))));

  UINT8 secure_boot_enable = 0;
  auto enable = store_.Find(TextName(u"SecureBootEnable"), kSecureBootEnableGuid, true);
  if (mode_ == PlatformMode::kUser) {
    if (enable && enable->record.data_size >= 1) {
      secure_boot_enable = store_.DataOf(*enable)[0];
    } else if (!enable) {
      secure_boot_enable = 1;
      TRY(Write(u"SecureBootEnable", kSecureBootEnableGuid, kNv | kBs,
                ByteView(&secure_boot_enable, 1)));
    }
  }
  const UINT8 secure_boot = secure_boot_enable == 1 && mode_ == PlatformMode::kUser ? 1 : 0;
  TRY(Write(u"SecureBoot", EFI_GLOBAL_VARIABLE, kBs | kRt, ByteView(&secure_boot, 1)));
  const UINT8 standard_mode = 0;
  TRY(Write(u"CustomMode", kCustomModeGuid, kNv | kBs, ByteView(&standard_mode, 1)));

  const UINT32 empty_db = sizeof(UINT32);
  if (!store_.Find(TextName(u"certdb"), kCertDbGuid, true)) {
    TRY(Write(u"certdb", kCertDbGuid, kNv | kBs | kRt | kAt, BytesOf(empty_db)));
  } else {
    TRY(CleanCertDb());
  }
  TRY(Write(u"certdbv", kCertDbGuid, kBs | kRt | kAt, BytesOf(empty_db)));

  auto vendor_keys = store_.Find(TextName(u"VendorKeysNv"), kVendorKeysNvGuid, true);
  if (vendor_keys && vendor_keys->record.data_size >= 1) {
    vendor_keys_ = store_.DataOf(*vendor_keys)[0];
  } else {
    vendor_keys_ = 1;
    TRY(Write(u"VendorKeysNv", kVendorKeysNvGuid, kNv | kBs | kAt, ByteView(&vendor_keys_, 1)));
  }
  TRY(Write(u"VendorKeys", EFI_GLOBAL_VARIABLE, kBs | kRt, ByteView(&vendor_keys_, 1)));

  struct Property {
    const char16_t* name;
    const EFI_GUID* guid;
    VarCheckProperty property;
  };
  const Property properties[] = {
      {u"SecureBootEnable", &kSecureBootEnableGuid, {1, 0, kNv | kBs, 1, 1}},
      {u"CustomMode", &kCustomModeGuid, {1, 0, kNv | kBs, 1, 1}},
      {u"certdb", &kCertDbGuid, {1, kVarCheckReadOnly, kNv | kBs | kRt | kAt, 4, kAnySize}},
      {u"certdbv", &kCertDbGuid, {1, kVarCheckReadOnly, kBs | kRt | kAt, 4, kAnySize}},
      {u"VendorKeysNv", &kVendorKeysNvGuid, {1, kVarCheckReadOnly, kNv | kBs | kAt, 1, 1}},
  };
  for (const Property& entry : properties) {
    TRY(checks_.PropertySet(TextName(entry.name), *entry.guid, entry.property));
  }
  return {};
}

Result<> AuthenticatedVariables::Dispatch(NameBytes name, const EFI_GUID& guid, ByteView data,
                                          UINT32 attributes) {
  if (custom_mode_closed_ && guid == kCustomModeGuid && NameIs(name, u"CustomMode")) {
    return Failure(EFI_WRITE_PROTECTED);
  }
  if (IsKeyVariable(name, guid) || IsDatabase(name, guid)) {
    if ((attributes & (kNv | kAt)) != (kNv | kAt)) return Failure(EFI_INVALID_PARAMETER);
    const bool is_platform_key = guid == EFI_GLOBAL_VARIABLE && NameIs(name, u"PK");
    auto written = PkGuardedWrite(name, guid, data, attributes, is_platform_key);
    if (written || !IsDatabase(name, guid)) return written;
    if (mode_ == PlatformMode::kSetup || CustomModeOn()) {
      const auto descriptor = LoadFrom<VariableAuthentication2>(data);
      const ByteView payload = data.subspan(kAuthInfoOffset + descriptor.Hdr.dwLength);
      if (!payload.empty()) TRY(CheckSignatureLists(name, guid, payload));
      TRY(WriteStamped(name, guid, payload, attributes, descriptor.TimeStamp));
      if (mode_ != PlatformMode::kSetup) TRY(MarkVendorKeysChanged());
      return {};
    }
    TRY(VerifyTimedWrite(name, guid, data, attributes, CheckKind::kKeyExchangeKey));
    return {};
  }

  auto found = store_.Find(name, guid, true);
  if (found && found->record.attributes == attributes &&
      (attributes & kAuthenticatedAttributes) != 0) {
    const bool count_based_delete =
        (attributes & kAw) && data.size() == kAuthenticatedWriteDataSize;
    const bool time_based_delete =
        (attributes & kAt) && data.size() >= sizeof(VariableAuthentication2) &&
        data.size() - kAuthInfoOffset == LoadFrom<UINT32>(data, kAuthInfoOffset);
    // An unsigned delete of a private time-based variable would let anyone recreate it under
    // another key; outside custom mode it must be signed like any other change.
    if (count_based_delete || (time_based_delete && CustomModeOn())) {
      RecordUpdate update;
      update.name = name;
      update.guid = guid;
      update.attributes = attributes;
      TRY(store_.UpdateRecord(update, *found));
      if (attributes & kAt) (void)CertDbRemove(name, guid, attributes);
      return {};
    }
  }
  if (attributes & kAw) return Failure(EFI_UNSUPPORTED);
  if (!(attributes & kAt)) {
    if (found && (found->record.attributes & kAuthenticatedAttributes) != 0) {
      return Failure(EFI_WRITE_PROTECTED);
    }
    RecordUpdate update;
    update.name = name;
    update.guid = guid;
    update.data = data;
    update.attributes = attributes;
    return store_.UpdateRecord(update, found ? std::optional<Found>(*found) : std::nullopt);
  }
  TRY(VerifyTimedWrite(name, guid, data, attributes, CheckKind::kPrivate));
  return {};
}

Result<> AuthenticatedVariables::PkGuardedWrite(NameBytes name, const EFI_GUID& guid, ByteView data,
                                                UINT32 attributes, bool is_platform_key) {
  const bool custom = CustomModeOn();
  const auto descriptor = LoadFrom<VariableAuthentication2>(data);
  const ByteView payload = data.subspan(kAuthInfoOffset + descriptor.Hdr.dwLength);
  bool deleted = payload.empty() && !(attributes & kAp);
  if (!custom && mode_ == PlatformMode::kUser) {
    deleted = TRY(VerifyTimedWrite(name, guid, data, attributes, CheckKind::kPlatformKey));
  } else if (!custom && is_platform_key) {
    deleted = TRY(VerifyTimedWrite(name, guid, data, attributes, CheckKind::kPayload));
  } else {
    if (!payload.empty()) TRY(CheckSignatureLists(name, guid, payload));
    TRY(WriteStamped(name, guid, payload, attributes, descriptor.TimeStamp));
    if (is_platform_key || mode_ != PlatformMode::kSetup) TRY(MarkVendorKeysChanged());
  }
  if (is_platform_key) {
    if (mode_ == PlatformMode::kSetup && !deleted) TRY(SetPlatformMode(PlatformMode::kUser));
    if (mode_ == PlatformMode::kUser && deleted) TRY(SetPlatformMode(PlatformMode::kSetup));
  }
  return {};
}

Result<bool> AuthenticatedVariables::VerifyTimedWrite(NameBytes name, const EFI_GUID& guid,
                                                      ByteView data, UINT32 attributes,
                                                      CheckKind kind) {
  auto found = store_.Find(name, guid, true);
  const auto descriptor = LoadFrom<VariableAuthentication2>(data);
  if (!TimeStampIsPlain(descriptor.TimeStamp)) return Failure(EFI_SECURITY_VIOLATION);
  if (found && !(attributes & kAp) &&
      NotLaterThan(descriptor.TimeStamp, found->record.time_stamp)) {
    return Failure(EFI_SECURITY_VIOLATION);
  }
  if (descriptor.Hdr.wCertificateType != WIN_CERT_TYPE_EFI_GUID ||
      descriptor.CertType != EFI_CERT_TYPE_PKCS7_GUID) {
    return Failure(EFI_SECURITY_VIOLATION);
  }
  const size_t signed_size = descriptor.Hdr.dwLength - kCertificateHeader;
  const ByteView signed_data = data.subspan(kAuthentication2CertDataOffset, signed_size);
  if ((attributes & kAt) && signed_data.size() >= kMinSignedDataForOid &&
      ((signed_data[1] & kLongFormLength) != kLongFormLength ||
       std::memcmp(signed_data.data() + kDigestOidOffset, kSha256Oid, sizeof(kSha256Oid)) != 0)) {
    return Failure(EFI_SECURITY_VIOLATION);
  }
  const ByteView payload = data.subspan(kAuthentication2CertDataOffset + signed_size);

  const size_t name_chars = name.size() - sizeof(CHAR16);
  const size_t digest_size =
      name_chars + sizeof(EFI_GUID) + sizeof(UINT32) + sizeof(EFI_TIME) + payload.size();
  if (digest_size > work_.size()) return Failure(EFI_OUT_OF_RESOURCES);
  ByteWriter input(work_.MutableView());
  (void)input.Write(name.first(name_chars));
  (void)input.Write(guid);
  (void)input.Write(attributes);
  (void)input.Write(descriptor.TimeStamp);
  (void)input.Write(payload);
  const ByteView content = input.Written();

  bool verified = false;
  switch (kind) {
    case CheckKind::kPlatformKey:
      verified = SignedByPlatformKey(signed_data, content);
      break;
    case CheckKind::kKeyExchangeKey:
      verified = SignedByKeyExchangeKey(signed_data, content);
      break;
    case CheckKind::kPayload:
      // The certificate is read only when it lies wholly inside the payload.
      if (auto certificate = FirstCertificate(payload)) {
        verified = verifier_.VerifySignedData(signed_data, *certificate, content);
      }
      break;
    case CheckKind::kPrivate:
      verified = SignedByCreator(name, guid, attributes, found.has_value(), signed_data,
                                 !payload.empty(), content);
      break;
  }
  if (!verified) return Failure(EFI_SECURITY_VIOLATION);
  if (!payload.empty()) TRY(CheckSignatureLists(name, guid, payload));
  TRY(WriteStamped(name, guid, payload, attributes, descriptor.TimeStamp));
  const bool deleted = found && !(attributes & kAp) && payload.empty();
  if (kind == CheckKind::kPrivate && deleted) (void)CertDbRemove(name, guid, attributes);
  return deleted;
}

bool AuthenticatedVariables::SignedByPlatformKey(ByteView signed_data, ByteView content) {
  auto signers = verifier_.GetSigners(signed_data);
  auto stored = store_.Find(TextName(u"PK"), EFI_GLOBAL_VARIABLE, true);
  if (!signers || !stored) return false;
  const auto certificate = FirstCertificate(store_.DataOf(*stored));
  return certificate && std::ranges::equal(*certificate, signers->top_level) &&
         verifier_.VerifySignedData(signed_data, *certificate, content);
}

bool AuthenticatedVariables::SignedByKeyExchangeKey(ByteView signed_data, ByteView content) {
  auto stored = store_.Find(TextName(u"KEK"), EFI_GLOBAL_VARIABLE, true);
  if (!stored) return false;
  bool verified = false;
  ForEachList(store_.DataOf(*stored), [&](const SignatureListView& list) {
    if (list.header.SignatureType != EFI_CERT_X509_GUID) return true;
    for (size_t index = 0; index < list.EntryCount() && !verified; ++index) {
      verified = verifier_.VerifySignedData(signed_data, list.Data(index), content);
    }
    return !verified;
  });
  return verified;
}

// A private variable is bound to the key that created it: its entry in the certificate database
// holds the SHA-256 digest of that key's chain, or the chain itself.
bool AuthenticatedVariables::SignedByCreator(NameBytes name, const EFI_GUID& guid,
                                             UINT32 attributes, bool exists, ByteView signed_data,
                                             bool has_payload, ByteView content) {
  auto signers = verifier_.GetSigners(signed_data);
  if (!signers) return false;
  uint8_t digest[kSha256Size];
  if (!verifier_.CertChainDigest(signers->signer, signers->top_level, digest)) return false;
  const char16_t* db_name = (attributes & kNv) != 0 ? u"certdb" : u"certdbv";
  std::optional<ByteView> entry;
  if (auto db = store_.Find(TextName(db_name), kCertDbGuid, true)) {
    if (auto stored = FindCertDbEntry(store_.DataOf(*db), name, guid)) entry = stored->data;
  }
  if (exists) {
    if (!entry) return false;
    const bool matches = entry->size() == kSha256Size
                             ? std::ranges::equal(*entry, digest)
                             : std::ranges::equal(*entry, signers->chain.View());
    return matches && verifier_.VerifySignedData(signed_data, signers->top_level, content);
  }
  if (!verifier_.VerifySignedData(signed_data, signers->top_level, content)) return false;
  return !has_payload || entry ||
         CertDbAppend(name, guid, attributes, ByteView(digest, kSha256Size)).has_value();
}

Result<> AuthenticatedVariables::CheckSignatureLists(NameBytes name, const EFI_GUID& guid,
                                                     ByteView lists) {
  if (!IsKeyVariable(name, guid) && !IsDatabase(name, guid)) return {};
  size_t signatures = 0;
  bool sound = true;
  const bool walked = ForEachList(lists, [&](const SignatureListView& list) {
    const SignatureType* known = nullptr;
    for (const SignatureType& type : kSignatureTypes) {
      if (*type.type == list.header.SignatureType) known = &type;
    }
    if (known == nullptr || list.header.SignatureHeaderSize != 0 ||
        (known->data_size != kAnySignatureSize &&
         list.header.SignatureSize - kSignatureOwnerSize != known->data_size)) {
      sound = false;
      return false;
    }
    if (*known->type == EFI_CERT_X509_GUID) {
      if (list.EntryCount() == 0 || !verifier_.IsRsaCertificate(list.Data(0))) {
        sound = false;
        return false;
      }
    }
    signatures += list.EntryCount();
    return true;
  });
  if (!walked || !sound) return Failure(EFI_INVALID_PARAMETER);
  if (NameIs(name, u"PK") && signatures > 1) return Failure(EFI_INVALID_PARAMETER);
  return {};
}

Result<> AuthenticatedVariables::WriteStamped(NameBytes name, const EFI_GUID& guid,
                                              ByteView payload, UINT32 attributes,
                                              const EFI_TIME& time_stamp) {
  auto found = store_.Find(name, guid, true);
  Buffer kept;
  if (found && (attributes & kAp) &&
      (IsDatabase(name, guid) || (guid == EFI_GLOBAL_VARIABLE && NameIs(name, u"KEK")))) {
    // An append keeps only the signatures that the stored lists do not already hold.
    const ByteView existing = store_.DataOf(*found);
    kept = TRY(Buffer::Allocate(payload.size()));
    size_t used = 0;
    ForEachList(payload, [&](const SignatureListView& list) {
      const size_t head = list.whole.size() - list.entries.size();
      const size_t list_at = used;
      std::memcpy(kept.data() + used, list.whole.data(), head);
      used += head;
      size_t kept_signatures = 0;
      for (size_t index = 0; index < list.EntryCount(); ++index) {
        const ByteView signature = list.Entry(index);
        if (Holds(existing, list.header, signature)) continue;
        std::memcpy(kept.data() + used, signature.data(), signature.size());
        used += signature.size();
        ++kept_signatures;
      }
      if (kept_signatures == 0) {
        used = list_at;
      } else {
        const UINT32 list_size = static_cast<UINT32>(used - list_at);
        std::memcpy(kept.data() + list_at + offsetof(EFI_SIGNATURE_LIST, SignatureListSize),
                    &list_size, sizeof(list_size));
      }
      return true;
    });
    payload = kept.View().first(used);
  }
  RecordUpdate update;
  update.name = name;
  update.guid = guid;
  update.data = payload;
  update.attributes = attributes;
  update.time_stamp = &time_stamp;
  return store_.UpdateRecord(update, found ? std::optional<Found>(*found) : std::nullopt);
}

Result<> AuthenticatedVariables::SetPlatformMode(PlatformMode mode) {
  const Found setup_mode = TRY(store_.Find(TextName(u"SetupMode"), EFI_GLOBAL_VARIABLE, true));
  mode_ = mode;
  const UINT8 value = static_cast<UINT8>(mode);
  // In place, and published to the runtime cache like any other change.
  TRY(store_.OverwriteData(setup_mode, 0, ByteView(&value, 1)));
  if (store_.AtRuntime()) return {};
  const UINT8 secure_boot = mode == PlatformMode::kUser ? 1 : 0;
  TRY(Write(u"SecureBoot", EFI_GLOBAL_VARIABLE, kBs | kRt, ByteView(&secure_boot, 1)));
  if (secure_boot == 1) {
    return Write(u"SecureBootEnable", kSecureBootEnableGuid, kNv | kBs, ByteView(&secure_boot, 1));
  }
  if (auto enable = store_.Find(TextName(u"SecureBootEnable"), kSecureBootEnableGuid, true)) {
    RecordUpdate update;
    update.name = TextName(u"SecureBootEnable");
    update.guid = kSecureBootEnableGuid;
    update.attributes = 0;
    return store_.UpdateRecord(update, *enable);
  }
  return {};
}

Result<> AuthenticatedVariables::MarkVendorKeysChanged() {
  if (vendor_keys_ != 1) return {};
  vendor_keys_ = 0;
  TRY(Write(u"VendorKeysNv", kVendorKeysNvGuid, kNv | kBs | kAt, ByteView(&vendor_keys_, 1)));
  return Write(u"VendorKeys", EFI_GLOBAL_VARIABLE, kBs | kRt, ByteView(&vendor_keys_, 1));
}

Result<> AuthenticatedVariables::CertDbAppend(NameBytes name, const EFI_GUID& guid,
                                              UINT32 attributes, ByteView certificate) {
  const bool non_volatile = (attributes & kNv) != 0;
  const char16_t* db_name = non_volatile ? u"certdb" : u"certdbv";
  const Found db = TRY(store_.Find(TextName(db_name), kCertDbGuid, true));
  const ByteView bytes = store_.DataOf(db);
  const size_t name_chars = name.size() / 2 - 1;
  const size_t entry_size = sizeof(CertDbEntryHeader) + name_chars * 2 + certificate.size();
  if (bytes.size() + entry_size > certdb_.size()) return Failure(EFI_OUT_OF_RESOURCES);
  CopyBytes(certdb_.data(), bytes);
  ByteWriter writer(certdb_.MutableView().subspan(bytes.size()));
  (void)writer.Write(CertDbEntryHeader{guid, static_cast<UINT32>(entry_size),
                                       static_cast<UINT32>(name_chars),
                                       static_cast<UINT32>(certificate.size())});
  (void)writer.Write(name.first(name_chars * 2));
  (void)writer.Write(certificate);
  const UINT32 total = static_cast<UINT32>(bytes.size() + entry_size);
  std::memcpy(certdb_.data(), &total, sizeof(total));
  return Write(db_name, kCertDbGuid, non_volatile ? kNv | kBs | kRt | kAt : kBs | kRt | kAt,
               certdb_.View().first(total));
}

Result<> AuthenticatedVariables::CertDbRemove(NameBytes name, const EFI_GUID& guid,
                                              UINT32 attributes) {
  const bool non_volatile = (attributes & kNv) != 0;
  const char16_t* db_name = non_volatile ? u"certdb" : u"certdbv";
  const Found db = TRY(store_.Find(TextName(db_name), kCertDbGuid, true));
  const ByteView bytes = store_.DataOf(db);
  if (bytes.size() == sizeof(UINT32)) return {};
  if (bytes.size() < sizeof(UINT32) || LoadFrom<UINT32>(bytes) != bytes.size() ||
      bytes.size() > certdb_.size()) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  const auto entry = FindCertDbEntry(bytes, name, guid);
  if (!entry) return Failure(EFI_NOT_FOUND);
  CopyBytes(certdb_.data(), bytes.first(entry->at));
  CopyBytes(certdb_.data() + entry->at, bytes.subspan(entry->at + entry->size));
  const UINT32 total = static_cast<UINT32>(bytes.size() - entry->size);
  std::memcpy(certdb_.data(), &total, sizeof(total));
  return Write(db_name, kCertDbGuid, non_volatile ? kNv | kBs | kRt | kAt : kBs | kRt | kAt,
               certdb_.View().first(total));
}

// Drops every entry whose variable is gone or no longer time-based authenticated.
Result<> AuthenticatedVariables::CleanCertDb() {
  for (bool changed = true; changed;) {
    changed = false;
    const Found db = TRY(store_.Find(TextName(u"certdb"), kCertDbGuid, true));
    CertDbReader reader(store_.DataOf(db));
    for (auto entry = reader.Next(); entry; entry = reader.Next()) {
      Buffer name = TRY(Buffer::Zeroed(entry->name.size() + sizeof(CHAR16)));
      CopyBytes(name.data(), entry->name);
      auto variable = store_.Find(name, entry->guid, true);
      if (!variable || !(variable->record.attributes & kAt)) {
        TRY(CertDbRemove(name, entry->guid, kNv));
        changed = true;
        break;
      }
    }
  }
  return {};
}

}  // namespace nv
