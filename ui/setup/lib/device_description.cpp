#include "ui/setup/lib/device_description.h"

#include "base/print/format.h"
#include "base/services.h"
#include "uefi/block_io.h"
#include "uefi/device_path.h"
#include "uefi/disk_info.h"
#include "uefi/file.h"
#include "uefi/load_file.h"
#include "uefi/nvm_express_pass_thru.h"
#include "uefi/usb_io.h"
#include "ui/setup/lib/handles.h"

namespace {

constexpr WideView kUefiPrefix = u"UEFI ";

// Where the namers find the text in what the devices report.
constexpr size_t kAtaIdentifySize = 512;
constexpr size_t kAtaSerialOffset = 20;
constexpr size_t kAtaSerialLength = 20;
constexpr size_t kAtaModelOffset = 54;
constexpr size_t kAtaModelLength = 40;
constexpr size_t kScsiInquirySize = 96;
constexpr size_t kScsiVendorOffset = 8;
constexpr size_t kScsiVendorLength = 8;
constexpr size_t kScsiProductOffset = 16;
constexpr size_t kScsiProductLength = 16;
constexpr size_t kNvmeSerialOffset = 4;
constexpr size_t kNvmeSerialLength = 20;
constexpr size_t kNvmeModelOffset = 24;
constexpr size_t kNvmeModelLength = 40;
constexpr UINT64 kNvmeIdentifyTimeout = 50'000'000;  // 5 seconds in units of 100 ns
constexpr UINT32 kFloppyEisaId = EISA_PNP_ID(0x0604);
// The description of a network device fits 36 characters with its NUL.
constexpr size_t kNetworkNameLength = 36;

using Namer = Result<WideString> (*)(EFI_HANDLE handle);

Result<> AppendAscii(WideString& text, ByteView bytes) {
  for (uint8_t byte : bytes) {
    if (byte == 0) break;
    TRY(text.Append(static_cast<CHAR16>(byte)));
  }
  return {};
}

// Text stored two characters to a word with the bytes of each word swapped.
Result<> AppendSwappedAscii(WideString& text, ByteView bytes) {
  for (size_t at = 0; at + 1 < bytes.size(); at += 2) {
    for (uint8_t byte : {bytes[at + 1], bytes[at]}) {
      if (byte == 0) return {};
      TRY(text.Append(static_cast<CHAR16>(byte)));
    }
  }
  return {};
}

Result<WideString> Collapsed(WideString text) {
  CollapseBlanks(text);
  return text;
}

// --- Namers ---------------------------------------------------------------------------------

Result<WideString> UsbString(EFI_USB_IO_PROTOCOL& usb, UINT8 index) {
  if (index == 0) return WideString();
  CHAR16* text = nullptr;
  if (EFI_ERROR(usb.UsbGetStringDescriptor(&usb, kUsbLanguageUsEnglish, index, &text))) {
    return WideString();
  }
  const auto owned = Pooled<CHAR16>::Adopt(text);
  return WideString::From(ViewOf(owned.get()));
}

Result<WideString> NameUsbDevice(EFI_HANDLE handle) {
  auto* usb = ProtocolOn<EFI_USB_IO_PROTOCOL>(handle, EFI_USB_IO_PROTOCOL_GUID);
  EFI_USB_DEVICE_DESCRIPTOR device = {};
  if (usb == nullptr || EFI_ERROR(usb->UsbGetDeviceDescriptor(usb, &device))) return WideString();
  const WideString manufacturer = TRY(UsbString(*usb, device.StrManufacturer));
  const WideString product = TRY(UsbString(*usb, device.StrProduct));
  const WideString serial = TRY(UsbString(*usb, device.StrSerialNumber));
  if (manufacturer.empty() && product.empty() && serial.empty()) return WideString();
  WideString name = TRY(WideString::From(manufacturer));
  TRY(name.Append(u" "));
  TRY(name.Append(product));
  TRY(name.Append(u" "));
  TRY(name.Append(serial));
  return Collapsed(std::move(name));
}

std::optional<UINT8> FirstMessagingSubType(EFI_HANDLE handle) {
  const auto path = PathOfHandle(handle);
  if (!path) return std::nullopt;
  for (DevicePathNode node : path->Nodes()) {
    if (node.Type() == MESSAGING_DEVICE_PATH) return node.SubType();
  }
  return std::nullopt;
}

Result<WideString> NameDiskInfoDevice(EFI_HANDLE handle) {
  auto* disk = ProtocolOn<EFI_DISK_INFO_PROTOCOL>(handle, EFI_DISK_INFO_PROTOCOL_GUID);
  if (disk == nullptr) return WideString();
  if (disk->Interface == EFI_DISK_INFO_IDE_INTERFACE_GUID ||
      disk->Interface == EFI_DISK_INFO_AHCI_INTERFACE_GUID) {
    uint8_t identify[kAtaIdentifySize] = {};
    UINT32 size = sizeof(identify);
    if (EFI_ERROR(disk->Identify(disk, identify, &size))) return WideString();
    return NameOfAtaIdentify(identify);
  }
  if (disk->Interface == EFI_DISK_INFO_SCSI_INTERFACE_GUID) {
    uint8_t inquiry[kScsiInquirySize] = {};
    UINT32 size = sizeof(inquiry);
    if (EFI_ERROR(disk->Inquiry(disk, inquiry, &size))) return WideString();
    return NameOfScsiInquiry(inquiry);
  }
  if (disk->Interface == EFI_DISK_INFO_SD_MMC_INTERFACE_GUID) {
    const auto kind = FirstMessagingSubType(handle);
    if (kind == MSG_SD_DP) return WideString::From(u"SD Device");
    if (kind == MSG_EMMC_DP) return WideString::From(u"eMMC Device");
  }
  return WideString();
}

Result<WideString> NameNetworkDevice(EFI_HANDLE handle) {
  const auto path = PathOfHandle(handle);
  if (!HasProtocol(handle, EFI_LOAD_FILE_PROTOCOL_GUID) || !path) return WideString();
  return NameOfNetworkPath(*path);
}

Result<WideString> NameLoadFilePath(EFI_HANDLE handle) {
  const auto path = PathOfHandle(handle);
  if (!HasProtocol(handle, EFI_LOAD_FILE_PROTOCOL_GUID) || !path) return WideString();
  for (DevicePathNode node : path->Nodes()) {
    if (!node.Is(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP)) continue;
    WideString name;
    const ByteView text = node.Data();
    for (size_t at = 0; at + sizeof(CHAR16) <= text.size(); at += sizeof(CHAR16)) {
      const CHAR16 character = LoadFrom<CHAR16>(text, at);
      if (character == 0) break;
      TRY(name.Append(character));
    }
    return name;
  }
  return WideString();
}

Result<WideString> NameNvmeDevice(EFI_HANDLE handle) {
  const auto path = PathOfHandle(handle);
  if (!path) return WideString();
  const auto lead = LeadOfPath(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID, *path);
  if (!lead || lead->remaining.Nodes().empty()) return WideString();
  const auto node = (*lead->remaining.Nodes().begin());
  const auto name_space = node.As<NVME_NAMESPACE_DEVICE_PATH>();
  if (!node.Is(MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP) || !name_space) return WideString();
  auto* nvme = ProtocolOn<EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL>(
      lead->handle, EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID);
  if (nvme == nullptr) return WideString();

  Buffer identify = TRY(Buffer::Zeroed(kNvmeIdentifyDataSize));
  EFI_NVM_EXPRESS_COMMAND command = {};
  command.Cdw0.Value = NVME_ADMIN_IDENTIFY_CMD;
  command.Cdw10 = NVME_IDENTIFY_CONTROLLER_STRUCT;
  command.Flags = CDW10_VALID;
  EFI_NVM_EXPRESS_COMPLETION completion = {};
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET packet = {};
  packet.CommandTimeout = kNvmeIdentifyTimeout;
  packet.TransferBuffer = identify.data();
  packet.TransferLength = static_cast<UINT32>(identify.size());
  packet.QueueType = NVME_ADMIN_QUEUE;
  packet.NvmeCmd = &command;
  packet.NvmeCompletion = &completion;
  if (EFI_ERROR(nvme->PassThru(nvme, 0, &packet, nullptr))) return WideString();
  return NameOfNvmeIdentify(identify.View(), name_space->NamespaceId);
}

Result<WideString> NameMiscDevice(EFI_HANDLE handle) {
  const auto path = PathOfHandle(handle);
  if (!path) return WideString::From(u"Misc Device");
  const auto* block_io = ProtocolOn<EFI_BLOCK_IO_PROTOCOL>(handle, EFI_BLOCK_IO_PROTOCOL_GUID);
  const DeviceTraits traits = {
      .has_block_io = block_io != nullptr,
      .removable =
          block_io != nullptr && block_io->Media != nullptr && block_io->Media->RemovableMedia,
      .has_file_system = HasProtocol(handle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID)};
  return WideString::From(NameOfPathShape(*path, traits));
}

constexpr Namer kNamers[] = {NameUsbDevice,    NameDiskInfoDevice, NameNetworkDevice,
                             NameLoadFilePath, NameNvmeDevice,     NameMiscDevice};

// True when only logical-unit nodes follow `at` to the end of the path.
bool OnlyUnitsFollow(DevicePathNodes::Iterator at, DevicePathNodes::Iterator end) {
  for (++at; at != end; ++at) {
    if (!(*at).Is(MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP)) return false;
  }
  return true;
}

}  // namespace

void CollapseBlanks(WideString& text) {
  size_t kept = 0;
  bool after_blank = true;  // so that leading blanks go
  for (size_t i = 0; i < text.size(); ++i) {
    const CHAR16 character = text[i];
    if (character == u' ' && after_blank) continue;
    after_blank = character == u' ';
    text.data()[kept++] = character;
  }
  text.Truncate(kept);
}

Result<WideString> NameOfAtaIdentify(ByteView identify) {
  if (identify.size() < kAtaIdentifySize) return WideString();
  WideString name;
  TRY(AppendSwappedAscii(name, identify.subspan(kAtaModelOffset, kAtaModelLength)));
  TRY(name.Append(u" "));
  TRY(AppendSwappedAscii(name, identify.subspan(kAtaSerialOffset, kAtaSerialLength)));
  return Collapsed(std::move(name));
}

Result<WideString> NameOfScsiInquiry(ByteView inquiry) {
  if (inquiry.size() < kScsiInquirySize) return WideString();
  WideString name;
  TRY(AppendAscii(name, inquiry.subspan(kScsiVendorOffset, kScsiVendorLength)));
  TRY(name.Append(u" "));
  TRY(AppendAscii(name, inquiry.subspan(kScsiProductOffset, kScsiProductLength)));
  return Collapsed(std::move(name));
}

Result<WideString> NameOfNvmeIdentify(ByteView identify, UINT32 namespace_id) {
  if (identify.size() < kNvmeModelOffset + kNvmeModelLength) return WideString();
  WideString name;
  TRY(AppendAscii(name, identify.subspan(kNvmeModelOffset, kNvmeModelLength)));
  TRY(name.Append(u" "));
  TRY(AppendAscii(name, identify.subspan(kNvmeSerialOffset, kNvmeSerialLength)));
  CHAR16 number[12] = {};
  FormatWide(number, sizeof(number), u" %u", namespace_id);
  TRY(name.Append(ViewOf(number)));
  return Collapsed(std::move(name));
}

Result<WideString> NameOfNetworkPath(DevicePathView path) {
  const DevicePathNodes nodes = path.Nodes();
  auto at = nodes.begin();
  while (at != nodes.end() && !(*at).Is(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP)) ++at;
  if (at == nodes.end()) return WideString();
  // The address is the first six bytes behind the header.
  const ByteView mac = (*at).Data();
  if (mac.size() < 6) return WideString();
  ++at;

  auto next_is = [&](UINT8 sub_type) {
    if (at == nodes.end() || !(*at).Is(MESSAGING_DEVICE_PATH, sub_type)) return false;
    return true;
  };
  std::optional<UINT16> vlan;
  if (next_is(MSG_VLAN_DP)) {
    if (const auto node = (*at).As<VLAN_DEVICE_PATH>()) vlan = node->VlanId;
    ++at;
  }
  if (next_is(MSG_WIFI_DP)) ++at;
  bool ipv6 = false;
  if (next_is(MSG_IPv4_DP)) {
    ++at;
  } else if (next_is(MSG_IPv6_DP)) {
    ipv6 = true;
    ++at;
  }
  if (next_is(MSG_DNS_DP)) ++at;
  const bool http = next_is(MSG_URI_DP);

  CHAR16 text[kNetworkNameLength] = {};
  const CHAR16* kind = http ? u"HTTP" : u"PXE";
  const int version = ipv6 ? 6 : 4;
  if (vlan) {
    FormatWide(text, sizeof(text), u"%sv%d (MAC:%02x%02x%02x%02x%02x%02x VLAN%d)", kind, version,
               mac[0], mac[1], mac[2], mac[3], mac[4], mac[5], *vlan);
  } else {
    FormatWide(text, sizeof(text), u"%sv%d (MAC:%02x%02x%02x%02x%02x%02x)", kind, version, mac[0],
               mac[1], mac[2], mac[3], mac[4], mac[5]);
  }
  return WideString::From(ViewOf(text));
}

WideView NameOfPathShape(DevicePathView path, const DeviceTraits& traits) {
  const DevicePathNodes nodes = path.Nodes();
  for (auto at = nodes.begin(); at != nodes.end(); ++at) {
    const DevicePathNode node = *at;
    if (node.Is(ACPI_DEVICE_PATH, ACPI_DP)) {
      const auto acpi = node.As<ACPI_HID_DEVICE_PATH>();
      if (acpi && acpi->HID == kFloppyEisaId) return u"Floppy";
    } else if (node.Type() == MESSAGING_DEVICE_PATH && OnlyUnitsFollow(at, nodes.end())) {
      switch (node.SubType()) {
        case MSG_ATAPI_DP:
        case MSG_SATA_DP:
          return traits.removable ? u"DVD/CDROM" : u"Hard Drive";
        case MSG_SCSI_DP:
          return u"SCSI Device";
        case MSG_USB_DP:
          return u"USB Device";
        default:
          break;
      }
    } else if (node.Is(HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP)) {
      if (!traits.has_block_io) return u"Misc Device";
      return traits.removable ? u"Removable Disk" : u"Hard Drive";
    }
  }
  return traits.has_file_system ? u"Non-Block Boot Device" : u"Misc Device";
}

Result<WideString> DescribeBootDevice(EFI_HANDLE handle,
                                      std::span<const DescriptionHandler> handlers) {
  WideString description;
  for (Namer namer : kNamers) {
    WideString name = TRY(namer(handle));
    if (name.empty()) continue;
    description = TRY(WideString::From(kUefiPrefix));
    TRY(description.Append(name));
    break;
  }
  if (description.empty()) return description;
  for (DescriptionHandler handler : handlers) {
    WideString replacement = handler(handle, description);
    if (!replacement.empty()) return replacement;
  }
  return description;
}
