// Requests as the variable service's SMI handler reads them (variable_smi.h).
#include "storage/lib/variable_client.h"

namespace nv {
namespace {

constexpr EFI_STATUS kUnanswered = EFI_PROTOCOL_ERROR;

}  // namespace

Result<Owned<VariableClient>> VariableClient::Create(SmmCommunicator& smm) {
  auto client = TRY(Owned<VariableClient>::Make(smm));
  client->buffer_ = TRY(Buffer::Zeroed(kPayload + sizeof(UINTN)));
  TRY(client->Send(kVarGetPayloadSize, sizeof(UINTN)));
  const UINTN limit = LoadFrom<UINTN>(client->Payload());
  if (limit < sizeof(VarPropertyPayload) || limit > PayloadLimit(false)) {
    return Failure(EFI_PROTOCOL_ERROR);
  }
  client->buffer_ = TRY(Buffer::Zeroed(kPayload + limit));
  return client;
}

Result<> VariableClient::Send(UINTN function, size_t payload_size) {
  const CommunicateHeader message = {kSmmVarServiceGuid, sizeof(VarRequestHeader) + payload_size};
  const VarRequestHeader request = {function, kUnanswered};
  std::memcpy(buffer_.data(), &message, sizeof(message));
  std::memcpy(buffer_.data() + kMessage, &request, sizeof(request));
  TRY(smm_->Communicate(buffer_.MutableView().first(kPayload + payload_size)));
  return FromStatus(LoadFrom<VarRequestHeader>(buffer_.View().subspan(kMessage)).ReturnStatus);
}

template <typename Header>
Result<size_t> VariableClient::Place(const Header& header, NameBytes name) {
  const MutableByteView payload = Payload();
  if (name.size() > payload.size() - sizeof(Header)) return Failure(EFI_INVALID_PARAMETER);
  std::memcpy(payload.data(), &header, sizeof(header));
  std::memcpy(payload.data() + sizeof(header), name.data(), name.size());
  return sizeof(header) + name.size();
}

Result<> VariableClient::EnableCache() {
  VarCacheInfoPayload info = {};
  std::memcpy(Payload().data(), &info, sizeof(info));
  TRY(Send(kVarGetCacheInfo, std::max(sizeof(info), kVarCacheInfoPayloadMin)));
  info = LoadFrom<VarCacheInfoPayload>(Payload());
  if (info.FlashStoreSize < sizeof(StoreHeader) || info.VolatileStoreSize < sizeof(StoreHeader) ||
      info.FlashStoreSize > UINT32_MAX || info.VolatileStoreSize > UINT32_MAX ||
      info.HobStoreSize > UINT32_MAX) {
    return Failure(EFI_PROTOCOL_ERROR);
  }
  flags_ = TRY(Buffer::Zeroed(kFlags));
  // Each copy starts with its store's header Size, by which the service checks its room.
  auto make = [](UINTN size) -> Result<Buffer> {
    Buffer cache = TRY(Buffer::Zeroed(size));
    if (size >= sizeof(StoreHeader)) {
      const auto header = EmptyStoreHeader(false, static_cast<UINT32>(size));
      std::memcpy(cache.data(), &header, sizeof(header));
    }
    return cache;
  };
  Buffer flash = TRY(make(info.FlashStoreSize));
  volatile_cache_ = TRY(make(info.VolatileStoreSize));
  hob_cache_ = TRY(make(info.HobStoreSize));
  authenticated_ = info.Authenticated != 0;
  auto address = [](const Buffer& buffer) { return reinterpret_cast<UINTN>(buffer.data()); };
  const VarCacheContextPayload context = {reinterpret_cast<UINTN>(&FlagOf(kReadBusy)),
                                          reinterpret_cast<UINTN>(&FlagOf(kStale)),
                                          reinterpret_cast<UINTN>(&FlagOf(kHobMoved)),
                                          address(hob_cache_),
                                          address(flash),
                                          address(volatile_cache_)};
  std::memcpy(Payload().data(), &context, sizeof(context));
  TRY(Send(kVarSetCacheContext, sizeof(context)));
  TRY(Send(kVarSyncCache, 0));      // the copies start out whole
  flash_cache_ = std::move(flash);  // from now on GetVariable reads the copies
  return {};
}

VariableClient::ReadScope::ReadScope(VariableClient& client) : client_(client) {
  if (client_.FlagOf(kStale)) synced_ = client_.Send(kVarSyncCache, 0);
  client_.FlagOf(kReadBusy) = TRUE;
}

VariableClient::ReadScope::~ReadScope() { client_.FlagOf(kReadBusy) = FALSE; }

std::array<ByteView, 3> VariableClient::CachedStores() {
  const ByteView hob = FlagOf(kHobMoved) ? ByteView() : StoreBytes(hob_cache_.View());
  return {StoreBytes(volatile_cache_.View()), hob, StoreBytes(flash_cache_.View())};
}

bool VariableClient::Visible(const Record& record) const {
  return record.Live() && (!at_runtime_ || (record.attributes & EFI_VARIABLE_RUNTIME_ACCESS));
}

std::optional<Record> VariableClient::FindCachedIn(ByteView store, NameBytes name,
                                                   const EFI_GUID& guid, bool any_access) const {
  std::optional<Record> in_deleted;
  RecordWalk walk(store, authenticated_);
  while (auto record = walk.Next()) {
    if (!(any_access ? record->Live() : Visible(*record))) continue;
    if (record->vendor_guid != guid || record->name_size != name.size() ||
        std::memcmp(NameOf(store, *record).data(), name.data(), name.size()) != 0) {
      continue;
    }
    if (record->state == kStateAdded) return record;
    in_deleted = record;
  }
  return in_deleted;
}

Result<> VariableClient::GetCached(NameBytes name, const EFI_GUID& guid, UINT32* attributes,
                                   UINTN& data_size, void* data) {
  ReadScope scope(*this);
  TRY(scope.Synced());
  for (const ByteView store : CachedStores()) {
    const std::optional<Record> found = FindCachedIn(store, name, guid, false);
    if (!found) continue;
    if (attributes != nullptr) *attributes = found->attributes;
    if (found->data_size > data_size) {
      data_size = found->data_size;
      return Failure(EFI_BUFFER_TOO_SMALL);
    }
    if (data == nullptr && found->data_size != 0) return Failure(EFI_INVALID_PARAMETER);
    if (found->data_size != 0) std::memcpy(data, DataOf(store, *found).data(), found->data_size);
    data_size = found->data_size;
    return {};
  }
  return Failure(EFI_NOT_FOUND);
}

// The service's order and rules: the volatile store, the hand-off store, then the flash store
// without what the hand-off store also holds; a record on its way out is skipped when its newer
// copy is there. Where the last call stopped is kept, so that a whole listing is one walk.
Result<> VariableClient::GetNextCached(NameBytes previous, UINTN& name_size, CHAR16* name,
                                       EFI_GUID& guid) {
  ReadScope scope(*this);
  TRY(scope.Synced());
  const std::array<ByteView, 3> stores = CachedStores();
  constexpr size_t kHob = 1, kFlash = 2;
  size_t index = 0;
  size_t start = kFirstRecordOffset;
  if (previous.size() > sizeof(CHAR16)) {
    std::optional<Record> from;
    if (next_hint_) {
      auto record = ReadRecord(stores[next_hint_->store], next_hint_->offset, authenticated_);
      if (record && Visible(*record) && record->vendor_guid == guid &&
          record->name_size == previous.size() &&
          std::memcmp(NameOf(stores[next_hint_->store], *record).data(), previous.data(),
                      previous.size()) == 0) {
        from = record;
        index = next_hint_->store;
      }
    }
    for (size_t at = 0; !from && at < stores.size(); ++at) {
      from = FindCachedIn(stores[at], previous, guid, false);
      index = at;
    }
    if (!from) return Failure(EFI_INVALID_PARAMETER);
    start = from->NextOffset();
  }
  for (; index < stores.size(); ++index, start = kFirstRecordOffset) {
    const ByteView store = stores[index];
    RecordWalk walk(store, authenticated_, start);
    while (auto record = walk.Next()) {
      if (!Visible(*record)) continue;
      const ByteView record_name = NameOf(store, *record);
      if (record->state == kStateInDeletedTransition &&
          FindCachedIn(store, record_name, record->vendor_guid, true)->state == kStateAdded) {
        continue;
      }
      if (index == kFlash && FindCachedIn(stores[kHob], record_name, record->vendor_guid, true)) {
        continue;
      }
      if (record->name_size > name_size) {
        name_size = record->name_size;
        return Failure(EFI_BUFFER_TOO_SMALL);
      }
      std::memcpy(name, record_name.data(), record_name.size());
      guid = record->vendor_guid;
      name_size = record->name_size;
      next_hint_ = NextHint{index, record->offset};
      return {};
    }
  }
  return Failure(EFI_NOT_FOUND);
}

Result<> VariableClient::GetVariable(const CHAR16* name, const EFI_GUID& guid, UINT32* attributes,
                                     UINTN& data_size, void* data) {
  const NameBytes name_bytes = NameBytesOf(name);
  if (!flash_cache_.empty()) return GetCached(name_bytes, guid, attributes, data_size, data);
  // A variable larger than the buffer cannot exist: asking for less loses nothing.
  const size_t room = Payload().size() - sizeof(VarAccessPayload);
  if (name_bytes.size() > room) return Failure(EFI_NOT_FOUND);
  const UINTN asked = std::min<UINTN>(data_size, room - name_bytes.size());
  const size_t used = TRY(Place(VarAccessPayload{guid, asked, name_bytes.size(), 0}, name_bytes));
  auto read = Send(kVarGetVariable, used + asked);
  if (!read && read.error() != EFI_BUFFER_TOO_SMALL) return read;
  const auto reply = LoadFrom<VarAccessPayload>(Payload());
  if (attributes != nullptr) *attributes = reply.Attributes;
  if (read && reply.DataSize > asked) return Failure(EFI_PROTOCOL_ERROR);
  if (read && data == nullptr && reply.DataSize != 0) return Failure(EFI_INVALID_PARAMETER);
  if (read && reply.DataSize != 0) std::memcpy(data, Payload().data() + used, reply.DataSize);
  data_size = reply.DataSize;
  return read;
}

Result<> VariableClient::GetNextVariableName(UINTN& name_size, CHAR16* name, EFI_GUID& guid) {
  if (name_size < sizeof(CHAR16)) return Failure(EFI_INVALID_PARAMETER);
  size_t length = 0;
  while (length < name_size / sizeof(CHAR16) && name[length] != 0) ++length;
  if (length == name_size / sizeof(CHAR16)) return Failure(EFI_INVALID_PARAMETER);
  const NameBytes current(reinterpret_cast<const uint8_t*>(name), (length + 1) * sizeof(CHAR16));
  if (!flash_cache_.empty()) return GetNextCached(current, name_size, name, guid);
  const size_t room = (Payload().size() - sizeof(VarNextNamePayload)) & ~size_t{1};
  const UINTN area = std::min<UINTN>(name_size & ~UINTN{1}, room);
  if (current.size() > area) return Failure(EFI_INVALID_PARAMETER);
  const size_t used = TRY(Place(VarNextNamePayload{guid, area}, current));
  std::memset(Payload().data() + used, 0, sizeof(VarNextNamePayload) + area - used);
  auto next = Send(kVarGetNextVariableName, sizeof(VarNextNamePayload) + area);
  if (!next && next.error() != EFI_BUFFER_TOO_SMALL) return next;
  const auto reply = LoadFrom<VarNextNamePayload>(Payload());
  if (next) {
    if (reply.NameSize > area) return Failure(EFI_PROTOCOL_ERROR);
    std::memcpy(name, Payload().data() + sizeof(VarNextNamePayload), reply.NameSize);
    guid = reply.Guid;
  }
  name_size = reply.NameSize;
  return next;
}

Result<> VariableClient::SetVariable(const CHAR16* name, const EFI_GUID& guid, UINT32 attributes,
                                     UINTN data_size, const void* data) {
  if (data == nullptr && data_size != 0) return Failure(EFI_INVALID_PARAMETER);
  const NameBytes name_bytes = NameBytesOf(name);
  const size_t used =
      TRY(Place(VarAccessPayload{guid, data_size, name_bytes.size(), attributes}, name_bytes));
  if (data_size > Payload().size() - used) return Failure(EFI_INVALID_PARAMETER);
  if (data_size != 0) std::memcpy(Payload().data() + used, data, data_size);
  return Send(kVarSetVariable, used + data_size);
}

Result<VariableInfo> VariableClient::QueryVariableInfo(UINT32 attributes) {
  VarQueryPayload query = {};
  query.Attributes = attributes;
  std::memcpy(Payload().data(), &query, sizeof(query));
  TRY(Send(kVarQueryVariableInfo, std::max(sizeof(query), kVarQueryPayloadMin)));
  query = LoadFrom<VarQueryPayload>(Payload());
  return VariableInfo{query.MaximumVariableStorageSize, query.RemainingVariableStorageSize,
                      query.MaximumVariableSize};
}

Result<> VariableClient::Freeze(const CHAR16* name, const EFI_GUID& guid) {
  const NameBytes name_bytes = NameBytesOf(name);
  const size_t used = TRY(Place(VarNamePayload{guid, name_bytes.size()}, name_bytes));
  return Send(kVarFreezeVariable, used);
}

}  // namespace nv
