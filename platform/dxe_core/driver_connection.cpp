// ConnectController and DisconnectController: which drivers are offered a controller, in what
// order, and how they are stopped again together with their children.
#include <algorithm>

#include "platform/dxe_core/device_path_walk.h"
#include "platform/dxe_core/handle_database.h"

namespace dxe {

bool HandleDatabase::IsInstalledBinding(EFI_DRIVER_BINDING_PROTOCOL* binding) const {
  ScopedTpl lock(events_, TPL_NOTIFY);
  for (const Owned<Handle>& handle : handles_) {
    Interface* entry = FindInterface(*handle, EFI_DRIVER_BINDING_PROTOCOL_GUID);
    if (entry != nullptr && entry->interface == binding) return true;
  }
  return false;
}

// Drivers named by the caller come first, each image's bindings by falling version; then every
// other binding by falling version, the older installation first among equals.
Result<Vector<EFI_DRIVER_BINDING_PROTOCOL*>> HandleDatabase::DriverOrder(EFI_HANDLE* drivers) {
  ScopedTpl lock(events_, TPL_NOTIFY);
  struct Candidate {
    EFI_DRIVER_BINDING_PROTOCOL* binding;
    EFI_HANDLE binding_handle;
  };
  Vector<Candidate> all;
  for (const Owned<Handle>& handle : handles_) {
    Interface* entry = FindInterface(*handle, EFI_DRIVER_BINDING_PROTOCOL_GUID);
    if (entry != nullptr && entry->interface != nullptr) {
      TRY(all.Append(
          Candidate{static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(entry->interface), handle.get()}));
    }
  }
  // An insertion sort keeps equal versions in installation order and needs no memory.
  for (size_t index = 1; index < all.size(); ++index) {
    for (size_t at = index; at > 0 && all[at - 1].binding->Version < all[at].binding->Version;
         --at) {
      std::swap(all[at - 1], all[at]);
    }
  }

  Vector<EFI_DRIVER_BINDING_PROTOCOL*> order;
  auto take = [&](EFI_DRIVER_BINDING_PROTOCOL* binding) -> Result<> {
    if (std::find(order.begin(), order.end(), binding) == order.end()) {
      TRY(order.Append(binding));
    }
    return {};
  };
  for (EFI_HANDLE* image = drivers; image != nullptr && *image != nullptr; ++image) {
    for (const Candidate& candidate : all) {
      if (candidate.binding->ImageHandle == *image || candidate.binding_handle == *image) {
        TRY(take(candidate.binding));
      }
    }
  }
  for (const Candidate& candidate : all) TRY(take(candidate.binding));
  return order;
}

Result<> HandleDatabase::ConnectSingle(EFI_HANDLE controller,
                                       std::span<EFI_DRIVER_BINDING_PROTOCOL* const> drivers,
                                       EFI_DEVICE_PATH_PROTOCOL* remaining) {
  Vector<bool> offered;
  for (size_t index = 0; index < drivers.size(); ++index) TRY(offered.Append(false));
  bool started_one = false;
  // Every driver was installed when the order was made; a Start may unload another driver, and
  // only then is each one's binding looked for again among the handles.
  const UINT64 bindings_gone = bindings_gone_;
  // After each driver that takes the controller, the search begins again from the top: a driver
  // ahead of it may now find what it needs.
  for (bool took = true; took;) {
    took = false;
    for (size_t index = 0; index < drivers.size() && !took; ++index) {
      if (offered[index]) continue;
      EFI_DRIVER_BINDING_PROTOCOL* binding = drivers[index];
      if (bindings_gone_ != bindings_gone && !IsInstalledBinding(binding)) {
        offered[index] = true;
        continue;
      }
      if (!IsHandle(controller)) return Failure(EFI_INVALID_PARAMETER);
      if (EFI_ERROR(binding->Supported(binding, controller, remaining))) continue;
      offered[index] = true;
      took = true;
      if (!EFI_ERROR(binding->Start(binding, controller, remaining))) started_one = true;
    }
  }
  if (started_one) return {};
  // Asked to create no child at all: nothing needed doing.
  if (remaining != nullptr && IsEndNode(remaining)) return {};
  return Failure(EFI_NOT_FOUND);
}

Result<Vector<EFI_HANDLE>> HandleDatabase::ChildrenOf(EFI_HANDLE controller,
                                                      EFI_HANDLE agent) const {
  ScopedTpl lock(events_, TPL_NOTIFY);
  Vector<EFI_HANDLE> children;
  Handle* record = Find(controller);
  if (record == nullptr) return children;
  for (const Owned<Interface>& interface : record->interfaces) {
    for (const OpenRecord& open : interface->opens) {
      if (open.attributes != EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) continue;
      if (agent != nullptr && open.agent != agent) continue;
      if (std::find(children.begin(), children.end(), open.controller) == children.end()) {
        TRY(children.Append(open.controller));
      }
    }
  }
  return children;
}

Result<> HandleDatabase::ConnectController(EFI_HANDLE controller, EFI_HANDLE* drivers,
                                           EFI_DEVICE_PATH_PROTOCOL* remaining, bool recursive) {
  if (!IsHandle(controller)) return Failure(EFI_INVALID_PARAMETER);
  Vector<EFI_DRIVER_BINDING_PROTOCOL*> order = TRY(DriverOrder(drivers));
  const Result<> connected = ConnectSingle(controller, order, remaining);
  if (recursive) {
    // Children are connected whatever their parent's outcome; theirs is not reported.
    Vector<EFI_HANDLE> children = TRY(ChildrenOf(controller, nullptr));
    for (EFI_HANDLE child : children) {
      if (IsHandle(child)) (void)ConnectController(child, nullptr, nullptr, true);
    }
  }
  return connected;
}

Result<> HandleDatabase::DisconnectController(EFI_HANDLE controller, EFI_HANDLE driver,
                                              EFI_HANDLE child) {
  if (!IsHandle(controller) || (driver != nullptr && !IsHandle(driver)) ||
      (child != nullptr && !IsHandle(child))) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  Vector<EFI_HANDLE> managers;
  {
    ScopedTpl lock(events_, TPL_NOTIFY);
    Handle* record = Find(controller);
    for (const Owned<Interface>& interface : record->interfaces) {
      for (const OpenRecord& open : interface->opens) {
        if ((open.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) == 0) continue;
        if (driver != nullptr && open.agent != driver) continue;
        if (std::find(managers.begin(), managers.end(), open.agent) == managers.end()) {
          TRY(managers.Append(open.agent));
        }
      }
    }
  }
  bool tried = false;
  bool stopped = false;
  for (EFI_HANDLE manager : managers) {
    auto* binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(
        InterfaceOf(manager, EFI_DRIVER_BINDING_PROTOCOL_GUID));
    if (binding == nullptr || !IsHandle(controller)) continue;
    Vector<EFI_HANDLE> children = TRY(ChildrenOf(controller, manager));
    EFI_HANDLE* to_stop = children.data();
    UINTN stop_count = children.size();
    if (child != nullptr) {
      if (std::find(children.begin(), children.end(), child) == children.end()) continue;
      to_stop = &child;
      stop_count = 1;
    }
    tried = true;
    EFI_STATUS status = EFI_SUCCESS;
    if (stop_count != 0) status = binding->Stop(binding, controller, stop_count, to_stop);
    // The driver lets go of the controller itself only once it has no children left.
    if (!EFI_ERROR(status) && stop_count == children.size()) {
      status = binding->Stop(binding, controller, 0, nullptr);
    }
    if (!EFI_ERROR(status)) stopped = true;
  }
  if (tried && !stopped) return Failure(EFI_DEVICE_ERROR);
  return {};
}

}  // namespace dxe
