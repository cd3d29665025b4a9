// Start-up, the step to writable, the end-of-DXE actions and the SetVariable front door.
#include "storage/lib/variable_service.h"

#include "storage/lib/authenticated_variables.h"
#include "storage/lib/guids.h"
#include "storage/lib/variable_attributes.h"

namespace nv {
namespace {

// Joins the variable store, its checks, the policy and the authenticated layer, and leads write
// requests through them. SetVariableCore validates the arguments, applies the memory-overwrite
// rules and the registered checks, keeps Lang and PlatformLang in step, and then hands the write
// to the authenticated layer or straight to the store. Create builds the service, EnableWrites
// later attaches the backing and starts the authenticated layer, and EndOfDxe settles the
// memory-overwrite variables before it locks the policy. Internal writes either re-enter
// SetVariableCore under a pass-through flag or go directly to the store.
constexpr UINT8 kStoreFullFlag = 0xEF;
constexpr size_t kIsoCodeLength = 3;
constexpr UINTN kAuthentication2MinSize = sizeof(VariableAuthentication2);
constexpr UINT32 kMinCertificateLength = 24;

// The terminator counts: u"Lang" gives (4 + 1) * 2 = 10 bytes. The view points into `text`, which
// must outlive it.
NameBytes TextName(const char16_t* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return NameBytes(reinterpret_cast<const uint8_t*>(text), (length + 1) * sizeof(CHAR16));
}

bool NameIs(NameBytes name, const char16_t* text) {
  const NameBytes wanted = TextName(text);
  return name.size() == wanted.size() && std::memcmp(name.data(), wanted.data(), name.size()) == 0;
}

// The 8-bit text of a language value: up to its first ';' or NUL, never past its end.
ByteView LanguageText(ByteView value) {
  size_t length = 0;
  while (length < value.size() && value[length] != 0 && value[length] != ';') ++length;
  return value.first(length);
}

struct LanguageMatch {
  ByteView entry;
  size_t index;
};

// The best RFC 4646 match of `value` in a ';'-separated list: the first entry that starts with
// the value, else with the value cut at its last '-', and so on.
std::optional<LanguageMatch> BestRfc4646Match(ByteView value, ByteView supported) {
  ByteView wanted = LanguageText(value);
  size_t end = 0;
  while (end < supported.size() && supported[end] != 0) ++end;
  supported = supported.first(end);
  // For the value 'en-GB' and the list 'en-US;fr-FR' the first pass finds nothing, the value is
  // cut to 'en', and 'en-US' then matches with index 0. Each pass shortens the value, so the loop
  // ends at the latest when no '-' is left.
  while (!wanted.empty()) {
    size_t index = 0;
    for (size_t at = 0; at < supported.size();) {
      while (at < supported.size() && supported[at] == ';') ++at;
      size_t stop = at;
      while (stop < supported.size() && supported[stop] != ';') ++stop;
      if (stop == at) break;
      const ByteView entry = supported.subspan(at, stop - at);
      if (entry.size() >= wanted.size() &&
          std::memcmp(entry.data(), wanted.data(), wanted.size()) == 0) {
        return LanguageMatch{entry, index};
      }
      // Empty entries are skipped without being counted, as in EntryAt, so both give an entry the
      // same index.
      ++index;
      at = stop;
    }
    size_t cut = wanted.size();
    while (cut > 0 && wanted[cut - 1] != '-') --cut;
    wanted = wanted.first(cut == 0 ? 0 : cut - 1);
  }
  return std::nullopt;
}

// The list holds three-letter codes without separators: 'fra' in 'engfra' is found at offset 3,
// which is index 1. A shorter value is compared as far as it goes, so 'en' finds 'eng'; an empty
// one finds nothing.
std::optional<LanguageMatch> BestIso639Match(ByteView value, ByteView supported) {
  const ByteView wanted = LanguageText(value);
  const size_t compare = std::min(kIsoCodeLength, wanted.size());
  if (compare == 0) return std::nullopt;
  for (size_t at = 0; at + kIsoCodeLength <= supported.size() && supported[at] != 0;
       at += kIsoCodeLength) {
    if (std::memcmp(supported.data() + at, wanted.data(), compare) == 0) {
      return LanguageMatch{supported.subspan(at, kIsoCodeLength), at / kIsoCodeLength};
    }
  }
  return std::nullopt;
}

// The index-th entry of a ';'-separated list, if it has one.
std::optional<ByteView> EntryAt(ByteView list, size_t index) {
  size_t end = 0;
  while (end < list.size() && list[end] != 0) ++end;
  list = list.first(end);
  size_t current = 0;
  for (size_t at = 0; at < list.size();) {
    while (at < list.size() && list[at] == ';') ++at;
    size_t stop = at;
    while (stop < list.size() && list[stop] != ';') ++stop;
    if (stop == at) break;
    if (current++ == index) return list.subspan(at, stop - at);
    at = stop;
  }
  return std::nullopt;
}

}  // namespace

VariableService::~VariableService() = default;

Result<Owned<VariableService>> VariableService::Create(const ServiceSetup& setup) {
  auto service = TRY(Owned<VariableService>::Make());
  // Until the fault-tolerant write has repaired the flash, the part of the region that an
  // interrupted write was replacing is taken from the spare, which holds its new content.
  Buffer region = TRY(Buffer::CopyOf(setup.region));
  if (setup.last_write && !setup.spare.empty()) {
    const UINT64 target = setup.last_write->target_address;
    const UINT64 region_end = kFlashBase + region.size();
    if (target >= kFlashBase && target < region_end) {
      const size_t offset = target - kFlashBase;
      const size_t length = std::min<size_t>(region.size() - offset, setup.spare.size());
      std::memcpy(region.data() + offset, setup.spare.data(), length);
    }
  }
  service->store_ = TRY(VariableStore::Create(region, setup.hob_store));
  service->store_->SetObserver(service.get());
  service->checks_ = TRY(VariableChecks::Create());
  service->policy_ = TRY(VariablePolicy::Create());
  // The policy answers EFI_NOT_READY to every check until it has the store, so this comes before
  // it is registered as a check handler.
  service->policy_->Initialise(*service->store_);
  TRY(service->checks_->RegisterHandler(service->policy_.get()));
  service->verifier_ = setup.verifier;
  service->tcg_present_ = setup.tcg_present;
  return service;
}

void VariableService::MoveAddresses(const AddressMover& move) {
  move.Vtable(*this);
  store_->MoveAddresses(move);
  store_.MoveAddress(move);
  checks_->MoveAddresses(move);
  checks_.MoveAddress(move);
  policy_->MoveAddresses(move);
  policy_.MoveAddress(move);
  cache_.MoveAddresses(move);
  platform_lang_codes_.MoveAddress(move);
  lang_codes_.MoveAddress(move);
}

bool VariableService::AuthenticatedSupport() const { return auth_.get() != nullptr; }

Result<> VariableService::EnableWrites(StoreBacking& backing) {
  // A repeated call changes nothing. The order below counts: the backing is attached before any
  // repair, and the hand-off store is flushed before the authenticated layer starts.
  if (store_->Writable()) return {};
  store_->AttachBacking(&backing);
  // A record that a power cut left half-written lies behind the last whole one.
  TRY(store_->ReclaimTornTail());
  store_->FlushHobStore();
  bool authenticated_ready = true;
  if (store_->Authenticated() && verifier_ != nullptr) {
    auto auth = TRY(AuthenticatedVariables::Create(*store_, *checks_, *verifier_));
    // auth_ is set when Init succeeds, and that is what turns AuthenticatedSupport on. After
    // EFI_UNSUPPORTED the service goes on without the layer; another error also skips the
    // VarErrorFlag property below.
    auto started = auth->Init();
    if (started) {
      auth_ = std::move(auth);
    } else if (started.error() != EFI_UNSUPPORTED) {
      authenticated_ready = false;
    }
  }
  if (authenticated_ready) {
    // This bars requests from changing VarErrorFlag. ErrorFlagSync and StoreFull still can,
    // because they go to the store without passing CheckOnSet.
    const VarCheckProperty error_flag = {kVarCheckPropertyRevision, kVarCheckReadOnly, kNvBsRt, 1,
                                         1};
    TRY(checks_->PropertySet(TextName(u"VarErrorFlag"), kVarErrorFlagGuid, error_flag));
  }
  mor_armed_ = true;
  return {};
}

Result<> VariableService::SetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes,
                                      UINTN data_size, const void* data) {
  if (name == nullptr) return Failure(EFI_INVALID_PARAMETER);
  // The previous source is put back rather than reset, so a trusted call made while another
  // request is being handled does not leave that request marked as trusted. Holding the result in
  // a variable makes failures restore it too.
  const RequestSource previous = source_;
  source_ = RequestSource::kTrusted;
  auto result = SetVariableCore(NameBytesOf(name), guid, attributes, data_size, data);
  source_ = previous;
  return result;
}

Result<> VariableService::SetVariableCore(NameBytes name, const EFI_GUID* guid, UINT32 attributes,
                                          UINTN data_size, const void* data) {
  if (name.size() <= sizeof(CHAR16) || guid == nullptr || (data == nullptr && data_size != 0) ||
      (attributes & ~kVariableAttributeMask) != 0) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  if ((attributes & kRt) && !(attributes & kBs)) {
    return Failure((attributes & kAw) ? EFI_UNSUPPORTED : EFI_INVALID_PARAMETER);
  }
  if (attributes & (kAw | kAt)) {
    if (!AuthenticatedSupport()) return Failure(EFI_INVALID_PARAMETER);
    if ((attributes & (kAw | kAt)) == (kAw | kAt)) return Failure(EFI_UNSUPPORTED);
  } else if (attributes & kHr) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  const ByteView whole =
      data_size == 0 ? ByteView() : ByteView(static_cast<const uint8_t*>(data), data_size);
  ByteView payload = whole;
  if (attributes & kAw) {
    if (data_size != kAuthenticatedWriteDataSize) return Failure(EFI_UNSUPPORTED);
    payload = {};
  } else if (attributes & kAt) {
    if (data_size < kAuthentication2MinSize) return Failure(EFI_SECURITY_VIOLATION);
    // The size test above keeps this read inside the data and the subtraction below from wrapping.
    // A certificate that fills the rest of the data exactly is accepted and leaves an empty
    // payload.
    const UINT32 certificate = LoadFrom<UINT32>(whole, kAuthInfoOffset);
    if (certificate < kMinCertificateLength || certificate > data_size - kAuthInfoOffset) {
      return Failure(EFI_SECURITY_VIOLATION);
    }
    payload = whole.subspan(kAuthInfoOffset + certificate);
  }
  const size_t header = store_->RecordHeader();
  const size_t limit = store_->MaxRecordSizeFor(attributes) - header;
  // Two comparisons instead of a sum, because name.size() + payload.size() could wrap for a huge
  // data_size. Once the name fits, limit - name.size() cannot.
  if (name.size() > limit || payload.size() > limit - name.size()) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  // True means the rules have already stored the lock value themselves. Going on would write the
  // request's raw bytes, possibly a key, over it.
  if (TRY(MemoryOverwriteRules(name, *guid, attributes, payload))) return {};
  TRY(checks_->CheckOnSet(name, *guid, attributes, payload, source_ == RequestSource::kTrusted));

  // The destructor counts down on each return below. A write made by MemoryOverwriteRules has
  // finished before this point, so the count passes 1 when a request arrives while another is
  // being carried out further down.
  struct Nesting {
    UINT32& depth;
    ~Nesting() { --depth; }
  } nesting{nesting_};
  if (++nesting_ > 1) store_->RecountFlashEnd();

  auto found = store_->Find(name, *guid, true);
  if (found) {
    if (store_->AtRuntime() && !(found->record.attributes & kRt)) {
      return Failure(EFI_WRITE_PROTECTED);
    }
    // Attributes of 0 ask for a delete and match any record. Otherwise they must equal the stored
    // ones: a record with 0x07 accepts 0x07, with or without kAp, but not 0x03.
    if (attributes != 0 && (attributes & ~kAp) != found->record.attributes) {
      return Failure(EFI_INVALID_PARAMETER);
    }
  }
  if (data_size != 0) {
    // The partner variable is written first. If that fails, a request for Lang or PlatformLang
    // fails before its own record changes, so the two do not drift apart.
    auto synchronised = SynchroniseLanguages(name, *guid, whole);
    if (!synchronised && *guid == EFI_GLOBAL_VARIABLE &&
        (NameIs(name, u"PlatformLang") || NameIs(name, u"Lang"))) {
      return synchronised;
    }
  }
  if (AuthenticatedSupport()) return auth_->Dispatch(name, *guid, whole, attributes);
  // Without the authenticated layer nothing may change a variable that it guards.
  if (found && (found->record.attributes & kAuthenticatedAttributes) != 0) {
    return Failure(EFI_WRITE_PROTECTED);
  }
  RecordUpdate update;
  update.name = name;
  update.guid = *guid;
  update.data = whole;
  update.attributes = attributes;
  return store_->UpdateRecord(update, found ? std::optional<Found>(*found) : std::nullopt);
}

// Keeps Lang and PlatformLang naming the same language, as far as both code lists know it.
Result<> VariableService::SynchroniseLanguages(NameBytes name, const EFI_GUID& guid,
                                               ByteView data) {
  if (guid != EFI_GLOBAL_VARIABLE) return {};
  const bool platform_codes = NameIs(name, u"PlatformLangCodes");
  if (platform_codes || NameIs(name, u"LangCodes")) {
    if (store_->AtRuntime()) return Failure(EFI_WRITE_PROTECTED);
    (platform_codes ? platform_lang_codes_ : lang_codes_) = TRY(Buffer::CopyOf(data));
    if (platform_lang_codes_.empty() || lang_codes_.empty()) return {};
    // The language already stored is matched again against the new lists. PlatformLang goes first
    // and Lang serves when it is missing, since one is enough to derive the other.
    for (const char16_t* current : {u"PlatformLang", u"Lang"}) {
      auto found = store_->Find(TextName(current), EFI_GLOBAL_VARIABLE, true);
      if (!found) continue;
      // A copy, because the nested call writes records and may move the data that the view points
      // to.
      Buffer value = TRY(Buffer::CopyOf(store_->DataOf(*found)));
      (void)SynchroniseLanguages(TextName(current), guid, value);
      break;
    }
    return {};
  }
  if (platform_lang_codes_.empty() || lang_codes_.empty()) return {};
  if (NameIs(name, u"PlatformLang")) {
    // The two lists are linked by index: with 'en-US;fr-FR' and 'engfra', PlatformLang 'fr-FR' has
    // index 1, and 1 * 3 leads to 'fra'. A language that matches no entry leaves Lang as it is.
    const auto best = BestRfc4646Match(data, platform_lang_codes_);
    if (!best) return {};
    // A LangCodes list shorter than PlatformLangCodes has no code for this index.
    const size_t at = best->index * kIsoCodeLength;
    if (at + kIsoCodeLength > lang_codes_.size()) return {};
    uint8_t iso[kIsoCodeLength + 1] = {};
    std::memcpy(iso, lang_codes_.data() + at, kIsoCodeLength);
    // Space is checked for both records before either is written, so Lang does not change when
    // PlatformLang would then not fit.
    const SpaceRequest requests[] = {{EFI_GLOBAL_VARIABLE, TextName(u"Lang"), sizeof(iso)},
                                     {EFI_GLOBAL_VARIABLE, name, best->entry.size() + 1}};
    if (!store_->CheckSpaceForSet(kNvBsRt, requests)) return Failure(EFI_OUT_OF_RESOURCES);
    return WriteLanguage(u"Lang", iso);
  }
  if (NameIs(name, u"Lang")) {
    const auto best = BestIso639Match(data, lang_codes_);
    if (!best) return {};
    const auto entry = EntryAt(platform_lang_codes_, best->index);
    if (!entry) return {};
    Buffer code = TRY(Buffer::Zeroed(entry->size() + 1));
    std::memcpy(code.data(), entry->data(), entry->size());
    const SpaceRequest requests[] = {{EFI_GLOBAL_VARIABLE, TextName(u"PlatformLang"), code.size()},
                                     {EFI_GLOBAL_VARIABLE, name, kIsoCodeLength + 1}};
    if (!store_->CheckSpaceForSet(kNvBsRt, requests)) return Failure(EFI_OUT_OF_RESOURCES);
    return WriteLanguage(u"PlatformLang", code);
  }
  return {};
}

Result<> VariableService::WriteLanguage(const char16_t* name, ByteView value) {
  // Goes straight to the store. Through SetVariableCore the partner would be synchronised in turn,
  // and the two variables would keep setting each other off.
  RecordUpdate update;
  update.name = TextName(name);
  update.guid = EFI_GLOBAL_VARIABLE;
  update.data = value;
  update.attributes = kNvBsRt;
  auto found = store_->Find(update.name, EFI_GLOBAL_VARIABLE, true);
  return store_->UpdateRecord(update, found ? std::optional<Found>(*found) : std::nullopt);
}

// The memory-overwrite request and its lock. True when the request was answered here.
Result<bool> VariableService::MemoryOverwriteRules(NameBytes name, const EFI_GUID& guid,
                                                   UINT32 attributes, ByteView payload) {
  // While the lock is open, a byte of 0 leaves it open, a byte of 1 locks it without a key, and a
  // longer payload of the key's size locks it until the same key is sent. While it is locked, the
  // control variable below cannot be written.
  const bool removes = IsDelete(attributes, payload.size());
  if (guid == MEMORY_OVERWRITE_REQUEST_CONTROL_LOCK_GUID &&
      NameIs(name, u"MemoryOverwriteRequestControlLock")) {
    if (removes) {
      if (mor_lock_pass_through_) return false;
      return Failure(EFI_WRITE_PROTECTED);
    }
    if (attributes != kNvBsRt || (payload.size() != 1 && payload.size() != sizeof(mor_key_))) {
      return Failure(EFI_INVALID_PARAMETER);
    }
    // This is a write by WriteMorLockValue. Returning false sends it on to the store; treating it
    // as a new lock request could recurse without end.
    if (mor_lock_pass_through_) return false;
    // Each branch stores the new lock value first: when that fails, the lock stays as it was.
    if (!mor_locked_) {
      if (payload.size() == 1) {
        if (payload[0] > 1) return Failure(EFI_INVALID_PARAMETER);
        TRY(WriteMorLockValue(payload[0]));
        mor_locked_ = payload[0] == 1;
        return true;
      }
      // The variable shows 2 instead of the key, so a reader learns that a key is set but not
      // which one.
      constexpr UINT8 kLockedWithKey = 2;
      TRY(WriteMorLockValue(kLockedWithKey));
      std::memcpy(mor_key_, payload.data(), sizeof(mor_key_));
      mor_key_empty_ = false;
      mor_locked_ = true;
      return true;
    }
    // With no key on record nothing opens the lock, and a one-byte request is refused as well.
    if (mor_key_empty_ || payload.size() != sizeof(mor_key_)) return Failure(EFI_ACCESS_DENIED);
    if (std::memcmp(mor_key_, payload.data(), sizeof(mor_key_)) != 0) {
      // No second try with a key: one wrong guess locks it until the next boot.
      mor_key_empty_ = true;
      std::memset(mor_key_, 0, sizeof(mor_key_));
      return Failure(EFI_ACCESS_DENIED);
    }
    TRY(WriteMorLockValue(0));
    mor_locked_ = false;
    mor_key_empty_ = true;
    std::memset(mor_key_, 0, sizeof(mor_key_));
    return true;
  }
  if (guid == MEMORY_ONLY_RESET_CONTROL_GUID && NameIs(name, u"MemoryOverwriteRequestControl")) {
    if (removes && mor_control_pass_through_) return false;
    if (attributes != kNvBsRt || payload.size() != 1) return Failure(EFI_INVALID_PARAMETER);
    if (mor_locked_) return Failure(EFI_ACCESS_DENIED);
  }
  // A valid control write is not answered here; it goes on through the checks to the store.
  return false;
}

Result<> VariableService::WriteMorLockValue(UINT8 value) {
  // The flag is up for this one call and comes down on failure too. Left set, later requests would
  // slip past the lock rules.
  mor_lock_pass_through_ = true;
  auto result = SetVariableCore(TextName(u"MemoryOverwriteRequestControlLock"),
                                &MEMORY_OVERWRITE_REQUEST_CONTROL_LOCK_GUID, kNvBsRt, 1, &value);
  mor_lock_pass_through_ = false;
  return result;
}

Result<> VariableService::DeleteInternally(const char16_t* name, const EFI_GUID& guid,
                                           bool& pass_through) {
  pass_through = true;
  auto result = SetVariableCore(TextName(name), &guid, 0, 0, nullptr);
  pass_through = false;
  return result;
}

void VariableService::MorEndOfDxeInit() {
  if (!mor_armed_) return;
  UINTN size = 0;
  const NameBytes control = TextName(u"MemoryOverwriteRequestControl");
  // Offering no room turns the read into a test for existence.
  auto probe = store_->GetVariable(control, MEMORY_ONLY_RESET_CONTROL_GUID, nullptr, size, nullptr);
  const bool exists = !probe && probe.error() == EFI_BUFFER_TOO_SMALL;
  // With tcg_present_ set, the lock variable is stored as 0, which means open. Otherwise both
  // variables are removed and rules keep them from being created again. Each delete comes before
  // its rule, because a lock-now rule refuses deletes as well.
  if (tcg_present_) {
    (void)WriteMorLockValue(0);
    return;
  }
  if (exists) {
    (void)DeleteInternally(u"MemoryOverwriteRequestControl", MEMORY_ONLY_RESET_CONTROL_GUID,
                           mor_control_pass_through_);
  }
  if (auto rule = CreateLockNowRule(MEMORY_ONLY_RESET_CONTROL_GUID, control)) {
    (void)policy_->Register(*rule);
  }
  (void)DeleteInternally(u"MemoryOverwriteRequestControlLock",
                         MEMORY_OVERWRITE_REQUEST_CONTROL_LOCK_GUID, mor_lock_pass_through_);
  if (auto rule = CreateLockNowRule(MEMORY_OVERWRITE_REQUEST_CONTROL_LOCK_GUID,
                                    TextName(u"MemoryOverwriteRequestControlLock"))) {
    (void)policy_->Register(*rule);
  }
}

void VariableService::EndOfDxe() {
  // The steps run once. MorEndOfDxeInit registers rules, so it must come before Lock. A StoreFull
  // during these first steps is gathered in boot_error_flag_ and stored by ErrorFlagSync; once
  // end_of_dxe_ is set, StoreFull edits the stored record instead.
  if (end_of_dxe_) return;
  MorEndOfDxeInit();
  (void)policy_->Lock();
  end_of_dxe_ = true;
  checks_->EndOfDxe();
  ErrorFlagSync();
}

void VariableService::ErrorFlagSync() {
  const NameBytes name = TextName(u"VarErrorFlag");
  auto found = store_->Find(name, kVarErrorFlagGuid, true);
  // An unchanged flag is not written again, which saves a new record.
  if (found && found->record.data_size == 1 && store_->DataOf(*found)[0] == boot_error_flag_) {
    return;
  }
  RecordUpdate update;
  update.name = name;
  update.guid = kVarErrorFlagGuid;
  update.data = ByteView(&boot_error_flag_, 1);
  update.attributes = kNvBsRt;
  (void)store_->UpdateRecord(update, found ? std::optional<Found>(*found) : std::nullopt);
}

void VariableService::StoreFull() {
  if (!end_of_dxe_) {
    // Nothing is stored yet: a value of 0xFF becomes 0xEF in memory, and ErrorFlagSync writes it
    // out at the end of DXE.
    boot_error_flag_ &= kStoreFullFlag;
    return;
  }
  // After the end of DXE the flag changes in place: clearing bits needs no new record.
  auto found = store_->Find(TextName(u"VarErrorFlag"), kVarErrorFlagGuid, true);
  if (!found || found->record.data_size < 1) return;
  const UINT8 current = store_->DataOf(*found)[0];
  const UINT8 flagged = current & kStoreFullFlag;
  if (flagged != current) (void)store_->OverwriteData(*found, 0, ByteView(&flagged, 1));
}

Result<> VariableService::StoreChanged(StoreKind store, size_t offset, size_t length) {
  return cache_.NoteUpdate(store, offset, length);
}

Result<> VariableService::ReadyToBoot() {
  if (store_->AtRuntime()) return Failure(EFI_UNSUPPORTED);
  if (!end_of_dxe_) EndOfDxe();
  if (!reclaimed_for_os_) {
    // Set before the attempt, so a failed reclaim is not repeated by a later call.
    reclaimed_for_os_ = true;
    (void)store_->ReclaimBeforeBoot();
  }
  return {};
}

Result<> VariableService::CloseCustomMode() {
  if (!AuthenticatedSupport()) return {};
  return auth_->CloseCustomMode();
}

Result<> VariableService::Freeze(const EFI_GUID& guid, NameBytes name) {
  // From the end of DXE on the policy takes no more rules. Before that, the new rule blocks
  // creating, changing and deleting the variable alike, and a second rule for the same name fails
  // with EFI_ALREADY_STARTED.
  if (end_of_dxe_) return Failure(EFI_ACCESS_DENIED);
  Buffer rule = TRY(CreateLockNowRule(guid, name));
  return policy_->Register(rule);
}

}  // namespace nv
