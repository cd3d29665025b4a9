#include "platform/dxe_core/handle_database.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/dxe_core/device_path_walk.h"

namespace dxe {
namespace {

constexpr UINT32 kByDriverExclusive = EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE;

// Memory handed to a caller, who frees it with FreePool.
template <typename T>
Result<T*> CallerArray(size_t count) {
  // NOLINTNEXTLINE(bugprone-sizeof-expression): an entry may itself be a pointer (a GUID's).
  constexpr size_t kEntry = sizeof(T);
  // An empty answer is still a buffer the caller can free.
  const size_t bytes = kEntry * (count == 0 ? 1 : count);
  if (count > SIZE_MAX / kEntry) return Failure(EFI_OUT_OF_RESOURCES);
  void* memory = CurrentAllocator().Allocate(bytes);
  if (memory == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
  return static_cast<T*>(memory);
}

}  // namespace

HandleDatabase::HandleDatabase(EventService& events) : events_(events) {
  events_.SetCloseObserver(this);
}

HandleDatabase::~HandleDatabase() { events_.SetCloseObserver(nullptr); }

// --- Records ----------------------------------------------------------------------------------

size_t HandleDatabase::LowerBound(const Handle* handle) const {
  auto found =
      std::lower_bound(by_address_.begin(), by_address_.end(), handle, std::less<const Handle*>());
  return static_cast<size_t>(found - by_address_.begin());
}

HandleDatabase::Handle* HandleDatabase::Find(EFI_HANDLE handle) const {
  const auto* wanted = static_cast<const Handle*>(handle);
  const size_t index = LowerBound(wanted);
  if (handle == nullptr || index == by_address_.size() || by_address_[index] != wanted) {
    return nullptr;
  }
  return by_address_[index];
}

HandleDatabase::Interface* HandleDatabase::FindInterface(Handle& handle,
                                                         const EFI_GUID& protocol) const {
  for (Owned<Interface>& interface : handle.interfaces) {
    if (interface->protocol == protocol) return interface.get();
  }
  return nullptr;
}

namespace {

// An order on GUIDs for the tallies' binary search: their two words as numbers.
bool Before(const EFI_GUID& a, const EFI_GUID& b) {
  uint64_t first[2], second[2];
  std::memcpy(first, &a, sizeof(first));
  std::memcpy(second, &b, sizeof(second));
  return first[0] != second[0] ? first[0] < second[0] : first[1] < second[1];
}

}  // namespace

size_t HandleDatabase::TallyIndex(const EFI_GUID& protocol) const {
  size_t low = 0, high = tallies_.size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (Before(tallies_[middle].protocol, protocol)) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

bool HandleDatabase::AnyInstalled(const EFI_GUID& protocol) const {
  const size_t index = TallyIndex(protocol);
  return index < tallies_.size() && tallies_[index].protocol == protocol &&
         tallies_[index].count != 0;
}

HandleDatabase::Registration* HandleDatabase::FindRegistration(void* key) const {
  for (const Owned<Registration>& registration : registrations_) {
    if (registration.get() == key) return registration.get();
  }
  return nullptr;
}

void* HandleDatabase::InterfaceOf(EFI_HANDLE handle, const EFI_GUID& protocol) const {
  ScopedTpl lock(events_, TPL_NOTIFY);
  Handle* record = Find(handle);
  if (record == nullptr) return nullptr;
  Interface* interface = FindInterface(*record, protocol);
  return interface != nullptr ? interface->interface : nullptr;
}

Result<HandleDatabase::Handle*> HandleDatabase::CreateHandle() {
  TRY(handles_.Reserve(handles_.size() + 1));
  TRY(by_address_.Reserve(by_address_.size() + 1));
  Owned<Handle> handle = TRY(Owned<Handle>::Make());
  Handle* record = handle.get();
  (void)by_address_.Insert(LowerBound(record), record);
  (void)handles_.Append(std::move(handle));
  return record;
}

void HandleDatabase::DestroyHandle(Handle* handle) {
  // Records elsewhere that name this handle would otherwise outlive it, and its address may be
  // handed out again.
  for (Owned<Handle>& other : handles_) {
    for (Owned<Interface>& interface : other->interfaces) {
      Vector<OpenRecord>& opens = interface->opens;
      for (size_t index = opens.size(); index-- > 0;) {
        if (opens[index].agent == handle || opens[index].controller == handle) opens.Erase(index);
      }
    }
  }
  by_address_.Erase(LowerBound(handle));
  for (size_t index = 0; index < handles_.size(); ++index) {
    if (handles_[index].get() == handle) {
      handles_.Erase(index);
      break;
    }
  }
}

void HandleDatabase::Notify(const EFI_GUID& protocol) {
  for (const Owned<Registration>& registration : registrations_) {
    if (registration->protocol == protocol) (void)events_.Signal(registration->event);
  }
}

void HandleDatabase::EventClosed(EFI_EVENT event) {
  ScopedTpl lock(events_, TPL_NOTIFY);
  for (size_t index = registrations_.size(); index-- > 0;) {
    if (registrations_[index]->event == event) registrations_.Erase(index);
  }
}

void HandleDatabase::CloseAllOpenedBy(EFI_HANDLE agent) {
  ScopedTpl lock(events_, TPL_NOTIFY);
  for (Owned<Handle>& handle : handles_) {
    for (Owned<Interface>& interface : handle->interfaces) {
      Vector<OpenRecord>& opens = interface->opens;
      for (size_t index = opens.size(); index-- > 0;) {
        if (opens[index].agent == agent) opens.Erase(index);
      }
    }
  }
}

// --- Installing and removing ------------------------------------------------------------------

Result<> HandleDatabase::InstallProtocolInterface(EFI_HANDLE* handle, const EFI_GUID* protocol,
                                                  EFI_INTERFACE_TYPE type, void* interface) {
  if (handle == nullptr || protocol == nullptr || type != EFI_NATIVE_INTERFACE) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  ScopedTpl lock(events_, TPL_NOTIFY);
  Handle* record = nullptr;
  if (*handle != nullptr) {
    record = Find(*handle);
    if (record == nullptr || FindInterface(*record, *protocol) != nullptr) {
      return Failure(EFI_INVALID_PARAMETER);
    }
  }
  size_t tally = TallyIndex(*protocol);
  if (tally == tallies_.size() || tallies_[tally].protocol != *protocol) {
    TRY(tallies_.Insert(tally, Tally{*protocol, 0}));
  }
  auto entry = Owned<Interface>::Make(Interface{*protocol, interface, 0, {}});
  if (!entry.has_value()) return Failure(EFI_OUT_OF_RESOURCES);
  const bool created = record == nullptr;
  if (created) record = TRY(CreateHandle());
  (*entry)->sequence = ++sequence_;
  if (!record->interfaces.Append(std::move(*entry)).has_value()) {
    if (created) DestroyHandle(record);
    return Failure(EFI_OUT_OF_RESOURCES);
  }
  ++tallies_[tally].count;
  *handle = record;
  Notify(*protocol);
  return {};
}

Result<Vector<EFI_HANDLE>> HandleDatabase::AgentsOpening(EFI_HANDLE handle,
                                                         const EFI_GUID& protocol, void* interface,
                                                         UINT32 attribute) const {
  ScopedTpl lock(events_, TPL_NOTIFY);
  Vector<EFI_HANDLE> agents;
  Handle* record = Find(handle);
  Interface* entry = record != nullptr ? FindInterface(*record, protocol) : nullptr;
  if (entry == nullptr || entry->interface != interface) return agents;
  for (const OpenRecord& open : entry->opens) {
    if ((open.attributes & attribute) == 0) continue;
    if (std::find(agents.begin(), agents.end(), open.agent) == agents.end()) {
      TRY(agents.Append(open.agent));
    }
  }
  return agents;
}

Result<> HandleDatabase::ReleaseInterface(EFI_HANDLE handle, const EFI_GUID& protocol,
                                          void* interface) {
  Vector<EFI_HANDLE> drivers =
      TRY(AgentsOpening(handle, protocol, interface, EFI_OPEN_PROTOCOL_BY_DRIVER));
  bool stopped_one = false;
  for (EFI_HANDLE driver : drivers) {
    if (DisconnectController(handle, driver, nullptr).has_value()) stopped_one = true;
  }
  {
    ScopedTpl lock(events_, TPL_NOTIFY);
    Handle* record = Find(handle);
    Interface* entry = record != nullptr ? FindInterface(*record, protocol) : nullptr;
    if (entry == nullptr || entry->interface != interface) return Failure(EFI_NOT_FOUND);
    // Those who only looked at the interface lose it without being asked.
    constexpr UINT32 kPassive = EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL |
                                EFI_OPEN_PROTOCOL_GET_PROTOCOL | EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
    Vector<OpenRecord>& opens = entry->opens;
    for (size_t index = opens.size(); index-- > 0;) {
      if ((opens[index].attributes & kPassive) != 0) opens.Erase(index);
    }
    if (opens.empty()) return {};
  }
  // Children, exclusive users or a driver that would not stop still hold it: undo the stops.
  if (stopped_one) (void)ConnectController(handle, nullptr, nullptr, true);
  return Failure(EFI_ACCESS_DENIED);
}

Result<> HandleDatabase::UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol,
                                                    void* interface) {
  if (protocol == nullptr) return Failure(EFI_INVALID_PARAMETER);
  {
    ScopedTpl lock(events_, TPL_NOTIFY);
    Handle* record = Find(handle);
    if (record == nullptr) return Failure(EFI_INVALID_PARAMETER);
    Interface* entry = FindInterface(*record, *protocol);
    if (entry == nullptr || entry->interface != interface) return Failure(EFI_NOT_FOUND);
  }
  TRY(ReleaseInterface(handle, *protocol, interface));
  ScopedTpl lock(events_, TPL_NOTIFY);
  Handle* record = Find(handle);
  if (record == nullptr) return Failure(EFI_NOT_FOUND);
  for (size_t index = 0; index < record->interfaces.size(); ++index) {
    if (record->interfaces[index]->protocol == *protocol &&
        record->interfaces[index]->interface == interface) {
      record->interfaces.Erase(index);
      --tallies_[TallyIndex(*protocol)].count;
      if (*protocol == EFI_DRIVER_BINDING_PROTOCOL_GUID) ++bindings_gone_;
      if (record->interfaces.empty()) DestroyHandle(record);
      return {};
    }
  }
  return Failure(EFI_NOT_FOUND);
}

Result<> HandleDatabase::ReinstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol,
                                                    void* old_interface, void* new_interface) {
  if (protocol == nullptr) return Failure(EFI_INVALID_PARAMETER);
  {
    ScopedTpl lock(events_, TPL_NOTIFY);
    Handle* record = Find(handle);
    if (record == nullptr) return Failure(EFI_INVALID_PARAMETER);
    Interface* entry = FindInterface(*record, *protocol);
    if (entry == nullptr || entry->interface != old_interface) return Failure(EFI_NOT_FOUND);
  }
  TRY(ReleaseInterface(handle, *protocol, old_interface));
  {
    ScopedTpl lock(events_, TPL_NOTIFY);
    Handle* record = Find(handle);
    Interface* entry = record != nullptr ? FindInterface(*record, *protocol) : nullptr;
    if (entry == nullptr || entry->interface != old_interface) return Failure(EFI_NOT_FOUND);
    entry->interface = new_interface;
    entry->sequence = ++sequence_;
    if (*protocol == EFI_DRIVER_BINDING_PROTOCOL_GUID) ++bindings_gone_;
    Notify(*protocol);
  }
  // Drivers may now bind to the new interface, the old ones among them.
  (void)ConnectController(handle, nullptr, nullptr, true);
  return {};
}

Result<> HandleDatabase::InstallMultiple(EFI_HANDLE* handle,
                                         std::span<const ProtocolInterfacePair> pairs) {
  if (handle == nullptr) return Failure(EFI_INVALID_PARAMETER);
  // Notifications wait until every interface is in place.
  ScopedTpl lock(events_, TPL_NOTIFY);
  for (const ProtocolInterfacePair& pair : pairs) {
    if (pair.protocol == nullptr || *pair.protocol != kDevicePathProtocolGuid) continue;
    auto* path = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(pair.interface);
    EFI_HANDLE existing = nullptr;
    if (path != nullptr && LocateDevicePath(&kDevicePathProtocolGuid, &path, &existing) &&
        IsEndNode(path)) {
      return Failure(EFI_ALREADY_STARTED);
    }
  }
  const EFI_HANDLE original = *handle;
  for (size_t index = 0; index < pairs.size(); ++index) {
    const Result<> installed = InstallProtocolInterface(
        handle, pairs[index].protocol, EFI_NATIVE_INTERFACE, pairs[index].interface);
    if (!installed.has_value()) {
      for (size_t undo = index; undo-- > 0;) {
        (void)UninstallProtocolInterface(*handle, pairs[undo].protocol, pairs[undo].interface);
      }
      *handle = original;
      return installed;
    }
  }
  return {};
}

Result<> HandleDatabase::UninstallMultiple(EFI_HANDLE handle,
                                           std::span<const ProtocolInterfacePair> pairs) {
  for (size_t index = 0; index < pairs.size(); ++index) {
    if (UninstallProtocolInterface(handle, pairs[index].protocol, pairs[index].interface)) {
      continue;
    }
    // All or nothing: what was removed comes back.
    for (size_t undo = index; undo-- > 0;) {
      EFI_HANDLE again = IsHandle(handle) ? handle : nullptr;
      (void)InstallProtocolInterface(&again, pairs[undo].protocol, EFI_NATIVE_INTERFACE,
                                     pairs[undo].interface);
      handle = again;
    }
    return Failure(EFI_INVALID_PARAMETER);
  }
  return {};
}

// --- Opening and closing ----------------------------------------------------------------------

Result<> HandleDatabase::CheckOpenAttributes(EFI_HANDLE handle, EFI_HANDLE agent,
                                             EFI_HANDLE controller, UINT32 attributes) const {
  switch (attributes) {
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      if (!IsHandle(agent) || !IsHandle(controller) || handle == controller) {
        return Failure(EFI_INVALID_PARAMETER);
      }
      return {};
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case kByDriverExclusive:
      if (!IsHandle(agent) || !IsHandle(controller)) return Failure(EFI_INVALID_PARAMETER);
      return {};
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (!IsHandle(agent)) return Failure(EFI_INVALID_PARAMETER);
      return {};
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
      return {};
    default:
      return Failure(EFI_INVALID_PARAMETER);
  }
}

Result<> HandleDatabase::HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol,
                                        void** interface) {
  return OpenProtocol(handle, protocol, interface, core_image_, nullptr,
                      EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

Result<> HandleDatabase::OpenProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface,
                                      EFI_HANDLE agent, EFI_HANDLE controller, UINT32 attributes) {
  if (protocol == nullptr) return Failure(EFI_INVALID_PARAMETER);
  const bool test_only = attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
  if (!test_only) {
    if (interface == nullptr) return Failure(EFI_INVALID_PARAMETER);
    *interface = nullptr;
  }
  // Exclusive opens may first stop the drivers that hold the interface; that happens once.
  bool stopped_holders = false;
  for (;;) {
    Vector<EFI_HANDLE> holders;
    {
      ScopedTpl lock(events_, TPL_NOTIFY);
      Handle* record = Find(handle);
      if (record == nullptr) return Failure(EFI_INVALID_PARAMETER);
      TRY(CheckOpenAttributes(handle, agent, controller, attributes));
      Interface* entry = FindInterface(*record, *protocol);
      if (entry == nullptr) return Failure(EFI_UNSUPPORTED);
      if (test_only) return {};

      bool held_exclusively = false;
      bool held_by_driver = false;
      for (const OpenRecord& open : entry->opens) {
        if ((open.attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0) held_exclusively = true;
        if ((open.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) held_by_driver = true;
        const bool same = open.agent == agent && open.attributes == attributes;
        if (same &&
            (attributes == EFI_OPEN_PROTOCOL_BY_DRIVER || attributes == kByDriverExclusive)) {
          *interface = entry->interface;
          return Failure(EFI_ALREADY_STARTED);
        }
      }
      const bool wants_exclusive = (attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0;
      if (attributes == EFI_OPEN_PROTOCOL_BY_DRIVER) {
        for (const OpenRecord& open : entry->opens) {
          if ((open.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 && open.agent != agent) {
            return Failure(EFI_ACCESS_DENIED);
          }
        }
        if (held_exclusively) return Failure(EFI_ACCESS_DENIED);
      }
      if (wants_exclusive) {
        if (held_exclusively) return Failure(EFI_ACCESS_DENIED);
        if (held_by_driver) {
          if (stopped_holders) return Failure(EFI_ACCESS_DENIED);
          for (const OpenRecord& open : entry->opens) {
            if ((open.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 &&
                std::find(holders.begin(), holders.end(), open.agent) == holders.end()) {
              TRY(holders.Append(open.agent));
            }
          }
        }
      }
      if (holders.empty()) {
        for (OpenRecord& open : entry->opens) {
          if (open.agent == agent && open.controller == controller &&
              open.attributes == attributes) {
            ++open.open_count;
            *interface = entry->interface;
            return {};
          }
        }
        TRY(entry->opens.Append(OpenRecord{agent, controller, attributes, 1}));
        *interface = entry->interface;
        return {};
      }
    }
    for (EFI_HANDLE holder : holders) (void)DisconnectController(handle, holder, nullptr);
    stopped_holders = true;
  }
}

Result<> HandleDatabase::CloseProtocol(EFI_HANDLE handle, const EFI_GUID* protocol,
                                       EFI_HANDLE agent, EFI_HANDLE controller) {
  ScopedTpl lock(events_, TPL_NOTIFY);
  Handle* record = Find(handle);
  if (record == nullptr || protocol == nullptr || !IsHandle(agent) ||
      (controller != nullptr && !IsHandle(controller))) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  Interface* entry = FindInterface(*record, *protocol);
  if (entry == nullptr) return Failure(EFI_NOT_FOUND);
  bool closed = false;
  Vector<OpenRecord>& opens = entry->opens;
  for (size_t index = opens.size(); index-- > 0;) {
    if (opens[index].agent == agent && opens[index].controller == controller) {
      opens.Erase(index);
      closed = true;
    }
  }
  if (!closed) return Failure(EFI_NOT_FOUND);
  return {};
}

Result<> HandleDatabase::OpenProtocolInformation(EFI_HANDLE handle, const EFI_GUID* protocol,
                                                 EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** entries,
                                                 UINTN* count) {
  if (protocol == nullptr || entries == nullptr || count == nullptr) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  ScopedTpl lock(events_, TPL_NOTIFY);
  Handle* record = Find(handle);
  if (record == nullptr) return Failure(EFI_INVALID_PARAMETER);
  Interface* entry = FindInterface(*record, *protocol);
  if (entry == nullptr) return Failure(EFI_NOT_FOUND);
  auto* copy = TRY(CallerArray<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY>(entry->opens.size()));
  for (size_t index = 0; index < entry->opens.size(); ++index) {
    const OpenRecord& open = entry->opens[index];
    copy[index] = {open.agent, open.controller, open.attributes, open.open_count};
  }
  *entries = copy;
  *count = entry->opens.size();
  return {};
}

Result<> HandleDatabase::ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID*** protocols,
                                            UINTN* count) {
  if (protocols == nullptr || count == nullptr) return Failure(EFI_INVALID_PARAMETER);
  ScopedTpl lock(events_, TPL_NOTIFY);
  Handle* record = Find(handle);
  if (record == nullptr) return Failure(EFI_INVALID_PARAMETER);
  auto* list = TRY(CallerArray<EFI_GUID*>(record->interfaces.size()));
  for (size_t index = 0; index < record->interfaces.size(); ++index) {
    list[index] = &record->interfaces[index]->protocol;
  }
  *protocols = list;
  *count = record->interfaces.size();
  return {};
}

// --- Searching --------------------------------------------------------------------------------

HandleDatabase::Interface* HandleDatabase::NextFor(Registration& registration,
                                                   Handle** owner) const {
  Interface* next = nullptr;
  for (const Owned<Handle>& handle : handles_) {
    Interface* entry = FindInterface(*handle, registration.protocol);
    if (entry != nullptr && entry->sequence > registration.seen &&
        (next == nullptr || entry->sequence < next->sequence)) {
      next = entry;
      *owner = handle.get();
    }
  }
  return next;
}

Result<Vector<EFI_HANDLE>> HandleDatabase::Search(EFI_LOCATE_SEARCH_TYPE search,
                                                  const EFI_GUID* protocol, void* key,
                                                  bool advance) {
  Vector<EFI_HANDLE> found;
  switch (search) {
    case AllHandles:
      for (const Owned<Handle>& handle : handles_) TRY(found.Append(handle.get()));
      break;
    case ByProtocol:
      if (protocol == nullptr) return Failure(EFI_INVALID_PARAMETER);
      if (!AnyInstalled(*protocol)) break;
      for (const Owned<Handle>& handle : handles_) {
        if (FindInterface(*handle, *protocol) != nullptr) TRY(found.Append(handle.get()));
      }
      break;
    case ByRegisterNotify: {
      Registration* registration = FindRegistration(key);
      if (registration == nullptr) return Failure(EFI_INVALID_PARAMETER);
      Handle* owner = nullptr;
      if (Interface* next = NextFor(*registration, &owner)) {
        TRY(found.Append(owner));
        if (advance) registration->seen = next->sequence;
      }
      break;
    }
    default:
      return Failure(EFI_INVALID_PARAMETER);
  }
  if (found.empty()) return Failure(EFI_NOT_FOUND);
  return found;
}

Result<> HandleDatabase::LocateHandle(EFI_LOCATE_SEARCH_TYPE search, const EFI_GUID* protocol,
                                      void* key, UINTN* buffer_size, EFI_HANDLE* buffer) {
  if (buffer_size == nullptr) return Failure(EFI_INVALID_PARAMETER);
  ScopedTpl lock(events_, TPL_NOTIFY);
  Vector<EFI_HANDLE> found = TRY(Search(search, protocol, key, false));
  const UINTN needed = found.size() * sizeof(EFI_HANDLE);
  if (*buffer_size < needed) {
    *buffer_size = needed;
    return Failure(EFI_BUFFER_TOO_SMALL);
  }
  if (buffer == nullptr) return Failure(EFI_INVALID_PARAMETER);
  // Only an answer that reached the caller moves a notification on.
  if (search == ByRegisterNotify) (void)Search(search, protocol, key, true);
  std::memcpy(buffer, found.data(), needed);
  *buffer_size = needed;
  return {};
}

Result<> HandleDatabase::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE search, const EFI_GUID* protocol,
                                            void* key, UINTN* count, EFI_HANDLE** buffer) {
  if (count == nullptr || buffer == nullptr) return Failure(EFI_INVALID_PARAMETER);
  *count = 0;
  *buffer = nullptr;
  ScopedTpl lock(events_, TPL_NOTIFY);
  Vector<EFI_HANDLE> found = TRY(Search(search, protocol, key, true));
  EFI_HANDLE* list = TRY(CallerArray<EFI_HANDLE>(found.size()));
  std::memcpy(list, found.data(), found.size() * sizeof(EFI_HANDLE));
  *buffer = list;
  *count = found.size();
  return {};
}

Result<> HandleDatabase::LocateProtocol(const EFI_GUID* protocol, void* registration,
                                        void** interface) {
  if (protocol == nullptr || interface == nullptr) return Failure(EFI_INVALID_PARAMETER);
  *interface = nullptr;
  ScopedTpl lock(events_, TPL_NOTIFY);
  if (registration != nullptr) {
    Registration* record = FindRegistration(registration);
    if (record == nullptr) return Failure(EFI_INVALID_PARAMETER);
    Handle* owner = nullptr;
    Interface* next = NextFor(*record, &owner);
    if (next == nullptr) return Failure(EFI_NOT_FOUND);
    record->seen = next->sequence;
    *interface = next->interface;
    return {};
  }
  if (!AnyInstalled(*protocol)) return Failure(EFI_NOT_FOUND);
  for (const Owned<Handle>& handle : handles_) {
    if (Interface* entry = FindInterface(*handle, *protocol)) {
      *interface = entry->interface;
      return {};
    }
  }
  return Failure(EFI_NOT_FOUND);
}

Result<> HandleDatabase::RegisterProtocolNotify(const EFI_GUID* protocol, EFI_EVENT event,
                                                void** registration) {
  if (protocol == nullptr || registration == nullptr || !events_.IsEvent(event)) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  ScopedTpl lock(events_, TPL_NOTIFY);
  Owned<Registration> record =
      TRY(Owned<Registration>::Make(Registration{*protocol, event, sequence_}));
  *registration = record.get();
  TRY(registrations_.Append(std::move(record)));
  return {};
}

Result<> HandleDatabase::LocateDevicePath(const EFI_GUID* protocol,
                                          EFI_DEVICE_PATH_PROTOCOL** device_path,
                                          EFI_HANDLE* device) {
  if (protocol == nullptr || device_path == nullptr || *device_path == nullptr ||
      device == nullptr) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  const EFI_DEVICE_PATH_PROTOCOL* source = *device_path;
  // A handle's path matches when it is a whole-node prefix of the source; the longest wins.
  Vector<size_t> boundaries;
  bool out_of_memory = false;
  const size_t source_bytes = TRY(WalkFirstInstance(source, [&](size_t offset) {
    if (!boundaries.Append(offset).has_value()) out_of_memory = true;
  }));
  if (out_of_memory) return Failure(EFI_OUT_OF_RESOURCES);

  ScopedTpl lock(events_, TPL_NOTIFY);
  Handle* best = nullptr;
  size_t best_bytes = 0;
  for (const Owned<Handle>& handle : handles_) {
    if (FindInterface(*handle, *protocol) == nullptr) continue;
    Interface* path = FindInterface(*handle, kDevicePathProtocolGuid);
    if (path == nullptr || path->interface == nullptr) continue;
    const auto* own = static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path->interface);
    auto own_bytes = FirstInstanceBytes(own);
    if (!own_bytes.has_value() || *own_bytes > source_bytes) continue;
    if (std::find(boundaries.begin(), boundaries.end(), *own_bytes) == boundaries.end()) continue;
    if (std::memcmp(own, source, *own_bytes) != 0) continue;
    if (best == nullptr || *own_bytes > best_bytes) {
      best = handle.get();
      best_bytes = *own_bytes;
    }
  }
  if (best == nullptr) return Failure(EFI_NOT_FOUND);
  *device = best;
  *device_path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(
      reinterpret_cast<uint8_t*>(*device_path) + best_bytes);
  return {};
}

}  // namespace dxe
