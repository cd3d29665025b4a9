// The authenticated write path, the secure-boot modes and the certificate database.
#include "storage/lib/authenticated_variables.h"

#include <algorithm>

#include "storage/lib/guids.h"

namespace nv {
namespace {

constexpr UINT32 kNv = EFI_VARIABLE_NON_VOLATILE;
constexpr UINT32 kBs = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 kRt = EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kAw = EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS;
constexpr UINT32 kAt = EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
constexpr UINT32 kAp = EFI_VARIABLE_APPEND_WRITE;

constexpr size_t kCertDbWorkSize = 0x83B4;
constexpr size_t kCertDbEntryHeader = 28;
constexpr size_t kSignatureOwnerSize = sizeof(EFI_GUID);
// WIN_CERTIFICATE_UEFI_GUID's header in front of the signature: dwLength counts it too.
constexpr size_t kCertificateHeader = sizeof(WinCertificate) + sizeof(EFI_GUID);
// The DER value of the SHA-256 object identifier 2.16.840.1.101.3.4.2.1.
constexpr uint8_t kSha256Oid[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
constexpr size_t kDigestOidOffset = 13;
constexpr size_t kMinSignedDataForOid = 22;
constexpr uint8_t kLongFormLength = 0x82;

// {C1C41626-504C-4092-ACA9-41F936934328}
constexpr EFI_GUID EFI_CERT_SHA256_GUID = {
    0xC1C41626, 0x504C, 0x4092, {0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28}};
// {3C5766E8-269C-4E34-AA14-ED776E85B3B6}
constexpr EFI_GUID EFI_CERT_RSA2048_GUID = {
    0x3C5766E8, 0x269C, 0x4E34, {0xAA, 0x14, 0xED, 0x77, 0x6E, 0x85, 0xB3, 0xB6}};
// {E2B36190-879B-4A3D-AD8D-F2E7BBA32784}
constexpr EFI_GUID EFI_CERT_RSA2048_SHA256_GUID = {
    0xE2B36190, 0x879B, 0x4A3D, {0xAD, 0x8D, 0xF2, 0xE7, 0xBB, 0xA3, 0x27, 0x84}};
// {826CA512-CF10-4AC9-B187-BE01496631BD}
constexpr EFI_GUID EFI_CERT_SHA1_GUID = {
    0x826CA512, 0xCF10, 0x4AC9, {0xB1, 0x87, 0xBE, 0x01, 0x49, 0x66, 0x31, 0xBD}};
// {67F8444F-8743-48F1-A328-1EAAB8736080}
constexpr EFI_GUID EFI_CERT_RSA2048_SHA1_GUID = {
    0x67F8444F, 0x8743, 0x48F1, {0xA3, 0x28, 0x1E, 0xAA, 0xB8, 0x73, 0x60, 0x80}};
// {A5C059A1-94E4-4AA7-87B5-AB155C2BF072}
constexpr EFI_GUID EFI_CERT_X509_GUID = {
    0xA5C059A1, 0x94E4, 0x4AA7, {0x87, 0xB5, 0xAB, 0x15, 0x5C, 0x2B, 0xF0, 0x72}};
// {0B6E5233-A65C-44C9-9407-D9AB83BFC8BD}
constexpr EFI_GUID EFI_CERT_SHA224_GUID = {
    0x0B6E5233, 0xA65C, 0x44C9, {0x94, 0x07, 0xD9, 0xAB, 0x83, 0xBF, 0xC8, 0xBD}};
// {FF3E5307-9FD0-48C9-85F1-8AD56C701E01}
constexpr EFI_GUID EFI_CERT_SHA384_GUID = {
    0xFF3E5307, 0x9FD0, 0x48C9, {0x85, 0xF1, 0x8A, 0xD5, 0x6C, 0x70, 0x1E, 0x01}};
// {093E0FAE-A6C4-4F50-9F1B-D41E2B89C19A}
constexpr EFI_GUID EFI_CERT_SHA512_GUID = {
    0x093E0FAE, 0xA6C4, 0x4F50, {0x9F, 0x1B, 0xD4, 0x1E, 0x2B, 0x89, 0xC1, 0x9A}};
// {3BD2A492-96C0-4079-B420-FCF98EF103ED}
constexpr EFI_GUID EFI_CERT_X509_SHA256_GUID = {
    0x3BD2A492, 0x96C0, 0x4079, {0xB4, 0x20, 0xFC, 0xF9, 0x8E, 0xF1, 0x03, 0xED}};
// {7076876E-80C2-4EE6-AAD2-28B349A6865B}
constexpr EFI_GUID EFI_CERT_X509_SHA384_GUID = {
    0x7076876E, 0x80C2, 0x4EE6, {0xAA, 0xD2, 0x28, 0xB3, 0x49, 0xA6, 0x86, 0x5B}};
// {446DBF63-2502-4CDA-BCFA-2465D2B0FE9D}
constexpr EFI_GUID EFI_CERT_X509_SHA512_GUID = {
    0x446DBF63, 0x2502, 0x4CDA, {0xBC, 0xFA, 0x24, 0x65, 0xD2, 0xB0, 0xFE, 0x9D}};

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

// One signature list whose head and header lie inside the bytes it came from.
struct SignatureList {
  SignatureListHeader header;
  ByteView signatures;  // whole signatures: owner GUID and data
};

// Walks signature lists; stops at the first list whose sizes do not hold together.
template <typename Visit>
bool ForEachList(ByteView lists, Visit visit) {
  size_t at = 0;
  while (at < lists.size()) {
    if (lists.size() - at < sizeof(SignatureListHeader)) return false;
    const auto header = LoadFrom<SignatureListHeader>(lists, at);
    const uint64_t fixed = uint64_t{sizeof(SignatureListHeader)} + header.SignatureHeaderSize;
    if (header.SignatureListSize < fixed || header.SignatureListSize > lists.size() - at ||
        header.SignatureSize <= kSignatureOwnerSize) {
      return false;
    }
    const ByteView signatures = lists.subspan(at + fixed, header.SignatureListSize - fixed);
    if (!visit(SignatureList{header, signatures})) return false;
    at += header.SignatureListSize;
  }
  return true;
}

// The first certificate of a list's first signature, when it lies wholly inside.
std::optional<ByteView> FirstCertificate(ByteView lists) {
  std::optional<ByteView> first;
  ForEachList(lists, [&](const SignatureList& list) {
    if (list.signatures.size() >= list.header.SignatureSize) {
      first = list.signatures.subspan(kSignatureOwnerSize,
                                      list.header.SignatureSize - kSignatureOwnerSize);
    }
    return false;
  });
  return first;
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
    case CheckKind::kPlatformKey: {
      auto signers = verifier_.GetSigners(signed_data);
      auto stored = store_.Find(TextName(u"PK"), EFI_GLOBAL_VARIABLE, true);
      if (!signers || !stored) break;
      const auto certificate = FirstCertificate(store_.DataOf(*stored));
      if (!certificate || certificate->size() != signers->top_level.size() ||
          std::memcmp(certificate->data(), signers->top_level.data(), certificate->size()) != 0) {
        break;
      }
      verified = verifier_.VerifySignedData(signed_data, *certificate, content);
      break;
    }
    case CheckKind::kKeyExchangeKey: {
      auto stored = store_.Find(TextName(u"KEK"), EFI_GLOBAL_VARIABLE, true);
      if (!stored) break;
      ForEachList(store_.DataOf(*stored), [&](const SignatureList& list) {
        if (list.header.SignatureType != EFI_CERT_X509_GUID) return true;
        for (size_t at = 0; at + list.header.SignatureSize <= list.signatures.size();
             at += list.header.SignatureSize) {
          const ByteView certificate = list.signatures.subspan(
              at + kSignatureOwnerSize, list.header.SignatureSize - kSignatureOwnerSize);
          if (verifier_.VerifySignedData(signed_data, certificate, content)) {
            verified = true;
            return false;
          }
        }
        return true;
      });
      break;
    }
    case CheckKind::kPayload: {
      // The certificate is read only when it lies wholly inside the payload.
      if (auto certificate = FirstCertificate(payload)) {
        verified = verifier_.VerifySignedData(signed_data, *certificate, content);
      }
      break;
    }
    case CheckKind::kPrivate: {
      auto signers = verifier_.GetSigners(signed_data);
      if (!signers) break;
      uint8_t digest[kSha256Size];
      if (!verifier_.CertChainDigest(signers->signer, signers->top_level, digest)) break;
      const bool non_volatile = (attributes & kNv) != 0;
      const char16_t* db_name = non_volatile ? u"certdb" : u"certdbv";
      auto db = store_.Find(TextName(db_name), kCertDbGuid, true);
      std::optional<ByteView> entry;
      if (db) {
        const ByteView bytes = store_.DataOf(*db);
        if (bytes.size() >= sizeof(UINT32) && LoadFrom<UINT32>(bytes) == bytes.size()) {
          for (size_t at = sizeof(UINT32); at + kCertDbEntryHeader <= bytes.size();) {
            const auto entry_guid = LoadFrom<EFI_GUID>(bytes, at);
            const UINT32 entry_size = LoadFrom<UINT32>(bytes, at + 16);
            const UINT32 chars = LoadFrom<UINT32>(bytes, at + 20);
            const UINT32 data_bytes = LoadFrom<UINT32>(bytes, at + 24);
            if (entry_size < kCertDbEntryHeader || entry_size > bytes.size() - at ||
                uint64_t{kCertDbEntryHeader} + uint64_t{chars} * 2 + data_bytes != entry_size) {
              break;
            }
            if (entry_guid == guid && size_t{chars} * 2 == name_chars &&
                std::memcmp(bytes.data() + at + kCertDbEntryHeader, name.data(), name_chars) == 0) {
              entry = bytes.subspan(at + kCertDbEntryHeader + size_t{chars} * 2, data_bytes);
              break;
            }
            at += entry_size;
          }
        }
      }
      if (found) {
        if (!entry) break;
        const bool matches =
            entry->size() == kSha256Size
                ? std::memcmp(entry->data(), digest, kSha256Size) == 0
                : entry->size() == signers->chain.size() &&
                      std::memcmp(entry->data(), signers->chain.data(), entry->size()) == 0;
        if (!matches) break;
        verified = verifier_.VerifySignedData(signed_data, signers->top_level, content);
      } else {
        verified = verifier_.VerifySignedData(signed_data, signers->top_level, content);
        if (verified && !payload.empty() && !entry) {
          verified =
              CertDbAppend(name, guid, attributes, ByteView(digest, kSha256Size)).has_value();
        }
      }
      break;
    }
  }
  if (!verified) return Failure(EFI_SECURITY_VIOLATION);
  if (!payload.empty()) TRY(CheckSignatureLists(name, guid, payload));
  TRY(WriteStamped(name, guid, payload, attributes, descriptor.TimeStamp));
  const bool deleted = found && !(attributes & kAp) && payload.empty();
  if (kind == CheckKind::kPrivate && deleted) (void)CertDbRemove(name, guid, attributes);
  return deleted;
}

Result<> AuthenticatedVariables::CheckSignatureLists(NameBytes name, const EFI_GUID& guid,
                                                     ByteView lists) {
  if (!IsKeyVariable(name, guid) && !IsDatabase(name, guid)) return {};
  size_t signatures = 0;
  bool sound = true;
  const bool walked = ForEachList(lists, [&](const SignatureList& list) {
    const SignatureType* known = nullptr;
    for (const SignatureType& type : kSignatureTypes) {
      if (*type.type == list.header.SignatureType) known = &type;
    }
    if (known == nullptr || list.header.SignatureHeaderSize != 0 ||
        (known->data_size != kAnySignatureSize &&
         list.header.SignatureSize - kSignatureOwnerSize != known->data_size) ||
        list.signatures.size() % list.header.SignatureSize != 0) {
      sound = false;
      return false;
    }
    if (*known->type == EFI_CERT_X509_GUID) {
      if (list.signatures.size() < list.header.SignatureSize ||
          !verifier_.IsRsaCertificate(list.signatures.subspan(
              kSignatureOwnerSize, list.header.SignatureSize - kSignatureOwnerSize))) {
        sound = false;
        return false;
      }
    }
    signatures += list.signatures.size() / list.header.SignatureSize;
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
    ForEachList(payload, [&](const SignatureList& list) {
      const size_t head = sizeof(SignatureListHeader) + list.header.SignatureHeaderSize;
      const size_t list_at = used;
      std::memcpy(kept.data() + used,
                  payload.data() + (list.signatures.data() - payload.data()) - head, head);
      used += head;
      size_t kept_signatures = 0;
      for (size_t at = 0; at + list.header.SignatureSize <= list.signatures.size();
           at += list.header.SignatureSize) {
        const ByteView signature = list.signatures.subspan(at, list.header.SignatureSize);
        bool duplicate = false;
        ForEachList(existing, [&](const SignatureList& old) {
          if (old.header.SignatureType != list.header.SignatureType ||
              old.header.SignatureSize != list.header.SignatureSize) {
            return true;
          }
          for (size_t o = 0; o + old.header.SignatureSize <= old.signatures.size();
               o += old.header.SignatureSize) {
            if (std::memcmp(old.signatures.data() + o, signature.data(), signature.size()) == 0) {
              duplicate = true;
            }
          }
          return !duplicate;
        });
        if (duplicate) continue;
        std::memcpy(kept.data() + used, signature.data(), signature.size());
        used += signature.size();
        ++kept_signatures;
      }
      if (kept_signatures == 0) {
        used = list_at;
      } else {
        const UINT32 list_size = static_cast<UINT32>(used - list_at);
        std::memcpy(kept.data() + list_at + offsetof(SignatureListHeader, SignatureListSize),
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
  const size_t entry_size = kCertDbEntryHeader + name_chars * 2 + certificate.size();
  if (bytes.size() + entry_size > certdb_.size()) return Failure(EFI_OUT_OF_RESOURCES);
  CopyBytes(certdb_.data(), bytes);
  ByteWriter writer(certdb_.MutableView().subspan(bytes.size()));
  (void)writer.Write(guid);
  (void)writer.Write(static_cast<UINT32>(entry_size));
  (void)writer.Write(static_cast<UINT32>(name_chars));
  (void)writer.Write(static_cast<UINT32>(certificate.size()));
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
  const size_t name_chars = name.size() / 2 - 1;
  for (size_t at = sizeof(UINT32); at + kCertDbEntryHeader <= bytes.size();) {
    const auto entry_guid = LoadFrom<EFI_GUID>(bytes, at);
    const UINT32 entry_size = LoadFrom<UINT32>(bytes, at + 16);
    const UINT32 chars = LoadFrom<UINT32>(bytes, at + 20);
    const UINT32 data_bytes = LoadFrom<UINT32>(bytes, at + 24);
    if (entry_size < kCertDbEntryHeader || entry_size > bytes.size() - at ||
        (entry_guid == guid &&
         uint64_t{kCertDbEntryHeader} + uint64_t{chars} * 2 + data_bytes != entry_size)) {
      return Failure(EFI_INVALID_PARAMETER);
    }
    if (entry_guid == guid && chars == name_chars &&
        std::memcmp(bytes.data() + at + kCertDbEntryHeader, name.data(), size_t{chars} * 2) == 0) {
      std::memcpy(certdb_.data(), bytes.data(), at);
      std::memcpy(certdb_.data() + at, bytes.data() + at + entry_size,
                  bytes.size() - at - entry_size);
      const UINT32 total = static_cast<UINT32>(bytes.size() - entry_size);
      std::memcpy(certdb_.data(), &total, sizeof(total));
      return Write(db_name, kCertDbGuid, non_volatile ? kNv | kBs | kRt | kAt : kBs | kRt | kAt,
                   certdb_.View().first(total));
    }
    at += entry_size;
  }
  return Failure(EFI_NOT_FOUND);
}

// Drops every entry whose variable is gone or no longer time-based authenticated.
Result<> AuthenticatedVariables::CleanCertDb() {
  for (bool changed = true; changed;) {
    changed = false;
    const Found db = TRY(store_.Find(TextName(u"certdb"), kCertDbGuid, true));
    const ByteView bytes = store_.DataOf(db);
    if (bytes.size() < sizeof(UINT32) || LoadFrom<UINT32>(bytes) != bytes.size()) return {};
    for (size_t at = sizeof(UINT32); at + kCertDbEntryHeader <= bytes.size();) {
      const auto entry_guid = LoadFrom<EFI_GUID>(bytes, at);
      const UINT32 entry_size = LoadFrom<UINT32>(bytes, at + 16);
      const UINT32 chars = LoadFrom<UINT32>(bytes, at + 20);
      if (entry_size < kCertDbEntryHeader || entry_size > bytes.size() - at ||
          uint64_t{chars} * 2 > entry_size - kCertDbEntryHeader) {
        return {};
      }
      Buffer name = TRY(Buffer::Zeroed(size_t{chars} * 2 + sizeof(CHAR16)));
      std::memcpy(name.data(), bytes.data() + at + kCertDbEntryHeader, size_t{chars} * 2);
      auto variable = store_.Find(name, entry_guid, true);
      if (!variable || !(variable->record.attributes & kAt)) {
        TRY(CertDbRemove(name, entry_guid, kNv));
        changed = true;
        break;
      }
      at += entry_size;
    }
  }
  return {};
}

}  // namespace nv
