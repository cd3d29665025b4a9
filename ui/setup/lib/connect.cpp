#include "ui/setup/lib/connect.h"

#include "base/services.h"
#include "uefi/device_path.h"
#include "uefi/pci_io.h"
#include "uefi/pi/dxe_services.h"
#include "ui/setup/lib/consoles.h"
#include "ui/setup/lib/handles.h"

namespace {

// PCI class code (configuration bytes 9-11) of a USB host controller.
constexpr UINT32 kPciClassCodeOffset = 9;
constexpr UINT8 kPciClassSerialBus = 0x0C;
constexpr UINT8 kPciSubclassUsb = 0x03;

bool IsUsbHostController(EFI_PCI_IO_PROTOCOL& pci) {
  struct {
    UINT8 programming_interface;
    UINT8 subclass;
    UINT8 base_class;
  } class_code = {};
  if (EFI_ERROR(pci.Pci.Read(&pci, EfiPciIoWidthUint8, kPciClassCodeOffset, sizeof(class_code),
                             &class_code))) {
    return false;
  }
  return class_code.base_class == kPciClassSerialBus && class_code.subclass == kPciSubclassUsb;
}

EFI_STATUS Connect(EFI_HANDLE handle, DevicePathView remaining) {
  return TheBootServices()->ConnectController(
      handle, nullptr, const_cast<EFI_DEVICE_PATH_PROTOCOL*>(remaining.get()), FALSE);
}

}  // namespace

bool IsUsbShortFormNode(DevicePathNode node) {
  return node.Is(MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP) ||
         node.Is(MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP);
}

Result<> DispatchDrivers() {
  const auto table = FindConfigurationTable(EFI_DXE_SERVICES_TABLE_GUID);
  if (!table || *table == nullptr) return Failure(EFI_NOT_FOUND);
  return FromStatus(static_cast<DXE_SERVICES*>(*table)->Dispatch());
}

Result<EFI_HANDLE> ConnectAlongPath(DevicePathView path) {
  const EFI_TPL tpl = CurrentTpl();
  EFI_HANDLE previous = nullptr;
  for (;;) {
    const auto lead = LeadOfPath(EFI_DEVICE_PATH_PROTOCOL_GUID, path);
    if (!lead) return Failure(EFI_NOT_FOUND);
    if (lead->handle == previous) {
      // The last connect made no handle for the next node: perhaps its driver is not loaded yet.
      if (tpl > TPL_APPLICATION) return Failure(EFI_NOT_FOUND);
      TRY(DispatchDrivers());
    }
    previous = lead->handle;
    const EFI_STATUS status = Connect(lead->handle, lead->remaining);
    if (EFI_ERROR(status) && status != EFI_NOT_FOUND) return Failure(status);
    if (lead->remaining.Nodes().empty()) return lead->handle;
  }
}

Result<> ConnectUsbShortForm(DevicePathView path) {
  const auto nodes = path.Nodes();
  if (nodes.empty() || !IsUsbShortFormNode(*nodes.begin())) return Failure(EFI_NOT_FOUND);
  bool connected = false;
  for (EFI_HANDLE handle : HandlesWith(EFI_PCI_IO_PROTOCOL_GUID)) {
    auto* pci = ProtocolOn<EFI_PCI_IO_PROTOCOL>(handle, EFI_PCI_IO_PROTOCOL_GUID);
    if (pci == nullptr || !IsUsbHostController(*pci)) continue;
    if (!EFI_ERROR(Connect(handle, path))) connected = true;
  }
  if (!connected) return Failure(EFI_NOT_FOUND);
  return {};
}

void ConnectEverything() {
  (void)ConnectAllConsoles();
  do {
    for (EFI_HANDLE handle : EveryHandle()) {
      (void)TheBootServices()->ConnectController(handle, nullptr, nullptr, TRUE);
    }
  } while (DispatchDrivers().has_value());
  (void)ConnectAllConsoles();
}
