// The late token service: both databases under one numbering, the lock, the callback lists
// and the variables behind variable-backed tokens.
#include "pcd/late/late_token_service.h"

#include <cstring>
#include <string_view>

#include "uefi/system_table.h"

namespace {

// What a variable that a set creates gets when its token names no attributes.
constexpr UINT32 kNewVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

class LockHeld {
 public:
  explicit LockHeld(ServiceLock& lock) : lock_(lock) { lock_.Acquire(); }
  ~LockHeld() { lock_.Release(); }
  LockHeld(const LockHeld&) = delete;
  LockHeld& operator=(const LockHeld&) = delete;

 private:
  ServiceLock& lock_;
};

std::u16string_view NameOf(const CHAR16* name) { return std::u16string_view(name); }

}  // namespace

Result<LateTokenService> LateTokenService::Create(MutableByteView early, ByteView early_image,
                                                  Buffer late_image, VariableStore& variables,
                                                  ServiceLock& lock) {
  const auto header = TRY(ByteReader(late_image).Read<PcdDatabaseHeader>());
  if (header.InitLength < sizeof(PcdDatabaseHeader) || header.InitLength > late_image.size()) {
    return Failure(EFI_VOLUME_CORRUPTED);
  }
  Buffer late_working = TRY(Buffer::Zeroed(size_t{header.InitLength} + header.ZeroAreaSize));
  std::memcpy(late_working.data(), late_image.data(), header.InitLength);
  TokenDatabase late = TRY(TokenDatabase::Open(late_working.MutableView()));

  Buffer early_header;
  if (early.empty()) {
    early_header = TRY(Buffer::Zeroed(sizeof(PcdDatabaseHeader)));
    early = early_header.MutableView();
  }
  TokenDatabase early_database = TRY(TokenDatabase::Open(early));
  if (early_database.TokenCount() + late.TokenCount() > kMostTokens) {
    return Failure(EFI_VOLUME_CORRUPTED);
  }
  // PEI applied its SKU to the early database; the late one follows it.
  const UINT64 sku = early_database.CurrentSkuId();
  if (sku != 0) ApplySkuDeltas(late_image, sku, late);
  late.SetCurrentSkuId(sku);

  LateTokenService service(std::move(early_header), early_database, early_image,
                           std::move(late_image), std::move(late_working), late, variables, lock);
  const UINTN vpd_base = service.SpaceToken(&kBaseTokenSpace, kVpdBaseNumber);
  service.vpd_base_ = service.Get(vpd_base, sizeof(UINT64));
  return service;
}

Result<LateTokenService::Located> LateTokenService::Locate(UINTN number) {
  if (number == 0 || number > TotalCount()) return Failure(EFI_NOT_FOUND);
  if (number <= EarlyCount()) return Located{&early_, number};
  return Located{&late_, number - EarlyCount()};
}

Result<const TokenDatabase*> LateTokenService::DatabaseOf(UINTN number, UINTN& local) const {
  if (number == 0 || number > TotalCount()) return Failure(EFI_NOT_FOUND);
  if (number <= EarlyCount()) {
    local = number;
    return &early_;
  }
  local = number - EarlyCount();
  return &late_;
}

bool LateTokenService::IsPlain(UINTN number) const {
  const UINTN early = EarlyCount();
  return (number >= 1 && number <= early_.PlainTokenCount()) ||
         (number > early && number <= early + late_.PlainTokenCount());
}

void LateTokenService::SetSku(UINTN sku) {
  if (late_.CurrentSkuId() != 0 || sku == 0 || !late_.IsSelectableSku(sku)) return;
  // Deltas that reached the early database stay there even when the late one has none.
  if (!early_image_.empty() && !ApplySkuDeltas(early_image_, sku, early_)) return;
  if (ApplySkuDeltas(late_image_, sku, late_)) late_.SetCurrentSkuId(sku);
}

void* LateTokenService::LocateValue(UINTN number, size_t size) {
  const auto located = Locate(number);
  if (!located.has_value()) return nullptr;
  return ::LocateValue(*located->database, located->number, size, vpd_base_, variables_);
}

UINT64 LateTokenService::Get(UINTN number, size_t size) {
  LockHeld held(*lock_);
  const void* value = LocateValue(number, size);
  UINT64 result = 0;
  if (value != nullptr) std::memcpy(&result, value, size);
  return result;
}

void* LateTokenService::GetPtr(UINTN number) {
  LockHeld held(*lock_);
  return LocateValue(number, 0);
}

UINTN LateTokenService::GetSize(UINTN number) const {
  UINTN local = 0;
  const auto database = DatabaseOf(number, local);
  return database.has_value() ? (*database)->SizeOf(local) : 0;
}

UINTN LateTokenService::SpaceToken(const EFI_GUID* space, UINTN number) const {
  if (space == nullptr) return 0;
  if (early_.TokenCount() != 0) {
    if (const UINTN token = early_.LookupSpaceToken(*space, number)) return token;
  }
  return late_.LookupSpaceToken(*space, number);
}

void LateTokenService::RunCallbacks(UINTN token, const EFI_GUID* space, UINTN number,
                                    const void* data, UINTN size) {
  // Callbacks run without the lock and may register or cancel callbacks; each round finds the
  // next one registered before the set began.
  const UINT64 newest = next_order_;
  UINT64 last = 0;
  for (;;) {
    PCD_TOKEN_CALLBACK function = nullptr;
    {
      LockHeld held(*lock_);
      for (const Callback& callback : callbacks_) {
        if (callback.token == token && callback.order > last && callback.order < newest) {
          function = callback.function;
          last = callback.order;
          break;
        }
      }
    }
    if (function == nullptr) return;
    function(space, number, const_cast<void*>(data), size);
  }
}

Result<> LateTokenService::Set(UINTN number, const void* data, UINTN& size, bool pointer) {
  const Located located = TRY(Locate(number));
  TRY(CheckSetSize(*located.database, located.number, size, pointer));
  if (IsPlain(number)) RunCallbacks(number, nullptr, number, data, size);
  LockHeld held(*lock_);
  const TokenWord word = TRY(located.database->Word(located.number));
  if (word.Is(TokenClass::kVpd)) return Failure(EFI_INVALID_PARAMETER);
  if (word.Is(TokenClass::kVariable) || word.Is(TokenClass::kVariableString)) {
    return SetVariableBacked(*located.database, located.number, data, size, pointer);
  }
  return StoreValue(*located.database, located.number, data, size, pointer);
}

Result<> LateTokenService::SetInSpace(const EFI_GUID* space, UINTN number, const void* data,
                                      UINTN& size, bool pointer) {
  const UINTN token = SpaceToken(space, number);
  if (token == 0) return Failure(EFI_NOT_FOUND);
  RunCallbacks(token, space, number, data, size);
  return Set(token, data, size, pointer);
}

Result<> LateTokenService::SetVariableBacked(TokenDatabase& database, UINTN number,
                                             const void* data, UINTN size, bool pointer) {
  if (pointer && !database.SetPointerSize(number, size)) return Failure(EFI_INVALID_PARAMETER);
  const VariableBacking backing = TRY(database.Backing(number, 0));
  const size_t offset = backing.head.ValueOffset;
  UINTN existing = 0;
  const EFI_STATUS probe =
      variables_->GetVariable(backing.name, backing.vendor, nullptr, &existing, nullptr);
  if (probe != EFI_BUFFER_TOO_SMALL && probe != EFI_NOT_FOUND) return Failure(probe);

  UINT32 attributes = backing.head.Attributes;
  size_t length =
      probe == EFI_NOT_FOUND ? CollectVariableDefaults(backing.vendor, backing.name, {}) : existing;
  // The new value may reach past the variable as it is, or past what the defaults make.
  if (length < offset + size) length = offset + size;
  Buffer variable = TRY(Buffer::Zeroed(length));
  if (probe == EFI_BUFFER_TOO_SMALL) {
    UINT32 own_attributes = 0;
    // A variable that cannot be read again is not rewritten from zeros.
    TRY_STATUS(variables_->GetVariable(backing.name, backing.vendor, &own_attributes, &existing,
                                       variable.data()));
    if (attributes == 0) attributes = own_attributes;
  } else {
    CollectVariableDefaults(backing.vendor, backing.name, variable.MutableView());
    if (attributes == 0) attributes = kNewVariableAttributes;
  }
  if (size != 0) std::memcpy(variable.data() + offset, data, size);
  TRY_STATUS(variables_->SetVariable(backing.name, backing.vendor, attributes, variable.size(),
                                     variable.data()));
  return {};
}

size_t LateTokenService::CollectVariableDefaults(const EFI_GUID& vendor, const CHAR16* name,
                                                 MutableByteView buffer) const {
  size_t length = 0;
  for (UINTN token = 1; token <= TotalCount(); ++token) {
    UINTN local = 0;
    const TokenDatabase& database = **DatabaseOf(token, local);
    const auto word = database.Word(local);
    if (!word.has_value() || !word->IsVariableBacked()) continue;
    const UINTN size = database.SizeOf(local);
    const auto backing = database.Backing(local, size);
    if (!backing.has_value() || backing->vendor != vendor ||
        NameOf(backing->name) != NameOf(name)) {
      continue;
    }
    const size_t end = backing->head.ValueOffset + size;
    if (end > length) length = end;
    if (!buffer.empty() && end <= buffer.size() && size != 0) {
      std::memcpy(buffer.data() + backing->head.ValueOffset, backing->default_slot.data(), size);
    }
  }
  return length;
}

Result<> LateTokenService::CallbackOnSet(const EFI_GUID* space, UINTN number,
                                         PCD_TOKEN_CALLBACK callback) {
  if (callback == nullptr) return Failure(EFI_INVALID_PARAMETER);
  LockHeld held(*lock_);
  const UINTN token = space != nullptr ? SpaceToken(space, number) : number;
  if (token == 0 || token > TotalCount()) return Failure(EFI_NOT_FOUND);
  for (const Callback& existing : callbacks_) {
    if (existing.token == token && existing.function == callback) return {};
  }
  TRY(callbacks_.Append(Callback{token, callback, next_order_}));
  ++next_order_;
  return {};
}

Result<> LateTokenService::CancelCallback(const EFI_GUID* space, UINTN number,
                                          PCD_TOKEN_CALLBACK callback) {
  if (callback == nullptr) return Failure(EFI_INVALID_PARAMETER);
  LockHeld held(*lock_);
  const UINTN token = space != nullptr ? SpaceToken(space, number) : number;
  if (token == 0 || token > TotalCount()) return Failure(EFI_NOT_FOUND);
  for (size_t index = 0; index < callbacks_.size(); ++index) {
    if (callbacks_[index].token == token && callbacks_[index].function == callback) {
      callbacks_.Erase(index);
      return {};
    }
  }
  return Failure(EFI_INVALID_PARAMETER);
}

Result<> LateTokenService::GetNextToken(const EFI_GUID* space, UINTN* number) const {
  if (number == nullptr) return Failure(EFI_INVALID_PARAMETER);
  const UINTN early = EarlyCount();
  const UINTN early_plain = early_.PlainTokenCount();
  const UINTN late_plain = late_.PlainTokenCount();
  if (space == nullptr) {
    // Plain tokens: 1 to early_plain, then early + 1 to early + late_plain.
    const UINTN token = *number;
    if ((token > early_plain && token <= early) || token > early + late_plain) {
      return Failure(EFI_NOT_FOUND);
    }
    UINTN next = token + 1;
    if (next > early_plain && next <= early) next = early + 1;
    if (next > early + late_plain) {
      *number = 0;
      return Failure(EFI_NOT_FOUND);
    }
    *number = next;
    return {};
  }
  const bool early_spaces = early_.SpaceTokenCount() != 0;
  const bool late_spaces = late_.SpaceTokenCount() != 0;
  if (!early_spaces && !late_spaces) return Failure(EFI_NOT_FOUND);
  Result<> answer = Failure(EFI_NOT_FOUND);
  if (early_spaces) {
    answer = early_.NextSpaceToken(*space, *number);
    if (answer.has_value()) return answer;
  }
  // Past the space's last early token the number is 0 again, so the walk goes on with its first
  // late token.
  if (late_spaces) return late_.NextSpaceToken(*space, *number);
  return answer;
}

Result<> LateTokenService::GetNextTokenSpace(const EFI_GUID** space) {
  if (space == nullptr) return Failure(EFI_INVALID_PARAMETER);
  if (early_.SpaceTokenCount() == 0 && late_.SpaceTokenCount() == 0) {
    return Failure(EFI_NOT_FOUND);
  }
  if (spaces_.empty()) {
    for (const TokenDatabase* database : {&early_, &late_}) {
      if (database->SpaceTokenCount() == 0) continue;
      const EFI_GUID* next = nullptr;
      while (database->NextTokenSpace(next).has_value()) {
        bool known = false;
        for (const EFI_GUID* seen : spaces_) known = known || *seen == *next;
        if (known) continue;
        if (auto added = spaces_.Append(next); !added.has_value()) {
          spaces_.Clear();
          return added;
        }
      }
    }
  }
  if (spaces_.empty()) return Failure(EFI_NOT_FOUND);
  if (*space == nullptr) {
    *space = spaces_[0];
    return {};
  }
  for (size_t index = 0; index < spaces_.size(); ++index) {
    if (*spaces_[index] != **space) continue;
    if (index + 1 == spaces_.size()) {
      *space = nullptr;
      return Failure(EFI_NOT_FOUND);
    }
    *space = spaces_[index + 1];
    return {};
  }
  return Failure(EFI_NOT_FOUND);
}

Result<> LateTokenService::TokenInfo(UINTN token, bool space_only, EFI_PCD_INFO* info) const {
  UINTN local = 0;
  const TokenDatabase* database = TRY(DatabaseOf(token, local));
  CHAR8* name = TRY(database->BuildName(local, space_only));
  if (space_only) {
    *info = {EFI_PCD_TYPE_8, 0, name};
    return {};
  }
  const TokenWord word = TRY(database->Word(local));
  *info = {word.Type(), database->SizeOf(local), name};
  return {};
}

Result<> LateTokenService::SpaceInfo(const TokenDatabase& database, UINTN offset,
                                     const EFI_GUID& space, UINTN number,
                                     EFI_PCD_INFO* info) const {
  TRY(database.GuidIndex(space));
  UINTN space_number = number;
  if (number == 0) TRY(database.NextSpaceToken(space, space_number));
  const UINTN token = database.LookupSpaceToken(space, space_number);
  if (token == 0) return Failure(EFI_NOT_FOUND);
  // The map holds system-wide numbers; a late token outside the late database is damage.
  if (token <= offset || token > offset + database.TokenCount()) return Failure(EFI_NOT_FOUND);
  return TokenInfo(token, number == 0, info);
}

Result<> LateTokenService::GetInfo(const EFI_GUID* space, UINTN number, EFI_PCD_INFO* info) const {
  if (info == nullptr) return Failure(EFI_INVALID_PARAMETER);
  const UINTN early = EarlyCount();
  if (space == nullptr) {
    if ((number > early_.PlainTokenCount() && number <= early) ||
        number > early + late_.PlainTokenCount()) {
      return Failure(EFI_NOT_FOUND);
    }
    if (number == 0) {
      *info = {EFI_PCD_TYPE_8, 0, nullptr};
      return {};
    }
    return TokenInfo(number, false, info);
  }
  const bool early_spaces = early_.SpaceTokenCount() != 0;
  const bool late_spaces = late_.SpaceTokenCount() != 0;
  if (!early_spaces && !late_spaces) return Failure(EFI_NOT_FOUND);
  Result<> answer = Failure(EFI_NOT_FOUND);
  if (early_spaces) {
    answer = SpaceInfo(early_, 0, *space, number, info);
    if (answer.has_value()) return answer;
  }
  if (late_spaces) return SpaceInfo(late_, early, *space, number, info);
  return answer;
}

void LateTokenService::FreezeReadOnlyVariables(VariableFreezer& freezer) const {
  for (UINTN token = 1; token <= TotalCount(); ++token) {
    UINTN local = 0;
    const TokenDatabase& database = **DatabaseOf(token, local);
    const auto word = database.Word(local);
    if (!word.has_value() || !word->IsVariableBacked()) continue;
    const auto backing = database.Backing(local, 0);
    if (backing.has_value() && (backing->head.Property & kVarPropertyReadOnly) != 0) {
      freezer.Freeze(backing->name, backing->vendor);
    }
  }
}
