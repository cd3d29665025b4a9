// The PCI module: the host bridge's root bridge I/O on a handle of its own with the path
// PciRoot(0), and the bus driver that enumerates behind it once it is connected. Q35's bridge
// reaches configuration space through its memory-mapped window, i440FX's through the ports.
#include ZERA_CONFIG_HEADER

#include "base/entry/module_entry.h"
#include "pcd/lib/token.h"
#include "platform/pci/config_access.h"
#include "platform/pci/pci_io.h"
#include "uefi/device_path.h"

namespace {

constexpr uint16_t kQ35HostBridgeId = 0x29C0;
// Where QEMU's Q35 board decodes the configuration window (256 buses of 1 MB).
constexpr uint64_t kQ35EcamBase = 0xB000'0000;

struct [[gnu::packed]] RootBridgePath {
  ACPI_HID_DEVICE_PATH root;
  EFI_DEVICE_PATH_PROTOCOL end;
};

constinit RootBridgePath g_root_bridge_path = {
    {{ACPI_DEVICE_PATH, ACPI_DP, {sizeof(ACPI_HID_DEVICE_PATH), 0}}, EISA_PNP_ID(0x0A03), 0},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};

pci::HostBridgeWindows WindowsFrom(const PCD_TOKEN_PROTOCOL& tokens) {
  pci::HostBridgeWindows windows{
      .io = {Get(tokens, tokens::kPciIoBase), Get(tokens, tokens::kPciIoSize)},
      .memory32 = {Get(tokens, tokens::kPciMmio32Base), Get(tokens, tokens::kPciMmio32Size)},
      .memory64 = {0, 0}};
  // 32-bit code cannot reach BARs placed above 4 GB.
  if constexpr (sizeof(UINTN) == 8) {
    if (tokens::kPciMmio64Base.Present()) {
      windows.memory64 = {Get(tokens, tokens::kPciMmio64Base), Get(tokens, tokens::kPciMmio64Size)};
    }
  }
  return windows;
}

Result<> Install(EFI_HANDLE image, EFI_BOOT_SERVICES* bs) {
  void* interface = nullptr;
  TRY_STATUS(
      bs->LocateProtocol(const_cast<EFI_GUID*>(&PCD_TOKEN_PROTOCOL_GUID), nullptr, &interface));
  const auto& tokens = *static_cast<PCD_TOKEN_PROTOCOL*>(interface);
  const bool express = Get(tokens, tokens::kHostBridgeDeviceId) == kQ35HostBridgeId;
  const uint16_t config_size = express ? pci::kEcamConfigSize : pci::kPortConfigSize;

  auto bus = TRY(Owned<pci::BusDriver>::Make(config_size));
  Owned<pci::EcamConfigSpace> ecam;
  Owned<pci::PortConfigSpace> ports;
  if (express) {
    ecam = TRY(Owned<pci::EcamConfigSpace>::Make(kQ35EcamBase));
  } else {
    ports = TRY(Owned<pci::PortConfigSpace>::Make());
  }
  pci::ConfigSpace& config = express ? static_cast<pci::ConfigSpace&>(*ecam) : *ports;
  auto bridge = TRY(Owned<pci::RootBridge>::Make(config, config_size, WindowsFrom(tokens)));
  EFI_HANDLE handle = nullptr;
  TRY_STATUS(bs->InstallMultipleProtocolInterfaces(
      &handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &g_root_bridge_path,
      &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, bridge->Protocol(), nullptr));
  // The root bridge and what it reaches configuration space by serve from now on.
  bridge.Release();
  ecam.Release();
  ports.Release();
  TRY(bus->Install(image, bs));
  bus.Release();
  return {};
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  return StatusOf(Install(image_handle, system_table->BootServices));
}
