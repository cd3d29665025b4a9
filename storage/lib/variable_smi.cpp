// The variable service's SMI dispatch.
#include "storage/lib/variable_smi.h"

#include <algorithm>

namespace nv {
namespace {

// Turns one communication buffer into one call on the variable service. Handle checks the buffer's
// size and place, reads the function number and passes the payload to Dispatch, which either
// answers directly or hands over to a method for requests with names or addresses. Those methods
// work on copy_, a single buffer shared by all requests, so a request must be finished before the
// next one starts. Results go back into the caller's payload, and Handle writes the status last.
constexpr UINTN kMaxUintn = ~UINTN{0};

// The name at the start of `area`, which the caller says is `name_size` bytes: up to its first
// terminator, which must lie inside.
std::optional<NameBytes> NameIn(ByteView area, UINTN name_size) {
  // Refusing a size beyond the area here keeps the loop's loads inside it. A size below one
  // character cannot hold even the terminator.
  if (name_size < sizeof(CHAR16) || name_size > area.size()) return std::nullopt;
  // An odd size leaves its last byte unread: with 7 bytes, characters are read at 0, 2 and 4, and
  // a terminator at 4 gives a name of 6 bytes, terminator included.
  for (size_t at = 0; at + sizeof(CHAR16) <= name_size; at += sizeof(CHAR16)) {
    if (LoadFrom<CHAR16>(area, at) == 0) return area.first(at + sizeof(CHAR16));
  }
  return std::nullopt;
}

}  // namespace

// The handler keeps references to the service and the guard, so both must outlive it. The buffer
// allocated here also fixes the largest payload that Handle accepts.
Result<Owned<VariableSmiHandler>> VariableSmiHandler::Create(VariableService& service,
                                                             const SmramGuard& guard) {
  auto handler = TRY(Owned<VariableSmiHandler>::Make(service, guard));
  handler->copy_ = TRY(Buffer::Allocate(PayloadLimit(service.Store().Authenticated())));
  return handler;
}

void VariableSmiHandler::Handle(void* buffer, UINTN size) {
  if (buffer == nullptr || size < sizeof(VarRequestHeader)) return;
  const size_t payload_size = size - sizeof(VarRequestHeader);
  // This bound is what lets the later copies of `size` bytes into copy_ go without a check of
  // their own.
  if (payload_size > copy_.size() || !guard_.IsOutsideSmram(buffer, size)) return;
  auto* bytes = static_cast<uint8_t*>(buffer);
  // The function number is read once into a local, so a later change in the buffer cannot alter
  // which case runs.
  const auto header = LoadFrom<VarRequestHeader>(BytesAt(bytes, sizeof(VarRequestHeader)));
  bool answer = true;
  const EFI_STATUS status =
      Dispatch(header.Function, bytes + sizeof(VarRequestHeader), payload_size, answer);
  if (answer) {
    std::memcpy(bytes + offsetof(VarRequestHeader, ReturnStatus), &status, sizeof(status));
  }
}

// Clearing `answer` makes Handle leave ReturnStatus as the caller wrote it; the EFI_SUCCESS
// returned beside it is then never seen. Other refusals return an error that does reach the
// caller.
EFI_STATUS VariableSmiHandler::Dispatch(UINTN function, uint8_t* payload, size_t size,
                                        bool& answer) {
  const auto too_small = [&](size_t minimum) {
    if (size >= minimum) return false;
    answer = false;
    return true;
  };
  switch (function) {
    case kVarGetVariable:
    case kVarSetVariable:
      if (too_small(sizeof(VarAccessPayload))) return EFI_SUCCESS;
      return GetVariable(payload, size, function == kVarSetVariable);
    case kVarGetNextVariableName:
      if (too_small(sizeof(VarNextNamePayload))) return EFI_SUCCESS;
      return GetNextVariableName(payload, size);
    case kVarQueryVariableInfo: {
      // The minimum of 32 bytes covers the packed structure, which takes 28: three 8-byte sizes
      // and the 4-byte attributes.
      if (too_small(kVarQueryPayloadMin)) return EFI_SUCCESS;
      auto query = LoadFrom<VarQueryPayload>(BytesAt(payload, sizeof(VarQueryPayload)));
      auto info = service_.QueryVariableInfo(query.Attributes);
      if (!info) return info.error();
      query.MaximumVariableStorageSize = info->maximum_storage_size;
      query.RemainingVariableStorageSize = info->remaining_storage_size;
      query.MaximumVariableSize = info->maximum_variable_size;
      // Only the 24 bytes before Attributes are written back, as that field is input.
      std::memcpy(payload, &query, offsetof(VarQueryPayload, Attributes));
      return EFI_SUCCESS;
    }
    case kVarReadyToBoot:
      return StatusOf(service_.ReadyToBoot());
    case kVarExitBootServices:
      service_.ExitBootServices();
      return EFI_SUCCESS;
    case kVarFreezeVariable:
      if (service_.AtEndOfDxe()) return EFI_ACCESS_DENIED;
      // Freeze reads from copy_ alone, so the payload must be copied before the call.
      std::memcpy(copy_.data(), payload, size);
      return Freeze(size);
    case kVarSetProperty:
      if (service_.AtEndOfDxe()) return EFI_ACCESS_DENIED;
      if (size < sizeof(VarPropertyPayload)) return EFI_ACCESS_DENIED;
      return Property(payload, size, true);
    case kVarGetProperty:
      if (too_small(sizeof(VarPropertyPayload))) return EFI_SUCCESS;
      return Property(payload, size, false);
    case kVarGetPayloadSize: {
      if (too_small(sizeof(UINTN))) return EFI_SUCCESS;
      // The reported limit is the copy buffer's size, the same value Handle compares against, and
      // it excludes the request header.
      const UINTN limit = copy_.size();
      std::memcpy(payload, &limit, sizeof(limit));
      return EFI_SUCCESS;
    }
    case kVarSetCacheContext:
      if (size < sizeof(VarCacheContextPayload) || service_.AtEndOfDxe()) return EFI_ACCESS_DENIED;
      std::memcpy(copy_.data(), payload, sizeof(VarCacheContextPayload));
      return SetCacheContext(size);
    case kVarSyncCache:
      return StatusOf(service_.Cache().Flush());
    case kVarGetCacheInfo: {
      if (too_small(kVarCacheInfoPayloadMin)) return EFI_SUCCESS;
      const VariableStore& store = service_.Store();
      VarCacheInfoPayload info = {};
      info.HobStoreSize = store.StoreBytesOf(StoreKind::kHob).size();
      info.FlashStoreSize = store.StoreBytesOf(StoreKind::kFlash).size();
      info.VolatileStoreSize = store.StoreBytesOf(StoreKind::kVolatile).size();
      info.Authenticated = store.Authenticated() ? 1 : 0;
      // The copy is cut to the caller's size because the accepted minimum can be below the
      // structure: on x86-64 it takes 25 bytes, so a 16-byte payload receives just the first two
      // sizes.
      std::memcpy(payload, &info, std::min(sizeof(info), size));
      return EFI_SUCCESS;
    }
    case kVarCloseCustomMode:
      return StatusOf(service_.CloseCustomMode());
    case kVarGetStatistics:
    default:
      return EFI_UNSUPPORTED;
  }
}

// Serves both reading and writing, since the two share a layout; `set` picks the direction after
// the common checks.
EFI_STATUS VariableSmiHandler::GetVariable(uint8_t* payload, size_t size, bool set) {
  MutableByteView copy = Copy().first(size);
  std::memcpy(copy.data(), payload, size);
  auto request = LoadFrom<VarAccessPayload>(copy);
  constexpr size_t kHeader = sizeof(VarAccessPayload);
  UINTN end = 0;
  // The order matters: the sums are proven not to wrap and to end within the payload before the
  // name's last character is loaded. On x86-64, with DataSize 4 and NameSize 6, the header takes
  // 36 bytes, `end` is 46, the terminator must be at 40 and the data starts at 42.
  if (request.DataSize > kMaxUintn - kHeader ||
      __builtin_add_overflow(kHeader + request.DataSize, request.NameSize, &end) || end > size ||
      request.NameSize < sizeof(CHAR16) ||
      LoadFrom<CHAR16>(copy, kHeader + (request.NameSize & ~UINTN{1}) - sizeof(CHAR16)) != 0) {
    return EFI_ACCESS_DENIED;
  }
  // Keeps the processor from running ahead with sizes that the check above refuses.
  SpeculationBarrier();
  const auto name = NameIn(copy.subspan(kHeader), request.NameSize);
  if (!name) return EFI_ACCESS_DENIED;
  // The data starts after the full NameSize, even when an earlier terminator makes the name
  // shorter.
  uint8_t* data = copy.data() + kHeader + request.NameSize;
  if (set) {
    // The source stays stored in the service between calls, so it is set for each write instead of
    // relying on what an earlier caller left.
    service_.SetRequestSource(RequestSource::kUntrusted);
    return StatusOf(service_.SetVariableCore(*name, &request.Guid, request.Attributes,
                                             request.DataSize,
                                             request.DataSize != 0 ? data : nullptr));
  }
  UINT32 attributes = 0;
  UINTN data_size = request.DataSize;
  auto read = service_.GetVariable(*name, request.Guid, &attributes, data_size, data);
  // The attributes and size are written back on failure too, so the caller gets whatever size the
  // service left in data_size along with the error.
  request.Attributes = attributes;
  request.DataSize = data_size;
  std::memcpy(copy.data(), &request, sizeof(request));
  std::memcpy(payload, copy.data(), size);
  return StatusOf(read);
}

EFI_STATUS VariableSmiHandler::GetNextVariableName(uint8_t* payload, size_t size) {
  MutableByteView copy = Copy().first(size);
  std::memcpy(copy.data(), payload, size);
  auto request = LoadFrom<VarNextNamePayload>(copy);
  constexpr size_t kHeader = sizeof(VarNextNamePayload);
  const size_t area = size - kHeader;
  // The terminator is looked for at the end of the whole area, not at NameSize, because the
  // service gets the whole area as its name buffer. On x86-64 a payload of 64 bytes has a 24-byte
  // header and an area of 40, so the character at 62 must be zero.
  if (request.NameSize > kMaxUintn - kHeader || kHeader + request.NameSize > size ||
      area < sizeof(CHAR16) ||
      LoadFrom<CHAR16>(copy, kHeader + (area & ~size_t{1}) - sizeof(CHAR16)) != 0) {
    return EFI_ACCESS_DENIED;
  }
  SpeculationBarrier();
  UINTN name_size = request.NameSize;
  auto next = service_.GetNextVariableName(name_size, copy.subspan(kHeader), request.Guid);
  request.NameSize = name_size;
  std::memcpy(copy.data(), &request, sizeof(request));
  std::memcpy(payload, copy.data(), size);
  return StatusOf(next);
}

EFI_STATUS VariableSmiHandler::Property(uint8_t* payload, size_t size, bool set) {
  MutableByteView copy = Copy().first(size);
  std::memcpy(copy.data(), payload, size);
  auto request = LoadFrom<VarPropertyPayload>(copy);
  constexpr size_t kHeader = sizeof(VarPropertyPayload);
  if (request.NameSize > kMaxUintn - kHeader || kHeader + request.NameSize > size) {
    return EFI_ACCESS_DENIED;
  }
  SpeculationBarrier();
  const auto name = NameIn(copy.subspan(kHeader), request.NameSize);
  // The first terminator must be the last whole character: NameSize 8 with a terminator at offset
  // 4 gives a 6-byte name and is refused, while NameSize 7 passes.
  if (!name || name->size() != (request.NameSize & ~UINTN{1})) return EFI_ACCESS_DENIED;
  if (set) return StatusOf(service_.Checks().PropertySet(*name, request.Guid, request.Property));
  auto property = service_.Checks().PropertyGet(*name, request.Guid);
  // Unlike a variable read, a failed lookup leaves the caller's payload untouched.
  if (!property) return property.error();
  request.Property = *property;
  std::memcpy(copy.data(), &request, sizeof(request));
  std::memcpy(payload, copy.data(), size);
  return EFI_SUCCESS;
}

EFI_STATUS VariableSmiHandler::Freeze(size_t size) {
  if (size < sizeof(VarNamePayload)) return EFI_ACCESS_DENIED;
  const auto request = LoadFrom<VarNamePayload>(copy_);
  constexpr size_t kHeader = sizeof(VarNamePayload);
  // The subtraction cannot wrap because shorter payloads were refused above.
  if (request.NameSize > size - kHeader) return EFI_ACCESS_DENIED;
  const auto name = NameIn(copy_.View().subspan(kHeader, size - kHeader), request.NameSize);
  if (!name) return EFI_ACCESS_DENIED;
  return StatusOf(service_.Freeze(request.Guid, *name));
}

// The caches live outside SMRAM and may be changed by their owner at any time: every address is
// checked before it is read, each cache's size is read once, and no cache may be smaller than
// the store that is copied into it.
EFI_STATUS VariableSmiHandler::SetCacheContext(size_t) {
  const auto context = LoadFrom<VarCacheContextPayload>(copy_);
  // The HOB cache is missing from this test because it is optional; zero there means none, and its
  // checks are skipped below.
  if (context.ReadBusy == 0 || context.Stale == 0 || context.HobMoved == 0 ||
      context.FlashCache == 0 || context.VolatileCache == 0) {
    return EFI_ACCESS_DENIED;
  }
  for (UINTN flag : {context.ReadBusy, context.Stale, context.HobMoved}) {
    if (!guard_.IsOutsideSmram(flag, 1)) return EFI_ACCESS_DENIED;
  }
  const VariableStore& store = service_.Store();
  const auto cache_fits = [&](UINTN cache, StoreKind kind) {
    // The header's range is checked first because the size is read from it; the full range can
    // only be checked once that size is known.
    if (!guard_.IsOutsideSmram(cache, sizeof(StoreHeader))) return false;
    UINT32 cache_size = 0;
    std::memcpy(&cache_size, reinterpret_cast<const uint8_t*>(cache) + offsetof(StoreHeader, Size),
                sizeof(cache_size));
    return cache_size >= sizeof(StoreHeader) && cache_size >= store.StoreBytesOf(kind).size() &&
           guard_.IsOutsideSmram(cache, cache_size);
  };
  if (!cache_fits(context.FlashCache, StoreKind::kFlash) ||
      !cache_fits(context.VolatileCache, StoreKind::kVolatile) ||
      (context.HobCache != 0 && !cache_fits(context.HobCache, StoreKind::kHob))) {
    return EFI_ACCESS_DENIED;
  }
  // Configure is reached only after every check has passed, so a refused request leaves the
  // earlier cache setup as it was.
  CacheContext cache;
  cache.read_busy = reinterpret_cast<volatile UINT8*>(context.ReadBusy);
  cache.stale = reinterpret_cast<volatile UINT8*>(context.Stale);
  cache.hob_moved = reinterpret_cast<volatile UINT8*>(context.HobMoved);
  cache.hob_cache = reinterpret_cast<uint8_t*>(context.HobCache);
  cache.flash_cache = reinterpret_cast<uint8_t*>(context.FlashCache);
  cache.volatile_cache = reinterpret_cast<uint8_t*>(context.VolatileCache);
  service_.Cache().Configure(cache, store);
  return EFI_SUCCESS;
}

}  // namespace nv
