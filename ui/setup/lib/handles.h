// The handle database as the boot-option library asks it: the handles that carry a protocol, a
// protocol on one handle, and the handle that a device path leads to with what is left of the
// path behind it. Answers that the firmware cannot give are empty, not errors: the library
// passes over what it cannot see.
#pragma once

#include <optional>
#include <span>

#include "base/device_path/owned_path.h"
#include "base/pool.h"
#include "uefi/system_table.h"

// A handle buffer from the firmware, returned to the pool when it goes.
class HandleList {
 public:
  HandleList() = default;
  HandleList(Pooled<EFI_HANDLE> handles, UINTN count)
      : handles_(std::move(handles)), count_(count) {}

  std::span<EFI_HANDLE> View() const { return {handles_.get(), count_}; }
  EFI_HANDLE* begin() const { return handles_.get(); }
  EFI_HANDLE* end() const { return handles_.get() + count_; }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

 private:
  Pooled<EFI_HANDLE> handles_;
  UINTN count_ = 0;
};

// Every handle that carries the protocol, in the database's order.
HandleList HandlesWith(const EFI_GUID& protocol);
// Every handle.
HandleList EveryHandle();

void* ProtocolOn(EFI_HANDLE handle, const EFI_GUID& protocol);
template <typename Protocol>
Protocol* ProtocolOn(EFI_HANDLE handle, const EFI_GUID& guid) {
  return static_cast<Protocol*>(ProtocolOn(handle, guid));
}
inline bool HasProtocol(EFI_HANDLE handle, const EFI_GUID& protocol) {
  return ProtocolOn(handle, protocol) != nullptr;
}

// The handle's device path as a checked view into the handle database.
std::optional<DevicePathView> PathOfHandle(EFI_HANDLE handle);

// The handle closest to the end of `path` that carries the protocol, and the rest of the path
// behind that handle's part, as a view into `path`.
struct PathLead {
  EFI_HANDLE handle;
  DevicePathView remaining;
};
std::optional<PathLead> LeadOfPath(const EFI_GUID& protocol, DevicePathView path);

// The TPL the caller runs at.
EFI_TPL CurrentTpl();
