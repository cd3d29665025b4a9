#include "ui/setup/lib/path_matching.h"

#include <cstring>

namespace {

constexpr UINT16 kAnyUsbId = 0xFFFF;
constexpr UINT8 kAnyUsbClass = 0xFF;

struct [[gnu::packed]] UsbWwidFields {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 InterfaceNumber;
  UINT16 VendorId;
  UINT16 ProductId;
};
static_assert(sizeof(UsbWwidFields) == 10);

bool IsAddressNode(DevicePathNode node) {
  return node.Type() == MESSAGING_DEVICE_PATH &&
         (node.SubType() == MSG_IPv4_DP || node.SubType() == MSG_IPv6_DP ||
          node.SubType() == MSG_URI_DP);
}

bool IsDnsNode(DevicePathNode node) { return node.Is(MESSAGING_DEVICE_PATH, MSG_DNS_DP); }

bool SameNode(DevicePathNode first, DevicePathNode second) {
  return first.Bytes().size() == second.Bytes().size() &&
         std::memcmp(first.Bytes().data(), second.Bytes().data(), first.Bytes().size()) == 0;
}

template <typename Iterator>
Iterator SkipDns(Iterator at, Iterator end) {
  while (at != end && IsDnsNode(*at)) ++at;
  return at;
}

bool FieldMatches(UINT16 wanted, UINT16 actual) { return wanted == kAnyUsbId || wanted == actual; }
bool FieldMatches(UINT8 wanted, UINT8 actual) { return wanted == kAnyUsbClass || wanted == actual; }

}  // namespace

bool MatchPartitionNode(DevicePathView device, DevicePathNode partition) {
  const auto wanted = partition.As<HARDDRIVE_DEVICE_PATH>();
  if (!wanted || !partition.Is(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP)) return false;
  for (DevicePathNode node : device.Nodes()) {
    if (!node.Is(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP)) continue;
    const auto found = node.As<HARDDRIVE_DEVICE_PATH>();
    if (!found) continue;
    if (found->PartitionNumber == wanted->PartitionNumber &&
        found->PartitionStart == wanted->PartitionStart &&
        found->PartitionSize == wanted->PartitionSize &&
        std::memcmp(found->Signature, wanted->Signature, sizeof(found->Signature)) == 0 &&
        found->MBRType == wanted->MBRType && found->SignatureType == wanted->SignatureType) {
      return true;
    }
  }
  return false;
}

bool LoadFilePathMatches(DevicePathView device, DevicePathView option) {
  const DevicePathNodes device_nodes = device.Nodes();
  const DevicePathNodes option_nodes = option.Nodes();
  auto at_device = SkipDns(device_nodes.begin(), device_nodes.end());
  auto at_option = SkipDns(option_nodes.begin(), option_nodes.end());
  while (at_device != device_nodes.end() && at_option != option_nodes.end()) {
    const DevicePathNode mine = *at_device;
    const DevicePathNode theirs = *at_option;
    const bool same_kind_of_address = IsAddressNode(mine) && mine.SubType() == theirs.SubType() &&
                                      theirs.Type() == MESSAGING_DEVICE_PATH;
    if (!same_kind_of_address && !SameNode(mine, theirs)) return false;
    at_device = SkipDns(++at_device, device_nodes.end());
    at_option = SkipDns(++at_option, option_nodes.end());
  }
  return at_device == device_nodes.end() && at_option == option_nodes.end();
}

bool UsbClassMatches(DevicePathNode node, const EFI_USB_DEVICE_DESCRIPTOR& device,
                     const EFI_USB_INTERFACE_DESCRIPTOR& interface) {
  const auto wanted = node.As<USB_CLASS_DEVICE_PATH>();
  if (!wanted || !node.Is(MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP)) return false;
  if (!FieldMatches(wanted->VendorId, device.IdVendor) ||
      !FieldMatches(wanted->ProductId, device.IdProduct)) {
    return false;
  }
  const bool by_interface = device.DeviceClass == 0;
  const UINT8 device_class = by_interface ? interface.InterfaceClass : device.DeviceClass;
  const UINT8 subclass = by_interface ? interface.InterfaceSubClass : device.DeviceSubClass;
  const UINT8 protocol = by_interface ? interface.InterfaceProtocol : device.DeviceProtocol;
  return FieldMatches(wanted->DeviceClass, device_class) &&
         FieldMatches(wanted->DeviceSubClass, subclass) &&
         FieldMatches(wanted->DeviceProtocol, protocol);
}

std::optional<UsbWwid> ReadUsbWwid(DevicePathNode node) {
  const auto fields = node.As<UsbWwidFields>();
  if (!fields || !node.Is(MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP)) return std::nullopt;
  ByteView serial = node.Bytes().subspan(sizeof(UsbWwidFields));
  serial = serial.first(serial.size() & ~size_t{1});
  if (serial.size() >= sizeof(CHAR16) && LoadFrom<CHAR16>(serial, serial.size() - 2) == 0) {
    serial = serial.first(serial.size() - sizeof(CHAR16));
  }
  return UsbWwid{fields->InterfaceNumber, fields->VendorId, fields->ProductId, serial};
}

bool SerialEndsWith(WideView serial, ByteView node_serial) {
  const size_t length = node_serial.size() / sizeof(CHAR16);
  if (length > serial.size()) return false;
  const WideView tail = serial.substr(serial.size() - length);
  for (size_t i = 0; i < length; ++i) {
    if (tail[i] != LoadFrom<CHAR16>(node_serial, i * sizeof(CHAR16))) return false;
  }
  return true;
}

bool IsValidPartitionCache(ByteView bytes) {
  const auto path = DevicePathView::Parse(bytes);
  if (!path) return false;
  for (DevicePathNode node : path->Nodes()) {
    if (!node.Is(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP)) continue;
    const ByteView name = node.Data();
    if (name.size() < sizeof(CHAR16) || LoadFrom<CHAR16>(name, name.size() - 2) != 0) return false;
  }
  return true;
}
