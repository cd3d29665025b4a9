// The early token service: every call reopens the database HOB, so nothing here outlives a
// move of the HOB list.
#include "pcd/early/early_token_service.h"

#include <cstring>

#include "base/hob_list.h"
#include "pcd/early/default_store.h"

namespace {

// Buffers of the default-store head alone hold no store.
constexpr UINTN kDefaultStoreHeadSize = 16;

}  // namespace

Result<> EarlyTokenService::Start() {
  const ByteView image = TRY(phase_.DatabaseImage());
  const auto header = TRY(ByteReader(image).Read<PcdDatabaseHeader>());
  if (header.InitLength < sizeof(PcdDatabaseHeader) || header.InitLength > image.size() ||
      header.AllSkuLength > image.size()) {
    return Failure(EFI_VOLUME_CORRUPTED);
  }
  const size_t working_size = size_t{header.InitLength} + header.ZeroAreaSize;
  const MutableByteView working = TRY(phase_.CreateGuidHob(kPcdDatabaseHobGuid, working_size));
  std::memset(working.data(), 0, working.size());
  std::memcpy(working.data(), image.data(), header.InitLength);
  const TokenDatabase database = TRY(TokenDatabase::Open(working));
  const MutableByteView callbacks =
      TRY(phase_.CreateGuidHob(kEarlyDatabaseFileGuid, database.TokenCount() * kCallbackStride));
  std::memset(callbacks.data(), 0, callbacks.size());
  return {};
}

Result<TokenDatabase> EarlyTokenService::Live() {
  const MutableByteView list = phase_.HobList();
  const auto hob = TRY(FindGuidHob(list, kPcdDatabaseHobGuid));
  if (!hob.has_value()) return Failure(EFI_NOT_FOUND);
  return TokenDatabase::Open(WritableData(list, *hob));
}

Result<MutableByteView> EarlyTokenService::CallbackTable(const TokenDatabase& database) {
  const MutableByteView list = phase_.HobList();
  const auto hob = TRY(FindGuidHob(list, kEarlyDatabaseFileGuid));
  if (!hob.has_value() || hob->data.size() < database.TokenCount() * kCallbackStride) {
    return Failure(EFI_NOT_FOUND);
  }
  return WritableData(list, *hob);
}

void EarlyTokenService::SetSku(UINTN sku) {
  auto database = Live();
  if (!database.has_value() || database->CurrentSkuId() != 0 || sku == 0 ||
      !database->IsSelectableSku(sku)) {
    return;
  }
  const auto image = phase_.DatabaseImage();
  if (image.has_value() && ApplySkuDeltas(*image, sku, *database)) database->SetCurrentSkuId(sku);
}

UINTN EarlyTokenService::GetSku() {
  const auto database = Live();
  return database.has_value() ? static_cast<UINTN>(database->CurrentSkuId()) : 0;
}

void* EarlyTokenService::Locate(TokenDatabase& database, UINTN number, size_t size) {
  const auto word = database.Word(number);
  if (!word.has_value()) return nullptr;
  UINT64 vpd_base = 0;
  if (word->Is(TokenClass::kVpd)) {
    // Read afresh at each VPD read: a module may have set the base since.
    const UINTN base_token = database.LookupSpaceToken(kBaseTokenSpace, kVpdBaseNumber);
    const void* base = LocateValue(database, base_token, sizeof(UINT64), 0, nullptr);
    if (base != nullptr) std::memcpy(&vpd_base, base, sizeof(vpd_base));
  }
  VariableReader* variables = word->IsVariableBacked() ? phase_.Variables() : nullptr;
  return LocateValue(database, number, size, vpd_base, variables);
}

UINT64 EarlyTokenService::Get(UINTN number, size_t size) {
  auto database = Live();
  if (!database.has_value()) return 0;
  const void* value = Locate(*database, number, size);
  UINT64 result = 0;
  if (value != nullptr) std::memcpy(&result, value, size);
  return result;
}

void* EarlyTokenService::GetPtr(UINTN number) {
  auto database = Live();
  return database.has_value() ? Locate(*database, number, 0) : nullptr;
}

UINTN EarlyTokenService::GetSize(UINTN number) {
  const auto database = Live();
  return database.has_value() ? database->SizeOf(number) : 0;
}

UINTN EarlyTokenService::SpaceToken(const EFI_GUID* space, UINTN number) {
  const auto database = Live();
  if (!database.has_value() || space == nullptr) return 0;
  return database->LookupSpaceToken(*space, number);
}

void EarlyTokenService::RunCallbacks(UINTN token, const EFI_GUID* space, UINTN number,
                                     const void* data, UINTN size) {
  for (size_t slot = 0; slot < kCallbacksPerToken; ++slot) {
    // A callback may cancel itself or register others: look at each slot as it is now.
    const auto database = Live();
    if (!database.has_value()) return;
    const auto table = CallbackTable(*database);
    if (!table.has_value() || token == 0 || token > database->TokenCount()) return;
    const auto function = reinterpret_cast<PCD_TOKEN_CALLBACK>(
        LoadFrom<UINTN>(*table, (token - 1) * kCallbackStride + slot * sizeof(UINTN)));
    if (function != nullptr) function(space, number, const_cast<void*>(data), size);
  }
}

Result<> EarlyTokenService::Set(UINTN number, const void* data, UINTN& size, bool pointer) {
  UINTN plain_tokens = 0;
  {
    const TokenDatabase database = TRY(Live());
    TRY(CheckSetSize(database, number, size, pointer));
    plain_tokens = database.PlainTokenCount();
  }
  if (number <= plain_tokens) RunCallbacks(number, nullptr, number, data, size);
  TokenDatabase database = TRY(Live());
  const TokenWord word = TRY(database.Word(number));
  // Values in the VPD region and in variables cannot be changed in PEI.
  if (word.Is(TokenClass::kVpd) || word.IsVariableBacked()) return Failure(EFI_INVALID_PARAMETER);
  return StoreValue(database, number, data, size, pointer);
}

Result<> EarlyTokenService::SetInSpace(const EFI_GUID* space, UINTN number, const void* data,
                                       UINTN& size, bool pointer) {
  const UINTN token = SpaceToken(space, number);
  if (token == 0) return Failure(EFI_NOT_FOUND);
  // Through a space the callbacks run before any check, so they see even a set that fails.
  RunCallbacks(token, space, number, data, size);
  return Set(token, data, size, pointer);
}

Result<UINTN> EarlyTokenService::CallbackToken(const TokenDatabase& database, const EFI_GUID* space,
                                               UINTN number) {
  const UINTN token = space != nullptr ? database.LookupSpaceToken(*space, number) : number;
  if (token == 0 || token > database.TokenCount()) return Failure(EFI_NOT_FOUND);
  return token;
}

Result<> EarlyTokenService::CallbackOnSet(const EFI_GUID* space, UINTN number,
                                          PCD_TOKEN_CALLBACK callback) {
  if (callback == nullptr) return Failure(EFI_INVALID_PARAMETER);
  const TokenDatabase database = TRY(Live());
  const UINTN token = TRY(CallbackToken(database, space, number));
  const MutableByteView table = TRY(CallbackTable(database));
  for (size_t slot = 0; slot < kCallbacksPerToken; ++slot) {
    const size_t at = (token - 1) * kCallbackStride + slot * sizeof(UINTN);
    if (LoadFrom<UINTN>(table, at) != 0) continue;
    const auto function = reinterpret_cast<UINTN>(callback);
    std::memcpy(table.data() + at, &function, sizeof(function));
    return {};
  }
  return Failure(EFI_OUT_OF_RESOURCES);
}

Result<> EarlyTokenService::CancelCallback(const EFI_GUID* space, UINTN number,
                                           PCD_TOKEN_CALLBACK callback) {
  if (callback == nullptr) return Failure(EFI_INVALID_PARAMETER);
  const TokenDatabase database = TRY(Live());
  const UINTN token = TRY(CallbackToken(database, space, number));
  const MutableByteView table = TRY(CallbackTable(database));
  for (size_t slot = 0; slot < kCallbacksPerToken; ++slot) {
    const size_t at = (token - 1) * kCallbackStride + slot * sizeof(UINTN);
    if (LoadFrom<UINTN>(table, at) != reinterpret_cast<UINTN>(callback)) continue;
    std::memset(table.data() + at, 0, sizeof(UINTN));
    return {};
  }
  return Failure(EFI_INVALID_PARAMETER);
}

Result<> EarlyTokenService::GetNextToken(const EFI_GUID* space, UINTN* number) {
  if (number == nullptr) return Failure(EFI_INVALID_PARAMETER);
  const TokenDatabase database = TRY(Live());
  if (space != nullptr) {
    if (database.SpaceTokenCount() == 0) return Failure(EFI_NOT_FOUND);
    return database.NextSpaceToken(*space, *number);
  }
  const UINTN plain_tokens = database.PlainTokenCount();
  if (*number > plain_tokens) return Failure(EFI_NOT_FOUND);
  if (*number + 1 > plain_tokens) {
    *number = 0;
    return Failure(EFI_NOT_FOUND);
  }
  *number += 1;
  return {};
}

Result<> EarlyTokenService::GetNextTokenSpace(const EFI_GUID** space) {
  if (space == nullptr) return Failure(EFI_INVALID_PARAMETER);
  const TokenDatabase database = TRY(Live());
  if (database.SpaceTokenCount() == 0) return Failure(EFI_NOT_FOUND);
  return database.NextTokenSpace(*space);
}

Result<> EarlyTokenService::GetInfo(const EFI_GUID* space, UINTN number, EFI_PCD_INFO* info) {
  if (info == nullptr) return Failure(EFI_INVALID_PARAMETER);
  const TokenDatabase database = TRY(Live());
  UINTN token = number;
  bool space_only = false;
  if (space == nullptr) {
    if (number > database.PlainTokenCount()) return Failure(EFI_NOT_FOUND);
    if (number == 0) {
      *info = {EFI_PCD_TYPE_8, 0, nullptr};
      return {};
    }
  } else {
    if (database.SpaceTokenCount() == 0 || !database.HasSpace(*space)) {
      return Failure(EFI_NOT_FOUND);
    }
    UINTN space_number = number;
    space_only = number == 0;
    if (space_only) TRY(database.NextSpaceToken(*space, space_number));
    token = database.LookupSpaceToken(*space, space_number);
    if (token == 0) return Failure(EFI_NOT_FOUND);
  }
  CHAR8* name = TRY(database.BuildName(token, space_only));
  if (space_only) {
    *info = {EFI_PCD_TYPE_8, 0, name};
  } else {
    *info = {TRY(database.Word(token)).Type(), database.SizeOf(token), name};
  }
  return {};
}

Result<> EarlyTokenService::OnEndOfPei() {
  const TokenDatabase database = TRY(Live());
  if (phase_.BootMode() == BOOT_ON_S3_RESUME || database.CurrentSkuId() != 0) return {};
  const ByteView image = TRY(phase_.DatabaseImage());
  const auto header = TRY(ByteReader(image).Read<PcdDatabaseHeader>());
  if (header.AllSkuLength > image.size()) return Failure(EFI_VOLUME_CORRUPTED);
  const MutableByteView whole = TRY(phase_.CreateGuidHob(kPcdDatabaseHobGuid, header.AllSkuLength));
  std::memcpy(whole.data(), image.data(), header.AllSkuLength);
  return {};
}

void EarlyTokenService::OnDefaultStoreIdSet(const void* data, UINTN size, PCD_TOKEN_CALLBACK self) {
  // A set of the wrong size fails after its callbacks: it is not the first set of the id.
  if (data == nullptr || size != sizeof(UINT16)) return;
  UINT16 store_id = 0;
  std::memcpy(&store_id, data, sizeof(store_id));
  const UINTN buffer_token = SpaceToken(&kBaseTokenSpace, kDefaultStoreBufferNumber);
  const UINTN buffer_size = GetSize(buffer_token);
  const auto* buffer = static_cast<const uint8_t*>(GetPtr(buffer_token));
  if (buffer_size > kDefaultStoreHeadSize && buffer != nullptr) {
    const ByteView bytes(buffer, buffer_size);
    const auto store = ReadDefaultVariableStore(bytes, GetSku(), store_id);
    if (store.has_value()) {
      const auto hob = phase_.CreateGuidHob(store->signature, store->image.size());
      if (hob.has_value()) {
        std::memcpy(hob->data(), store->image.data(), store->image.size());
        if (!store->complete) ApplyDefaultStoreDeltas(bytes, GetSku(), store_id, *hob);
      }
    }
  }
  // Only the first set of the default-store id has this effect.
  (void)CancelCallback(&kBaseTokenSpace, kDefaultStoreIdNumber, self);
}
