// The IPv4 driver binding.
#include "network/ip4/ip4_driver.h"

#include <algorithm>
#include <new>

#include "base/allocator.h"
#include "base/print/format.h"
#include "uefi/ip4_config2.h"

namespace ip4 {

namespace {

// Gives each adapter it is started on an IPv4 service and takes it away again. Start holds the
// adapter's ARP service binding by driver, then StartService builds the service, lists it in
// services_ and publishes its two protocols; Stop undoes this in reverse order. Stop is also
// called for child handles the driver holds, so it first works out which service a handle belongs
// to. The IPsec watch fills one pointer that all services read through its address.
void FreeService(Service* service) {
  service->~Service();
  CurrentAllocator().Release(service);
}

}  // namespace

Driver::~Driver() {
  for (Service* service : services_) FreeService(service);
  // Null once IpSecInstalled has found the protocol and closed the event itself.
  if (ipsec_watch_ != nullptr) BootServices()->CloseEvent(ipsec_watch_);
}

Result<> Driver::WatchIpSec() {
  EFI_BOOT_SERVICES* boot = BootServices();
  TRY_STATUS(
      boot->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IpSecInstalled, this, &ipsec_watch_));
  EFI_GUID guid = EFI_IPSEC2_PROTOCOL_GUID;
  TRY_STATUS(boot->RegisterProtocolNotify(&guid, ipsec_watch_, &ipsec_registration_));
  // One that is there already counts as just installed.
  return FromStatus(boot->SignalEvent(ipsec_watch_));
}

void EFIAPI Driver::IpSecInstalled(EFI_EVENT, void* self) {
  auto* driver = static_cast<Driver*>(self);
  EFI_GUID guid = EFI_IPSEC2_PROTOCOL_GUID;
  void* found = nullptr;
  // The signal sent by WatchIpSec may find nothing; the event then stays open and the next
  // installation triggers it again.
  if (EFI_ERROR(driver->BootServices()->LocateProtocol(&guid, nullptr, &found))) return;
  // Services were given the address of this field, so those started earlier see the protocol too.
  driver->ipsec_ = static_cast<EFI_IPSEC2_PROTOCOL*>(found);
  // The first protocol found is kept, and the watch ends with it.
  driver->BootServices()->CloseEvent(driver->ipsec_watch_);
  driver->ipsec_watch_ = nullptr;
}

// Knows adapters by their own handle only; for the handle of an ARP or managed network child it
// gives null, and Stop searches for those itself.
Service* Driver::ServiceOf(EFI_HANDLE controller) {
  for (Service* service : services_) {
    if (service->Controller() == controller) return service;
  }
  return nullptr;
}

Result<> Driver::Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  for (EFI_GUID guid :
       {EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID, EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID}) {
    // A test open hands out no interface and needs no close. The first protocol that is absent
    // ends the check with its error.
    TRY_STATUS(BootServices()->OpenProtocol(controller, &guid, nullptr, Image(), controller,
                                            EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
  }
  return {};
}

Result<> Driver::Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_BOOT_SERVICES* boot = BootServices();
  EFI_GUID binding_guid = EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID;
  // This driver's own binding on the handle means the adapter already has a service.
  if (!EFI_ERROR(boot->OpenProtocol(controller, &binding_guid, nullptr, Image(), controller,
                                    EFI_OPEN_PROTOCOL_TEST_PROTOCOL))) {
    return Failure(EFI_ALREADY_STARTED);
  }
  // The ARP service binding is held by driver, so that the managed network stops this service
  // before its bindings go (and a disconnected adapter takes the service with it).
  EFI_GUID arp_binding_guid = EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID;
  void* arp_binding = nullptr;
  TRY_STATUS(boot->OpenProtocol(controller, &arp_binding_guid, &arp_binding, Image(), controller,
                                EFI_OPEN_PROTOCOL_BY_DRIVER));
  const EFI_STATUS status = StartService(controller);
  // Without this a failed start would leave the adapter's ARP binding held with no service behind
  // it.
  if (EFI_ERROR(status)) boot->CloseProtocol(controller, &arp_binding_guid, Image(), controller);
  return FromStatus(status);
}

// Each step that fails undoes the ones before it, newest first; the ARP binding is left to Start.
EFI_STATUS Driver::StartService(EFI_HANDLE controller) {
  EFI_BOOT_SERVICES* boot = BootServices();
  EFI_GUID binding_guid = EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID;
  void* memory = CurrentAllocator().Allocate(sizeof(Service));
  if (memory == nullptr) return EFI_OUT_OF_RESOURCES;
  auto* service = new (memory) Service(boot, runtime_, Image(), controller, &ipsec_);
  if (auto started = service->Start(); !started || !services_.Append(service)) {
    FreeService(service);
    // Tells the two failures apart: the service's own error, or a list that could not grow.
    return started ? EFI_OUT_OF_RESOURCES : started.error();
  }
  EFI_GUID config_guid = EFI_IP4_CONFIG2_PROTOCOL_GUID;
  EFI_HANDLE handle = controller;
  // Both protocols go on in one call, so a failure of either leaves neither behind.
  EFI_STATUS status =
      boot->InstallMultipleProtocolInterfaces(&handle, &binding_guid, service->Binding(),
                                              &config_guid, service->Config().Protocol(), nullptr);
  if (!EFI_ERROR(status)) {
    if (auto running = service->StartRunning(); running)
      return EFI_SUCCESS;
    else
      status = running.error();
    // The protocols live inside the service, so they come off the handle before it is freed.
    boot->UninstallMultipleProtocolInterfaces(controller, &binding_guid, service->Binding(),
                                              &config_guid, service->Config().Protocol(), nullptr);
  }
  // The last entry is the one appended above.
  services_.Erase(services_.size() - 1);
  FreeService(service);
  return status;
}

// Names children only, never the adapter itself. The text sits in child_name_ and is overwritten
// by the next call.
Result<const CHAR16*> Driver::ControllerName(EFI_HANDLE controller, EFI_HANDLE child) {
  if (child == nullptr) return Failure(EFI_UNSUPPORTED);
  Service* service = ServiceOf(controller);
  if (service == nullptr) return Failure(EFI_UNSUPPORTED);
  for (Instance* instance : service->Children()) {
    if (instance->Handle() != child) continue;
    EFI_IP4_PROTOCOL* ip = instance->Protocol();
    // Zeroed, so that a failed query reads as not started.
    EFI_IP4_MODE_DATA mode{};
    (void)ip->GetModeData(ip, &mode, nullptr, nullptr);
    if (mode.IsStarted && mode.IsConfigured) {
      const UINT8* address = mode.ConfigData.StationAddress.Addr;
      FormatWide(child_name_, sizeof(child_name_), u"IPv4 (SrcIP=%d.%d.%d.%d)", UINT32{address[0]},
                 UINT32{address[1]}, UINT32{address[2]}, UINT32{address[3]});
    } else {
      FormatWide(child_name_, sizeof(child_name_), u"IPv4 (Not started)");
    }
    return static_cast<const CHAR16*>(child_name_);
  }
  return Failure(EFI_UNSUPPORTED);
}

Result<> Driver::Stop(EFI_HANDLE controller, std::span<EFI_HANDLE> children) {
  // The DHCPv4 child of an exchange is let go when its driver stops.
  for (Service* owner : services_) {
    // Checked before the rest, because stopping this child must leave the service running.
    if (!owner->IsDhcpChild(controller)) continue;
    owner->ReleaseDhcpChild(false);
    return {};
  }
  // The adapter itself, or a child of its managed network or ARP that this driver holds.
  Service* service = ServiceOf(controller);
  bool arp_child = false;
  for (Service* owner : services_) {
    if (service != nullptr) break;
    const Interface* interface = owner->DefaultInterface();
    arp_child = interface != nullptr && interface->ArpHandle() == controller;
    // A managed network child leaves arp_child false and so leads to a full stop of the service
    // that owns it.
    if (arp_child || owner->MnpChild() == controller) service = owner;
  }
  if (service == nullptr) return Failure(EFI_DEVICE_ERROR);
  EFI_SERVICE_BINDING_PROTOCOL* binding = service->Binding();
  // With children listed, only those go. The firmware calls again with an empty list to stop the
  // adapter itself.
  if (!children.empty()) {
    EFI_STATUS first = EFI_SUCCESS;
    for (EFI_HANDLE child : children) {
      for (Instance* instance : service->Children()) {
        if (instance->Handle() != child) continue;
        const EFI_STATUS status = binding->DestroyChild(binding, child);
        // The first error is reported, but the remaining children are still destroyed.
        if (EFI_ERROR(status) && !EFI_ERROR(first)) first = status;
        // Destroying the child changes the list being walked, so the walk must not go on.
        break;
      }
    }
    return FromStatus(first);
  }
  if (arp_child) {
    // The default interface's ARP child goes: the interface starts again without an address.
    return FromStatus(service->RebuildDefaultInterface());
  }
  // The call may have named the managed network child; from here on the adapter's handle is
  // needed.
  controller = service->Controller();
  EFI_GUID binding_guid = EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID;
  EFI_GUID config_guid = EFI_IP4_CONFIG2_PROTOCOL_GUID;
  // Taking the binding away first stops the drivers that hold it, which give back their
  // children; a child still held keeps the service.
  TRY_STATUS(BootServices()->UninstallMultipleProtocolInterfaces(
      controller, &binding_guid, service->Binding(), &config_guid, service->Config().Protocol(),
      nullptr));
  if (!service->Children().empty()) {
    // The service lives on, so its protocols go back on the handle and the stop is refused.
    EFI_HANDLE handle = controller;
    (void)BootServices()->InstallMultipleProtocolInterfaces(&handle, &binding_guid,
                                                            service->Binding(), &config_guid,
                                                            service->Config().Protocol(), nullptr);
    return Failure(EFI_DEVICE_ERROR);
  }
  auto* found = std::find(services_.begin(), services_.end(), service);
  services_.Erase(static_cast<size_t>(found - services_.begin()));
  FreeService(service);
  EFI_GUID arp_binding_guid = EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID;
  // Comes last: the service's ARP child was made through this binding and has to be gone before
  // the hold is.
  BootServices()->CloseProtocol(controller, &arp_binding_guid, Image(), controller);
  return {};
}

}  // namespace ip4
