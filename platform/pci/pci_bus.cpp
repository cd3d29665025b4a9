#include <cstring>

#include "base/device_path/device_path.h"
#include "platform/pci/pci_io.h"
#include "uefi/device_path.h"

namespace pci {
namespace {

constexpr size_t kNodeHeaderBytes = 4;
constexpr int kMaxBridgeDepth = 32;

}  // namespace

uint32_t RootBridgeConfigSpace::Read32(Address address, uint16_t offset) {
  uint32_t value = 0xFFFFFFFF;
  bridge_->Pci.Read(bridge_, EfiPciWidthUint32,
                    EfiPciAddress(address.bus, address.device, address.function, offset & ~3u), 1,
                    &value);
  return value;
}

void RootBridgeConfigSpace::Write32(Address address, uint16_t offset, uint32_t value) {
  bridge_->Pci.Write(bridge_, EfiPciWidthUint32,
                     EfiPciAddress(address.bus, address.device, address.function, offset & ~3u), 1,
                     &value);
}

HostBridgeWindows WindowsOf(const void* resources) {
  HostBridgeWindows windows{};
  const auto* bytes = static_cast<const uint8_t*>(resources);
  // At most a handful of descriptors; each is read whole before it is used.
  for (int i = 0; i < 16 && bytes[0] == ACPI_ADDRESS_SPACE_DESCRIPTOR; ++i) {
    EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR descriptor;
    std::memcpy(&descriptor, bytes, sizeof(descriptor));
    bytes += sizeof(descriptor);
    // A bridge without a 64-bit window (as 32-bit firmware has) lists it empty, at address 0.
    if (descriptor.AddrLen == 0) continue;
    const Window window{descriptor.AddrRangeMin, descriptor.AddrLen};
    if (descriptor.ResType == ACPI_ADDRESS_SPACE_TYPE_IO) {
      windows.io = window;
    } else if (descriptor.ResType == ACPI_ADDRESS_SPACE_TYPE_MEM) {
      if (descriptor.AddrRangeMin >= (UINT64{1} << 32)) {
        windows.memory64 = window;
      } else {
        windows.memory32 = window;
      }
    }
  }
  return windows;
}

Result<> BusDriver::Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_BOOT_SERVICES* bs = BootServices();
  void* interface = nullptr;
  TRY_STATUS(bs->OpenProtocol(controller, const_cast<EFI_GUID*>(&EFI_DEVICE_PATH_PROTOCOL_GUID),
                              &interface, Image(), controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  TRY_STATUS(bs->OpenProtocol(controller,
                              const_cast<EFI_GUID*>(&EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID),
                              &interface, Image(), controller, EFI_OPEN_PROTOCOL_BY_DRIVER));
  bs->CloseProtocol(controller, const_cast<EFI_GUID*>(&EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID),
                    Image(), controller);
  return {};
}

Result<> BusDriver::AddChild(Bus& bus, EFI_DEVICE_PATH_PROTOCOL* root_path, Vector<Function>& all,
                             size_t index) {
  // The chain of bridges from the root down to this function, outermost first.
  size_t chain[kMaxBridgeDepth];
  int depth = 0;
  for (size_t at = index;;) {
    if (depth == kMaxBridgeDepth) return Failure(EFI_UNSUPPORTED);
    chain[depth++] = at;
    if (!all[at].behind_bridge) break;
    size_t parent = at;
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i].address == all[at].parent) parent = i;
    }
    if (parent == at) return Failure(EFI_VOLUME_CORRUPTED);
    at = parent;
  }
  const size_t root_size = BoundedDevicePathSize(root_path);
  if (root_size == 0) return Failure(EFI_INVALID_PARAMETER);
  Child child{};
  child.device_path = TRY(Buffer::Allocate(root_size + depth * sizeof(PCI_DEVICE_PATH)));
  uint8_t* out = child.device_path.data();
  std::memcpy(out, root_path, root_size - kNodeHeaderBytes);
  out += root_size - kNodeHeaderBytes;
  for (int i = depth - 1; i >= 0; --i) {
    const Function& step = all[chain[i]];
    PCI_DEVICE_PATH node{};
    node.Header = {HARDWARE_DEVICE_PATH, HW_PCI_DP, {sizeof(node), 0}};
    node.Function = step.address.function;
    node.Device = step.address.device;
    std::memcpy(out, &node, sizeof(node));
    out += sizeof(node);
  }
  const EFI_DEVICE_PATH_PROTOCOL end = {
      END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  std::memcpy(out, &end, sizeof(end));

  // The function moves into its PCI I/O; the others still read only its address fields.
  child.io =
      TRY(Owned<FunctionIo>::Make(*bus.config, config_size_, static_cast<Function&&>(all[index])));
  TRY(bus.children.Reserve(bus.children.size() + 1));
  EFI_BOOT_SERVICES* bs = BootServices();
  EFI_HANDLE handle = nullptr;
  TRY_STATUS(bs->InstallMultipleProtocolInterfaces(
      &handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, child.device_path.data(), &EFI_PCI_IO_PROTOCOL_GUID,
      child.io->Protocol(), nullptr));
  child.handle = handle;
  void* interface = nullptr;
  bs->OpenProtocol(bus.controller, const_cast<EFI_GUID*>(&EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID),
                   &interface, Image(), handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  return bus.children.Append(static_cast<Child&&>(child));
}

Result<> BusDriver::Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_BOOT_SERVICES* bs = BootServices();
  for (const Owned<Bus>& bus : buses_) {
    if (bus->controller == controller) return Failure(EFI_ALREADY_STARTED);
  }
  void* path = nullptr;
  TRY_STATUS(bs->OpenProtocol(controller, const_cast<EFI_GUID*>(&EFI_DEVICE_PATH_PROTOCOL_GUID),
                              &path, Image(), controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  void* interface = nullptr;
  TRY_STATUS(bs->OpenProtocol(controller,
                              const_cast<EFI_GUID*>(&EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID),
                              &interface, Image(), controller, EFI_OPEN_PROTOCOL_BY_DRIVER));
  auto* bridge = static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*>(interface);
  auto start = [&]() -> Result<> {
    void* resources = nullptr;
    TRY_STATUS(bridge->Configuration(bridge, &resources));
    auto bus = TRY(Owned<Bus>::Make());
    bus->controller = controller;
    bus->config = TRY(Owned<RootBridgeConfigSpace>::Make(bridge));
    const HostBridgeWindows windows = WindowsOf(resources);
    Vector<Function> functions = TRY(Enumerate(*bus->config, windows));
    for (size_t i = 0; i < functions.size(); ++i) {
      TRY(AddChild(*bus, static_cast<EFI_DEVICE_PATH_PROTOCOL*>(path), functions, i));
    }
    return buses_.Append(static_cast<Owned<Bus>&&>(bus));
  };
  auto started = start();
  if (!started) {
    bs->CloseProtocol(controller, const_cast<EFI_GUID*>(&EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID),
                      Image(), controller);
  }
  return started;
}

Result<> BusDriver::Stop(EFI_HANDLE controller, std::span<EFI_HANDLE> children) {
  EFI_BOOT_SERVICES* bs = BootServices();
  for (size_t b = 0; b < buses_.size(); ++b) {
    Bus& bus = *buses_[b];
    if (bus.controller != controller) continue;
    if (children.empty()) {
      if (!bus.children.empty()) return Failure(EFI_DEVICE_ERROR);
      bs->CloseProtocol(controller, const_cast<EFI_GUID*>(&EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID),
                        Image(), controller);
      buses_.Erase(b);
      return {};
    }
    Result<> stopped;
    for (EFI_HANDLE handle : children) {
      for (size_t i = 0; i < bus.children.size(); ++i) {
        Child& child = bus.children[i];
        if (child.handle != handle) continue;
        bs->CloseProtocol(controller, const_cast<EFI_GUID*>(&EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID),
                          Image(), handle);
        const EFI_STATUS status = bs->UninstallMultipleProtocolInterfaces(
            handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, child.device_path.data(),
            &EFI_PCI_IO_PROTOCOL_GUID, child.io->Protocol(), nullptr);
        if (EFI_ERROR(status)) {
          void* interface = nullptr;
          bs->OpenProtocol(controller, const_cast<EFI_GUID*>(&EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID),
                           &interface, Image(), handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
          stopped = Failure(status);
        } else {
          bus.children.Erase(i);
        }
        break;
      }
    }
    return stopped;
  }
  return Failure(EFI_DEVICE_ERROR);
}

}  // namespace pci
