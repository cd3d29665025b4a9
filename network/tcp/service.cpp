// The TCPv4 service binding on each adapter, and the driver that gives adapters one.
#include <algorithm>
#include <new>

#include "base/allocator.h"
#include "base/hardware.h"
#include "network/tcp/tcp4_service.h"

namespace tcp {

namespace {

constexpr UINT16 kFirstEphemeralPort = 49152;
constexpr UINT16 kEphemeralPorts = 16384;

// A 64-bit mixing step: every bit of the input reaches every bit of the output.
UINT64 Mix(UINT64 value) {
  value += 0x9E3779B97F4A7C15ull;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
  return value ^ (value >> 31);
}

template <typename T>
void FreeRecord(T* record) {
  record->~T();
  CurrentAllocator().Release(record);
}

}  // namespace

Service::~Service() {
  for (Instance* instance : children_) {
    EFI_GUID guid = EFI_TCP4_PROTOCOL_GUID;
    instance->Release();
    boot_->UninstallProtocolInterface(instance->Handle(), &guid, instance->Protocol());
    FreeRecord(instance);
  }
}

UINT16 Service::EphemeralPort() {
  if (next_port_ == 0) {
    mix_ = Mix(mix_ ^ hw::ReadTsc());
    next_port_ = static_cast<UINT16>(mix_ % kEphemeralPorts);
  }
  next_port_ = static_cast<UINT16>((next_port_ + 1) % kEphemeralPorts);
  return static_cast<UINT16>(kFirstEphemeralPort + next_port_);
}

UINT32 Service::InitialSequence(const Endpoints& ends) {
  // The time-stamp counter moves the numbers on between connections and between boots; the
  // running mix and the endpoints keep two quick connections apart.
  mix_ = Mix(mix_ ^ hw::ReadTsc() ^ (UINT64{ends.local_port} << 48) ^
             (UINT64{ends.remote_port} << 32) ^ ends.remote_address);
  return static_cast<UINT32>(mix_ >> 32);
}

Result<> Service::CreateChild(EFI_HANDLE* child) {
  if (child == nullptr) return Failure(EFI_INVALID_PARAMETER);
  void* memory = CurrentAllocator().Allocate(sizeof(Instance));
  if (memory == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
  auto* instance = new (memory) Instance(*this);
  EFI_GUID guid = EFI_TCP4_PROTOCOL_GUID;
  EFI_STATUS status =
      boot_->InstallProtocolInterface(child, &guid, EFI_NATIVE_INTERFACE, instance->Protocol());
  if (EFI_ERROR(status)) {
    FreeRecord(instance);
    return Failure(status);
  }
  status = StatusOf(instance->Open(*child));
  if (!EFI_ERROR(status) && !children_.Append(instance)) status = EFI_OUT_OF_RESOURCES;
  if (EFI_ERROR(status)) {
    instance->Release();
    boot_->UninstallProtocolInterface(*child, &guid, instance->Protocol());
    FreeRecord(instance);
    return Failure(status);
  }
  return {};
}

Result<> Service::DestroyChild(EFI_HANDLE child) {
  if (child == nullptr) return Failure(EFI_INVALID_PARAMETER);
  EFI_GUID guid = EFI_TCP4_PROTOCOL_GUID;
  void* protocol = nullptr;
  if (EFI_ERROR(boot_->OpenProtocol(child, &guid, &protocol, image_, child,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return Failure(EFI_UNSUPPORTED);
  }
  auto* found = std::find_if(children_.begin(), children_.end(),
                             [&](Instance* instance) { return instance->Protocol() == protocol; });
  if (found == children_.end()) return Failure(EFI_INVALID_PARAMETER);
  Instance* instance = *found;
  const EFI_TPL old = boot_->RaiseTPL(TPL_CALLBACK);
  instance->Release();
  const EFI_STATUS status = boot_->UninstallProtocolInterface(child, &guid, instance->Protocol());
  if (EFI_ERROR(status)) {
    // A caller still holds the protocol open; the instance stays, now without its IPv4 child.
    boot_->RestoreTPL(old);
    return Failure(status);
  }
  children_.Erase(static_cast<size_t>(found - children_.begin()));
  FreeRecord(instance);
  boot_->RestoreTPL(old);
  return {};
}

Driver::~Driver() {
  for (Service* service : services_) FreeRecord(service);
}

Result<> Driver::Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_GUID ours = EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID;
  if (!EFI_ERROR(BootServices()->OpenProtocol(controller, &ours, nullptr, Image(), controller,
                                              EFI_OPEN_PROTOCOL_TEST_PROTOCOL))) {
    return Failure(EFI_ALREADY_STARTED);
  }
  EFI_GUID ip4 = EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID;
  return FromStatus(BootServices()->OpenProtocol(controller, &ip4, nullptr, Image(), controller,
                                                 EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
}

Result<> Driver::Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) {
  TRY(Supported(controller, remaining));
  EFI_BOOT_SERVICES* boot = BootServices();
  // The IPv4 service binding is held by driver, so that the IPv4 driver stops this service, and
  // with it the connections over its children, before its binding goes.
  EFI_GUID ip4 = EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID;
  void* ip4_binding = nullptr;
  TRY_STATUS(boot->OpenProtocol(controller, &ip4, &ip4_binding, Image(), controller,
                                EFI_OPEN_PROTOCOL_BY_DRIVER));
  void* memory = CurrentAllocator().Allocate(sizeof(Service));
  auto* service = memory == nullptr ? nullptr : new (memory) Service(boot, Image(), controller);
  EFI_STATUS status = EFI_OUT_OF_RESOURCES;
  if (service != nullptr && services_.Append(service)) {
    EFI_GUID guid = EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID;
    EFI_HANDLE handle = controller;
    status =
        boot->InstallProtocolInterface(&handle, &guid, EFI_NATIVE_INTERFACE, service->Binding());
    if (!EFI_ERROR(status)) return {};
    services_.PopBack();
  }
  if (service != nullptr) FreeRecord(service);
  boot->CloseProtocol(controller, &ip4, Image(), controller);
  return Failure(status);
}

Result<> Driver::Stop(EFI_HANDLE controller, std::span<EFI_HANDLE> children) {
  auto* found = std::find_if(services_.begin(), services_.end(),
                             [&](Service* service) { return service->Controller() == controller; });
  if (found == services_.end()) return Failure(EFI_DEVICE_ERROR);
  Service* service = *found;
  if (!children.empty()) {
    EFI_STATUS first = EFI_SUCCESS;
    for (EFI_HANDLE child : children) {
      const EFI_STATUS status = StatusOf(service->DestroyChild(child));
      if (EFI_ERROR(status) && !EFI_ERROR(first)) first = status;
    }
    return FromStatus(first);
  }
  EFI_BOOT_SERVICES* boot = BootServices();
  EFI_GUID guid = EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID;
  // Taking the binding away first stops the drivers that hold it, which give back their sockets.
  TRY_STATUS(boot->UninstallProtocolInterface(controller, &guid, service->Binding()));
  // Every socket still open goes with the service; its users are asked to let go first.
  while (!service->Children().empty()) {
    if (!service->DestroyChild(service->Children().back()->Handle())) {
      EFI_HANDLE handle = controller;
      (void)boot->InstallProtocolInterface(&handle, &guid, EFI_NATIVE_INTERFACE,
                                           service->Binding());
      return Failure(EFI_DEVICE_ERROR);
    }
  }
  services_.Erase(static_cast<size_t>(found - services_.begin()));
  FreeRecord(service);
  EFI_GUID ip4 = EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID;
  boot->CloseProtocol(controller, &ip4, Image(), controller);
  return {};
}

}  // namespace tcp
