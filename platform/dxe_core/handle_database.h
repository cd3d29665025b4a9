// The handle and protocol database with the driver model: protocol installation and removal,
// OpenProtocol and its records, the searches, protocol notifications, and ConnectController and
// DisconnectController.
//
// A handle is the address of its record, but no EFI_HANDLE from a caller is ever dereferenced
// until it has been found among the live handles, so a destroyed or made-up handle is refused.
// Handles are kept in creation order, which is the order every search returns them in.
//
// Work on the database runs at TPL_NOTIFY. Driver-binding functions are always called with the
// level as the caller had it, and the records are looked up afresh after every such call,
// because a driver may change anything in between.
#pragma once

#include <span>

#include "base/allocator.h"
#include "base/vector.h"
#include "platform/dxe_core/events.h"
#include "uefi/driver_binding.h"
#include "uefi/system_table.h"

namespace dxe {

struct ProtocolInterfacePair {
  const EFI_GUID* protocol;
  void* interface;
};

class HandleDatabase final : public EventCloseObserver {
 public:
  explicit HandleDatabase(EventService& events);
  HandleDatabase(const HandleDatabase&) = delete;
  HandleDatabase& operator=(const HandleDatabase&) = delete;
  ~HandleDatabase();

  // The agent that HandleProtocol records its opens under: the core's own image handle.
  void SetCoreImageHandle(EFI_HANDLE handle) { core_image_ = handle; }

  Result<> InstallProtocolInterface(EFI_HANDLE* handle, const EFI_GUID* protocol,
                                    EFI_INTERFACE_TYPE type, void* interface);
  Result<> ReinstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol,
                                      void* old_interface, void* new_interface);
  Result<> UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol, void* interface);
  Result<> InstallMultiple(EFI_HANDLE* handle, std::span<const ProtocolInterfacePair> pairs);
  Result<> UninstallMultiple(EFI_HANDLE handle, std::span<const ProtocolInterfacePair> pairs);

  Result<> HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface);
  Result<> OpenProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface,
                        EFI_HANDLE agent, EFI_HANDLE controller, UINT32 attributes);
  Result<> CloseProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, EFI_HANDLE agent,
                         EFI_HANDLE controller);
  // The buffers these three return are the caller's, from the current allocator (the pool).
  Result<> OpenProtocolInformation(EFI_HANDLE handle, const EFI_GUID* protocol,
                                   EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** entries, UINTN* count);
  Result<> ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID*** protocols, UINTN* count);
  Result<> LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE search, const EFI_GUID* protocol, void* key,
                              UINTN* count, EFI_HANDLE** buffer);

  Result<> LocateHandle(EFI_LOCATE_SEARCH_TYPE search, const EFI_GUID* protocol, void* key,
                        UINTN* buffer_size, EFI_HANDLE* buffer);
  Result<> LocateDevicePath(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** device_path,
                            EFI_HANDLE* device);
  Result<> LocateProtocol(const EFI_GUID* protocol, void* registration, void** interface);
  Result<> RegisterProtocolNotify(const EFI_GUID* protocol, EFI_EVENT event, void** registration);

  // `drivers` is a null-terminated list of image handles to try first, or null.
  Result<> ConnectController(EFI_HANDLE controller, EFI_HANDLE* drivers,
                             EFI_DEVICE_PATH_PROTOCOL* remaining, bool recursive);
  Result<> DisconnectController(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child);

  bool IsHandle(EFI_HANDLE handle) const { return Find(handle) != nullptr; }
  // Drops every open record that `agent` holds, as an image's unloading requires.
  void CloseAllOpenedBy(EFI_HANDLE agent);
  // The interface of `protocol` on `handle`, without an open record.
  void* InterfaceOf(EFI_HANDLE handle, const EFI_GUID& protocol) const;

  void EventClosed(EFI_EVENT event) override;

 private:
  struct OpenRecord {
    EFI_HANDLE agent;
    EFI_HANDLE controller;
    UINT32 attributes;
    UINT32 open_count;
  };
  struct Interface {
    EFI_GUID protocol;
    void* interface;
    UINT64 sequence;  // when it was installed, for notifications
    Vector<OpenRecord> opens;
  };
  struct Handle {
    Vector<Owned<Interface>> interfaces;
  };
  struct Registration {
    EFI_GUID protocol;
    EFI_EVENT event;
    UINT64 seen;  // the last installation it has been told about
  };
  struct Found {
    Handle* handle;
    Interface* interface;
  };
  // How many interfaces of a protocol are installed: a lookup of one that none has (every
  // dependency expression waiting for it asks again after each driver) answers without walking
  // the handles.
  struct Tally {
    EFI_GUID protocol;
    size_t count;
  };

  Handle* Find(EFI_HANDLE handle) const;
  size_t LowerBound(const Handle* handle) const;
  Interface* FindInterface(Handle& handle, const EFI_GUID& protocol) const;
  size_t TallyIndex(const EFI_GUID& protocol) const;  // where it is or would go
  bool AnyInstalled(const EFI_GUID& protocol) const;
  Registration* FindRegistration(void* key) const;
  Result<Handle*> CreateHandle();
  void DestroyHandle(Handle* handle);
  void Notify(const EFI_GUID& protocol);
  Result<> CheckOpenAttributes(EFI_HANDLE handle, EFI_HANDLE agent, EFI_HANDLE controller,
                               UINT32 attributes) const;
  Result<Vector<EFI_HANDLE>> AgentsOpening(EFI_HANDLE handle, const EFI_GUID& protocol,
                                           void* interface, UINT32 attribute) const;
  // For Uninstall and Reinstall: stops every driver that holds the interface, drops the other
  // records, and fails with the drivers started again when something still holds it.
  Result<> ReleaseInterface(EFI_HANDLE handle, const EFI_GUID& protocol, void* interface);
  Result<Vector<EFI_HANDLE>> Search(EFI_LOCATE_SEARCH_TYPE search, const EFI_GUID* protocol,
                                    void* key, bool advance);
  Interface* NextFor(Registration& registration, Handle** owner) const;

  Result<Vector<EFI_DRIVER_BINDING_PROTOCOL*>> DriverOrder(EFI_HANDLE* drivers);
  Result<> ConnectSingle(EFI_HANDLE controller,
                         std::span<EFI_DRIVER_BINDING_PROTOCOL* const> drivers,
                         EFI_DEVICE_PATH_PROTOCOL* remaining);
  bool IsInstalledBinding(EFI_DRIVER_BINDING_PROTOCOL* binding) const;
  Result<Vector<EFI_HANDLE>> ChildrenOf(EFI_HANDLE controller, EFI_HANDLE agent) const;

  EventService& events_;
  EFI_HANDLE core_image_ = nullptr;
  UINT64 sequence_ = 0;
  // Counts the driver bindings that left their handles (uninstalled or replaced), so that a
  // connection asks whether its drivers are still installed only after one has.
  UINT64 bindings_gone_ = 0;
  Vector<Owned<Handle>> handles_;  // creation order
  Vector<Handle*> by_address_;     // sorted, for lookups
  Vector<Owned<Registration>> registrations_;
  Vector<Tally> tallies_;  // sorted by protocol; counts of 0 stay
};

}  // namespace dxe
