// Consistent mapping names.
#include "shell/core/map_names.h"

#include <cstring>

#include "base/print/format.h"

namespace {

constexpr size_t kNodeHeader = 4;
constexpr UINT8 kHardwareType = 0x01;
constexpr UINT8 kAcpiType = 0x02;
constexpr UINT8 kMessagingType = 0x03;
constexpr UINT8 kMediaType = 0x04;
constexpr UINT8 kEndType = 0x7F;
constexpr UINT8 kEndInstance = 0x01;
constexpr UINT8 kEndEntire = 0xFF;

// ACPI devices that name no storage: keyboards, mice, serial ports and floppy controllers.
constexpr UINT16 kSkippedAcpiDevices[] = {0x0301, 0x0401, 0x0501, 0x0604};
constexpr UINT32 kFloppyControllerHid = (0x0604u << 16) | 0x41D0;

constexpr UINT8 kUsbMassStorage = 8;
constexpr EFI_GUID kSasDevicePath = {
    0xD487DDB4, 0x008B, 0x11D9, {0xAF, 0xDC, 0x00, 0x10, 0x83, 0xFF, 0xCA, 0x4D}};

enum MediaType : UINT32 { kFloppy = 0, kFloppyPlus = 1, kHardDisk = 2, kCdRom = 3 };
constexpr WideView kMediaPrefixes[] = {u"F", u"FP", u"HD", u"CD"};

struct Node {
  UINT8 type;
  UINT8 sub_type;
  ByteView bytes;  // the whole node, header included
};

// The nodes up to the end of the entire path, each within the path.
Result<Vector<Node>> NodesOf(ByteView path) {
  Vector<Node> nodes;
  ByteReader reader(path);
  for (;;) {
    const size_t at = reader.Offset();
    const UINT8 type = TRY(reader.Read<UINT8>());
    const UINT8 sub_type = TRY(reader.Read<UINT8>());
    const UINT16 length = TRY(reader.Read<UINT16>());
    if (length < kNodeHeader) return Failure(EFI_VOLUME_CORRUPTED);
    TRY(reader.Seek(at));
    const ByteView bytes = TRY(reader.Take(length));
    if (type == kEndType && sub_type == kEndEntire) return nodes;
    TRY(nodes.Append(Node{type, sub_type, bytes}));
  }
}

bool IsHardwareNode(const Node& node) {
  if (node.type == kHardwareType) return true;
  if (node.type != kAcpiType || node.bytes.size() < kNodeHeader + 4) return false;
  const UINT16 device = static_cast<UINT16>(LoadFrom<UINT32>(node.bytes, kNodeHeader) >> 16);
  for (UINT16 skipped : kSkippedAcpiDevices) {
    if (device == skipped) return false;
  }
  return true;
}

int CompareBytes(const Buffer& first, const Buffer& second) {
  const size_t common = std::min(first.size(), second.size());
  const int order = common == 0 ? 0 : std::memcmp(first.data(), second.data(), common);
  if (order != 0) return order;
  return first.size() < second.size() ? -1 : first.size() > second.size() ? 1 : 0;
}

// The pieces of one name, with the flag that alternates the way numbers are written.
class NameBuilder {
 public:
  Result<> Number(UINT64 value) {
    if (decimal_) {
      CHAR16 digits[kSignedDecimalBufferSize / sizeof(CHAR16)];
      FormatSignedDecimal(digits, static_cast<INT64>(value));
      TRY(pieces_.Append(ViewOf(digits)));
    } else {
      TRY(AppendBase25Text(pieces_, value));
    }
    decimal_ = !decimal_;
    return {};
  }

  Result<> HexText(WideView hex) {
    for (CHAR16 character : hex) {
      UINT64 digit = 0;
      if (character >= u'0' && character <= u'9') {
        digit = character - u'0';
      } else if ((character | 0x20) >= u'a' && (character | 0x20) <= u'f') {
        digit = (character | 0x20) - u'a' + 10;
      } else {
        continue;  // such as the '-' of a GUID
      }
      if (decimal_) {
        if (digit == 1 || digit >= 10) {
          CHAR16 digits[4];
          FormatWide(digits, sizeof(digits), u"%d", digit == 1 ? 16 : digit);
          TRY(pieces_.Append(ViewOf(digits)));
        } else {
          TRY(pieces_.Append(static_cast<CHAR16>(u'0' + digit)));
        }
      } else {
        TRY(pieces_.Append(static_cast<CHAR16>(u'a' + digit)));
      }
    }
    decimal_ = !decimal_;
    return {};
  }

  Result<> HexBytes(ByteView bytes) {
    WideString hex;
    for (UINT8 byte : bytes) {
      CHAR16 pair[3];
      FormatWide(pair, sizeof(pair), u"%02x", byte);
      TRY(hex.Append(ViewOf(pair)));
    }
    return HexText(hex);
  }

  Result<> HexOf(const CHAR16* format, PrintArgument value) {
    CHAR16 text[48];
    FormatWideV(text, sizeof(text), format, PrintArguments(&value, 1));
    return HexText(ViewOf(text));
  }

  void SetMedia(UINT32 media, bool only_when_unset) {
    if (only_when_unset && media_set_) return;
    media_ = media;
    media_set_ = true;
  }
  UINT32 Media() const { return media_; }
  bool MediaSet() const { return media_set_; }
  WideView Pieces() const { return pieces_; }

 private:
  WideString pieces_;
  bool decimal_ = false;
  UINT32 media_ = kFloppy;
  bool media_set_ = false;
};

template <typename T>
Result<T> Field(const Node& node, size_t offset) {
  if (node.bytes.size() < offset + sizeof(T)) return Failure(EFI_VOLUME_CORRUPTED);
  return LoadFrom<T>(node.bytes, offset);
}

template <typename T>
Result<> NumberField(NameBuilder& name, const Node& node, size_t offset) {
  const T value = TRY(Field<T>(node, offset));
  return name.Number(value);
}

Result<> ApplyRule(const Node& node, NameBuilder& name, ByteView path, UsbInterfaceQuery* usb) {
  switch (node.type << 8 | node.sub_type) {
    case kAcpiType << 8 | 0x01: {
      const UINT32 hid = TRY(Field<UINT32>(node, 4));
      if (hid == kFloppyControllerHid) {
        name.SetMedia(kFloppyPlus, false);
        TRY(NumberField<UINT32>(name, node, 8));
      }
      return {};
    }
    case kMessagingType << 8 | 0x01:  // ATAPI
    {
      const UINT8 channel = TRY(Field<UINT8>(node, 4));
      const UINT8 device = TRY(Field<UINT8>(node, 5));
      return name.Number(channel * 2 + device);
    }
    case kMessagingType << 8 | 0x02:  // SCSI
      TRY(NumberField<UINT16>(name, node, 4));
      return NumberField<UINT16>(name, node, 6);
    case kMessagingType << 8 | 0x03:  // Fibre Channel
      TRY(NumberField<UINT64>(name, node, 8));
      return NumberField<UINT64>(name, node, 16);
    case kMessagingType << 8 | 0x04:  // 1394
    {
      const UINT64 guid = TRY(Field<UINT64>(node, 8));
      return name.HexOf(u"%lx", guid);
    }
    case kMessagingType << 8 | 0x05: {  // USB
      TRY(NumberField<UINT8>(name, node, 4));
      TRY(NumberField<UINT8>(name, node, 5));
      if (usb == nullptr) return Failure(EFI_NOT_FOUND);
      const UsbInterfaceQuery::Interface interface = TRY(usb->InterfaceOf(path));
      if (interface.Class == kUsbMassStorage && !name.MediaSet()) {
        if (interface.SubClass == 2) name.SetMedia(kCdRom, false);
        if (interface.SubClass == 4 || interface.SubClass == 5) name.SetMedia(kFloppyPlus, false);
        if (interface.SubClass == 6) name.SetMedia(kHardDisk, false);
      }
      return {};
    }
    case kMessagingType << 8 | 0x06:  // I2O
      return NumberField<UINT32>(name, node, 4);
    case kMessagingType << 8 | 0x0B: {  // MAC address
      const UINT8 kind = TRY(Field<UINT8>(node, 36));
      return name.HexBytes(node.bytes.subspan(4, kind == 0 || kind == 1 ? 6 : 32));
    }
    case kMessagingType << 8 | 0x0C:  // IPv4
      TRY(Field<UINT16>(node, 14));
      TRY(name.HexBytes(node.bytes.subspan(4, 4)));
      TRY(NumberField<UINT16>(name, node, 12));
      TRY(name.HexBytes(node.bytes.subspan(8, 4)));
      return NumberField<UINT16>(name, node, 14);
    case kMessagingType << 8 | 0x0D:  // IPv6
      TRY(Field<UINT16>(node, 38));
      TRY(name.HexBytes(node.bytes.subspan(4, 16)));
      TRY(NumberField<UINT16>(name, node, 36));
      TRY(name.HexBytes(node.bytes.subspan(20, 16)));
      return NumberField<UINT16>(name, node, 38);
    case kMessagingType << 8 | 0x09:  // InfiniBand
      TRY(Field<UINT64>(node, 40));
      TRY(name.HexBytes(node.bytes.subspan(8, 16)));
      TRY(NumberField<UINT64>(name, node, 24));
      TRY(NumberField<UINT64>(name, node, 32));
      return NumberField<UINT64>(name, node, 40);
    case kMessagingType << 8 | 0x0E:  // UART
      TRY(NumberField<UINT64>(name, node, 8));
      TRY(NumberField<UINT8>(name, node, 16));
      TRY(NumberField<UINT8>(name, node, 17));
      return NumberField<UINT8>(name, node, 18);
    case kMessagingType << 8 | 0x0A:  // vendor
    case kMediaType << 8 | 0x03: {
      const EFI_GUID guid = TRY(Field<EFI_GUID>(node, 4));
      TRY(name.HexOf(u"%g", &guid));
      if (guid == kSasDevicePath) {
        TRY(NumberField<UINT64>(name, node, 24));
        TRY(NumberField<UINT64>(name, node, 32));
        TRY(NumberField<UINT16>(name, node, 40));
        TRY(NumberField<UINT16>(name, node, 42));
      }
      return {};
    }
    case kMessagingType << 8 | 0x11:  // logical unit
      return NumberField<UINT8>(name, node, 4);
    case kMessagingType << 8 | 0x12:  // SATA
      TRY(NumberField<UINT16>(name, node, 4));
      TRY(NumberField<UINT16>(name, node, 6));
      return NumberField<UINT16>(name, node, 8);
    case kMediaType << 8 | 0x01:  // hard drive
      name.SetMedia(kHardDisk, true);
      return NumberField<UINT32>(name, node, 4);
    case kMediaType << 8 | 0x02:  // CD-ROM
      name.SetMedia(kCdRom, false);
      return NumberField<UINT32>(name, node, 4);
    default:
      return {};
  }
}

}  // namespace

Result<> AppendBase25Text(WideString& text, UINT64 value) {
  CHAR16 digits[16];
  size_t count = 0;
  do {
    digits[count++] = static_cast<CHAR16>(u'a' + value % 25);
    value /= 25;
  } while (value != 0);
  while (count > 0) TRY(text.Append(digits[--count]));
  return {};
}

Result<Buffer> HardwareDevicePath(ByteView path) {
  Vector<Node> nodes = TRY(NodesOf(path));
  size_t skipped = 0;
  size_t size = kNodeHeader;
  for (const Node& node : nodes) {
    if (IsHardwareNode(node)) {
      size += skipped * kNodeHeader + node.bytes.size();
    } else {
      ++skipped;
    }
  }
  if (size == kNodeHeader) return Failure(EFI_NOT_FOUND);
  Buffer hardware = TRY(Buffer::Allocate(size));
  ByteWriter writer(hardware.MutableView());
  skipped = 0;
  const UINT8 instance_end[] = {kEndType, kEndInstance, kNodeHeader, 0};
  const UINT8 entire_end[] = {kEndType, kEndEntire, kNodeHeader, 0};
  for (const Node& node : nodes) {
    if (!IsHardwareNode(node)) {
      ++skipped;
      continue;
    }
    for (size_t count = 0; count < skipped; ++count) TRY(writer.Write(ByteView(instance_end)));
    TRY(writer.Write(node.bytes));
  }
  TRY(writer.Write(ByteView(entire_end)));
  return hardware;
}

Result<Vector<Buffer>> HardwarePathTable(std::span<const ByteView> paths) {
  Vector<Buffer> table;
  for (ByteView path : paths) {
    auto hardware = HardwareDevicePath(path);
    if (!hardware) {
      if (hardware.error() == EFI_OUT_OF_RESOURCES) return Failure(hardware.error());
      continue;
    }
    size_t at = 0;
    bool present = false;
    while (at < table.size()) {
      const int order = CompareBytes(table[at], *hardware);
      if (order == 0) present = true;
      if (order >= 0) break;
      ++at;
    }
    if (!present) TRY(table.Insert(at, std::move(*hardware)));
  }
  return table;
}

Result<WideString> MakeConsistentMapName(ByteView path, std::span<const Buffer> table,
                                         UsbInterfaceQuery* usb) {
  Buffer hardware = TRY(HardwareDevicePath(path));
  size_t index = 0;
  while (index < table.size() && CompareBytes(table[index], hardware) != 0) ++index;
  if (index == table.size()) return Failure(EFI_NOT_FOUND);
  NameBuilder name;
  for (const Node& node : TRY(NodesOf(path))) TRY(ApplyRule(node, name, path, usb));
  WideString text = TRY(WideString::From(kMediaPrefixes[name.Media() & 3]));
  CHAR16 number[24];
  FormatWide(number, sizeof(number), u"%d", index);
  TRY(text.Append(ViewOf(number)));
  TRY(text.Append(name.Pieces()));
  TRY(text.Append(u':'));
  return text;
}
