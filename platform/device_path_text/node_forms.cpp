#include "platform/device_path_text/node_forms.h"

#include <array>
#include <cstring>
#include <span>

#include "uefi/device_path.h"
#include "uefi/terminal_types.h"

namespace dptext {
namespace {

using Bytes = ByteView;

// --- Reading a node's fields ----------------------------------------------------------------

uint64_t Field(Bytes node, size_t offset, size_t size) {
  uint64_t value = 0;
  std::memcpy(&value, node.data() + offset, size);
  return value;
}

EFI_GUID GuidAt(Bytes node, size_t offset) { return LoadFrom<EFI_GUID>(node, offset); }

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

Result<Buffer> Invalid() { return Failure(EFI_INVALID_PARAMETER); }

Result<Buffer> Built(NodeBuilder& node) {
  const ByteView bytes = TRY(node.Finish());
  return Buffer::CopyOf(bytes);
}

// --- Forms whose fields are plain numbers, GUIDs or byte runs --------------------------------

enum class Kind : uint8_t {
  kHex,          // "0x1F"
  kDecimal,      // "31"
  kGuid,         // registry form
  kBytes,        // "0x" and two digits a byte, in memory order
  kDashedBytes,  // "01-23-45-..."
  kPlainBytes,   // two digits a byte, no prefix
};

struct FieldForm {
  uint8_t offset;
  uint8_t size;
  Kind kind;
};

struct Layout {
  uint8_t length;
  uint8_t count;
  uint8_t display_count;  // the fields a display-only text shows
  FieldForm fields[6];
};

void AppendField(Bytes node, const FieldForm& field, TextBuilder& out) {
  switch (field.kind) {
    case Kind::kHex:
      out.Hex(Field(node, field.offset, field.size));
      return;
    case Kind::kDecimal:
      out.Decimal(Field(node, field.offset, field.size));
      return;
    case Kind::kGuid:
      out.Guid(GuidAt(node, field.offset));
      return;
    case Kind::kBytes:
      out.Add(u"0x");
      out.HexBytes(node.subspan(field.offset, field.size));
      return;
    case Kind::kPlainBytes:
      out.HexBytes(node.subspan(field.offset, field.size));
      return;
    case Kind::kDashedBytes:
      for (size_t i = 0; i < field.size; ++i) {
        if (i != 0) out.Add(u'-');
        out.HexBytes(node.subspan(field.offset + i, 1));
      }
      return;
  }
}

bool ParseField(WideView text, const FieldForm& field, NodeBuilder& node) {
  switch (field.kind) {
    case Kind::kHex:
    case Kind::kDecimal: {
      const auto value = ParseNumber(text, field.size);
      if (!value) return false;
      const uint64_t number = *value;
      node.PutBytes(field.offset, ByteView(reinterpret_cast<const uint8_t*>(&number), field.size));
      return true;
    }
    case Kind::kGuid: {
      if (text.empty()) return true;
      const auto guid = ParseGuid(text);
      if (guid) node.Put(field.offset, *guid);
      return guid.has_value();
    }
    case Kind::kBytes:
    case Kind::kPlainBytes:
      return ParseHexBytes(text, node.At(field.offset, field.size));
    case Kind::kDashedBytes:
      return ParseHexBytes(text, node.At(field.offset, field.size), u'-');
  }
  return false;
}

// --- The table of forms -----------------------------------------------------------------------

struct Form;
using Printer = bool (*)(const Form& form, Bytes node, TextOptions options, TextBuilder& out);
using Parser = Result<Buffer> (*)(const Form& form, const Arguments& arguments);

struct Form {
  const char16_t* name;
  UINT8 type;
  UINT8 sub_type;
  Printer print;  // null for names that are only read
  Parser parse;
  const Layout* layout = nullptr;
  UINT32 value = 0;  // an ACPI _HID, a flow-control setting: what a shortcut stands for
  const EFI_GUID* guid = nullptr;
};

bool PrintLayout(const Form& form, Bytes node, TextOptions options, TextBuilder& out) {
  const Layout& layout = *form.layout;
  if (node.size() != layout.length) return false;
  out.Add(form.name);
  out.Add(u'(');
  const size_t shown = options.display_only ? layout.display_count : layout.count;
  for (size_t i = 0; i < shown; ++i) {
    if (i != 0) out.Add(u',');
    AppendField(node, layout.fields[i], out);
  }
  out.Add(u')');
  return true;
}

Result<Buffer> ParseLayout(const Form& form, const Arguments& arguments) {
  const Layout& layout = *form.layout;
  if (arguments.size() > layout.count) return Invalid();
  NodeBuilder node(form.type, form.sub_type, layout.length);
  for (size_t i = 0; i < layout.count; ++i) {
    if (!ParseField(arguments[i], layout.fields[i], node)) return Invalid();
  }
  return Built(node);
}

// Layouts in the order their text shows the fields; offsets count from the node's start.
constexpr Layout kPci = {6, 2, 2, {{5, 1, Kind::kHex}, {4, 1, Kind::kHex}}};
constexpr Layout kPcCard = {5, 1, 1, {{4, 1, Kind::kHex}}};
constexpr Layout kMemoryMapped = {
    24, 3, 3, {{4, 4, Kind::kHex}, {8, 8, Kind::kHex}, {16, 8, Kind::kHex}}};
constexpr Layout kController = {8, 1, 1, {{4, 4, Kind::kHex}}};
constexpr Layout kBmc = {13, 2, 2, {{4, 1, Kind::kHex}, {5, 8, Kind::kHex}}};
constexpr Layout kScsi = {8, 2, 2, {{4, 2, Kind::kHex}, {6, 2, Kind::kHex}}};
constexpr Layout kFibre = {24, 2, 2, {{8, 8, Kind::kHex}, {16, 8, Kind::kHex}}};
constexpr Layout kFibreEx = {24, 2, 2, {{8, 8, Kind::kBytes}, {16, 8, Kind::kBytes}}};
constexpr Layout k1394 = {16, 1, 1, {{8, 8, Kind::kHex}}};
constexpr Layout kUsb = {6, 2, 2, {{4, 1, Kind::kHex}, {5, 1, Kind::kHex}}};
constexpr Layout kI2o = {8, 1, 1, {{4, 4, Kind::kHex}}};
constexpr Layout kInfiniband = {48,
                                5,
                                5,
                                {{4, 4, Kind::kHex},
                                 {8, 16, Kind::kGuid},
                                 {24, 8, Kind::kHex},
                                 {32, 8, Kind::kHex},
                                 {40, 8, Kind::kHex}}};
constexpr Layout kUsbClass = {11,
                              5,
                              5,
                              {{4, 2, Kind::kHex},
                               {6, 2, Kind::kHex},
                               {8, 1, Kind::kHex},
                               {9, 1, Kind::kHex},
                               {10, 1, Kind::kHex}}};
constexpr Layout kUnit = {5, 1, 1, {{4, 1, Kind::kHex}}};
constexpr Layout kSata = {10, 3, 3, {{4, 2, Kind::kHex}, {6, 2, Kind::kHex}, {8, 2, Kind::kHex}}};
constexpr Layout kVlan = {6, 1, 1, {{4, 2, Kind::kDecimal}}};
constexpr Layout kNvme = {16, 2, 2, {{4, 4, Kind::kHex}, {8, 8, Kind::kDashedBytes}}};
constexpr Layout kUfs = {6, 2, 2, {{4, 1, Kind::kHex}, {5, 1, Kind::kHex}}};
constexpr Layout kSd = {5, 1, 1, {{4, 1, Kind::kHex}}};
constexpr Layout kBluetooth = {10, 1, 1, {{4, 6, Kind::kPlainBytes}}};
constexpr Layout kEmmc = {5, 1, 1, {{4, 1, Kind::kHex}}};
constexpr Layout kBluetoothLe = {11, 2, 2, {{4, 6, Kind::kPlainBytes}, {10, 1, Kind::kHex}}};
constexpr Layout kCdrom = {24, 3, 1, {{4, 4, Kind::kHex}, {8, 8, Kind::kHex}, {16, 8, Kind::kHex}}};
constexpr Layout kGuidOnly = {20, 1, 1, {{4, 16, Kind::kGuid}}};
constexpr Layout kOffset = {24, 2, 2, {{8, 8, Kind::kHex}, {16, 8, Kind::kHex}}};
constexpr Layout kRamDisk = {
    38,
    4,
    4,
    {{4, 8, Kind::kHex}, {12, 8, Kind::kHex}, {36, 2, Kind::kDecimal}, {20, 16, Kind::kGuid}}};

// --- ACPI ------------------------------------------------------------------------------------

// A compressed EISA id ("PNP0A03") when the low half holds three letters, else a number.
void AppendEisaId(uint32_t id, TextBuilder& out) {
  const unsigned letters[3] = {(id >> 10) & 0x1F, (id >> 5) & 0x1F, id & 0x1F};
  bool compressed = (id & 0x8000) == 0;
  for (const unsigned letter : letters) compressed = compressed && letter >= 1 && letter <= 26;
  if (!compressed) {
    out.Hex(id);
    return;
  }
  for (const unsigned letter : letters) out.Add(static_cast<CHAR16>(u'A' + letter - 1));
  constexpr CHAR16 kDigits[] = u"0123456789ABCDEF";
  for (int shift = 28; shift >= 16; shift -= 4) out.Add(kDigits[(id >> shift) & 0xF]);
}

std::optional<uint32_t> ParseEisaId(WideView text) {
  if (text.size() == 7 && text[0] >= u'A' && text[0] <= u'Z' && text[1] >= u'A' &&
      text[1] <= u'Z' && text[2] >= u'A' && text[2] <= u'Z') {
    const auto product_id = ParseHexDigits(text.substr(3), 2);
    if (!product_id) return std::nullopt;
    const uint32_t low =
        ((text[0] - u'A' + 1) << 10) | ((text[1] - u'A' + 1) << 5) | (text[2] - u'A' + 1);
    return static_cast<uint32_t>(*product_id << 16) | low;
  }
  const auto number = ParseNumber(text, 4);
  if (!number) return std::nullopt;
  return static_cast<uint32_t>(*number);
}

constexpr size_t kAcpiLength = 12;

bool PrintAcpi(const Form& form, Bytes node, TextOptions, TextBuilder& out) {
  if (node.size() != kAcpiLength) return false;
  out.Add(form.name);
  out.Add(u'(');
  AppendEisaId(static_cast<uint32_t>(Field(node, 4, 4)), out);
  out.Add(u',');
  out.Hex(Field(node, 8, 4));
  out.Add(u')');
  return true;
}

Result<Buffer> ParseAcpi(const Form& form, const Arguments& arguments) {
  if (arguments.size() > 2) return Invalid();
  const auto hid = ParseEisaId(arguments[0]);
  const auto uid = ParseNumber(arguments[1], 4);
  if (!hid || !uid) return Invalid();
  NodeBuilder node(form.type, form.sub_type, kAcpiLength);
  node.Put<uint32_t>(4, *hid);
  node.Put<uint32_t>(8, static_cast<uint32_t>(*uid));
  return Built(node);
}

// PciRoot(UID) and its kind: an ACPI node with a well-known _HID.
bool PrintAcpiShortcut(const Form& form, Bytes node, TextOptions options, TextBuilder& out) {
  if (!options.shortcuts || node.size() != kAcpiLength || Field(node, 4, 4) != form.value) {
    return false;
  }
  out.Add(form.name);
  out.Add(u'(');
  out.Hex(Field(node, 8, 4));
  out.Add(u')');
  return true;
}

Result<Buffer> ParseAcpiShortcut(const Form& form, const Arguments& arguments) {
  if (arguments.size() > 1) return Invalid();
  const auto uid = ParseNumber(arguments[0], 4);
  if (!uid) return Invalid();
  NodeBuilder node(form.type, form.sub_type, kAcpiLength);
  node.Put<uint32_t>(4, form.value);
  node.Put<uint32_t>(8, static_cast<uint32_t>(*uid));
  return Built(node);
}

constexpr size_t kAcpiExFixed = 16;

// The three NUL-terminated strings that follow the numbers, in the node's order (_HIDSTR,
// _UIDSTR, _CIDSTR); nothing unless they fill the node exactly.
std::optional<std::array<Bytes, 3>> AcpiExStrings(Bytes node) {
  std::array<Bytes, 3> strings;
  size_t at = kAcpiExFixed;
  for (Bytes& string : strings) {
    size_t end = at;
    while (end < node.size() && node[end] != 0) ++end;
    if (end == node.size()) return std::nullopt;
    string = node.subspan(at, end - at);
    at = end + 1;
  }
  if (at != node.size()) return std::nullopt;
  return strings;
}

bool PrintAcpiEx(const Form& form, Bytes node, TextOptions, TextBuilder& out) {
  if (node.size() < kAcpiExFixed + 3) return false;
  const auto strings = AcpiExStrings(node);
  if (!strings) return false;
  out.Add(form.name);
  out.Add(u'(');
  AppendEisaId(static_cast<uint32_t>(Field(node, 4, 4)), out);
  out.Add(u',');
  AppendEisaId(static_cast<uint32_t>(Field(node, 12, 4)), out);
  out.Add(u',');
  out.Hex(Field(node, 8, 4));
  for (const size_t index : {0, 2, 1}) {  // _HIDSTR, _CIDSTR, _UIDSTR
    out.Add(u',');
    out.Ascii((*strings)[index]);
  }
  out.Add(u')');
  return true;
}

void AppendAscii(NodeBuilder& node, WideView text, bool& ok) {
  for (const CHAR16 c : text) {
    if (c == 0 || c > 0x7F) ok = false;
    const uint8_t byte = static_cast<uint8_t>(c);
    node.Append(ByteView(&byte, 1));
  }
}

constexpr uint8_t kNul = 0;

Result<Buffer> ParseAcpiEx(const Form& form, const Arguments& arguments) {
  if (arguments.size() > 6) return Invalid();
  const auto hid = ParseEisaId(arguments[0]);
  const auto cid = ParseEisaId(arguments[1]);
  const auto uid = ParseNumber(arguments[2], 4);
  if (!hid || !cid || !uid) return Invalid();
  NodeBuilder node(form.type, form.sub_type, kAcpiExFixed);
  node.Put<uint32_t>(4, *hid);
  node.Put<uint32_t>(8, static_cast<uint32_t>(*uid));
  node.Put<uint32_t>(12, *cid);
  bool ok = true;
  for (const size_t index : {3, 5, 4}) {  // _HIDSTR, _UIDSTR, _CIDSTR
    AppendAscii(node, arguments[index], ok);
    node.Append(ByteView(&kNul, 1));
  }
  if (!ok) return Invalid();
  return Built(node);
}

bool PrintAcpiAdr(const Form& form, Bytes node, TextOptions, TextBuilder& out) {
  if (node.size() < 8 || (node.size() - 4) % 4 != 0) return false;
  out.Add(form.name);
  out.Add(u'(');
  for (size_t at = 4; at < node.size(); at += 4) {
    if (at != 4) out.Add(u',');
    out.Hex(Field(node, at, 4));
  }
  out.Add(u')');
  return true;
}

Result<Buffer> ParseAcpiAdr(const Form& form, const Arguments& arguments) {
  NodeBuilder node(form.type, form.sub_type, 4);
  const size_t count = arguments.size() == 0 ? 1 : arguments.size();
  for (size_t i = 0; i < count; ++i) {
    const auto adr = ParseNumber(arguments[i], 4);
    if (!adr) return Invalid();
    const auto value = static_cast<uint32_t>(*adr);
    node.Append(ByteView(reinterpret_cast<const uint8_t*>(&value), 4));
  }
  return Built(node);
}

// --- Names for small numbers ------------------------------------------------------------------

struct Name {
  uint64_t value;
  const char16_t* text;
};

void AppendNamed(uint64_t value, std::span<const Name> names, TextBuilder& out, bool decimal) {
  for (const Name& name : names) {
    if (name.value == value) {
      out.Add(name.text);
      return;
    }
  }
  if (decimal) {
    out.Decimal(value);
  } else {
    out.Hex(value);
  }
}

std::optional<uint64_t> ParseNamed(WideView text, std::span<const Name> names, size_t bytes) {
  for (const Name& name : names) {
    if (text == name.text) return name.value;
  }
  if (text.empty()) return std::nullopt;
  return ParseNumber(text, bytes);
}

constexpr Name kAtaControllers[] = {{0, u"Primary"}, {1, u"Secondary"}};
constexpr Name kAtaDrives[] = {{0, u"Master"}, {1, u"Slave"}};

bool PrintAta(const Form& form, Bytes node, TextOptions, TextBuilder& out) {
  if (node.size() != 8) return false;
  out.Add(form.name);
  out.Add(u'(');
  AppendNamed(node[4], kAtaControllers, out, false);
  out.Add(u',');
  AppendNamed(node[5], kAtaDrives, out, false);
  out.Add(u',');
  out.Hex(Field(node, 6, 2));
  out.Add(u')');
  return true;
}

Result<Buffer> ParseAta(const Form& form, const Arguments& arguments) {
  if (arguments.size() > 3) return Invalid();
  const auto controller = ParseNamed(arguments[0], kAtaControllers, 1);
  const auto drive = ParseNamed(arguments[1], kAtaDrives, 1);
  const auto lun = ParseNumber(arguments[2], 2);
  if (!controller || !drive || !lun) return Invalid();
  NodeBuilder node(form.type, form.sub_type, 8);
  node.Put<uint8_t>(4, static_cast<uint8_t>(*controller));
  node.Put<uint8_t>(5, static_cast<uint8_t>(*drive));
  node.Put<uint16_t>(6, static_cast<uint16_t>(*lun));
  return Built(node);
}

// --- Vendor nodes -----------------------------------------------------------------------------

constexpr size_t kVendorFixed = 20;
constexpr EFI_GUID kUartFlowControlGuid = {
    0x37499A9D, 0x542F, 0x4C89, {0xA0, 0x26, 0x35, 0xDA, 0x14, 0x20, 0x94, 0xE4}};

bool PrintVendor(const Form& form, Bytes node, TextOptions, TextBuilder& out) {
  if (node.size() < kVendorFixed) return false;
  out.Add(form.name);
  out.Add(u'(');
  out.Guid(GuidAt(node, 4));
  if (node.size() > kVendorFixed) {
    out.Add(u',');
    out.HexBytes(node.subspan(kVendorFixed));
  }
  out.Add(u')');
  return true;
}

Result<Buffer> ParseVendor(const Form& form, const Arguments& arguments) {
  if (arguments.size() > 2) return Invalid();
  const auto guid = ParseGuid(arguments[0]);
  const auto data = ParseHexRun(arguments[1]);
  if (!guid || !data) return Invalid();
  NodeBuilder node(form.type, form.sub_type, kVendorFixed);
  node.Put(4, *guid);
  node.Append(ByteView(data->data(), data->size()));
  return Built(node);
}

// VenPcAnsi() and the other terminal types: a messaging vendor node with a known GUID alone.
bool PrintVendorShortcut(const Form& form, Bytes node, TextOptions options, TextBuilder& out) {
  if (!options.shortcuts || node.size() != kVendorFixed || !SameGuid(GuidAt(node, 4), *form.guid)) {
    return false;
  }
  out.Add(form.name);
  out.Add(u"()");
  return true;
}

Result<Buffer> ParseVendorShortcut(const Form& form, const Arguments& arguments) {
  if (arguments.size() != 0) return Invalid();
  NodeBuilder node(form.type, form.sub_type, kVendorFixed);
  node.Put(4, *form.guid);
  return Built(node);
}

constexpr Name kFlowControls[] = {{0, u"None"}, {1, u"Hardware"}, {2, u"XonXoff"}};

bool PrintFlowControl(const Form& form, Bytes node, TextOptions options, TextBuilder& out) {
  if (!options.shortcuts || node.size() != kVendorFixed + 4 ||
      !SameGuid(GuidAt(node, 4), kUartFlowControlGuid)) {
    return false;
  }
  out.Add(form.name);
  out.Add(u'(');
  AppendNamed(Field(node, kVendorFixed, 4), kFlowControls, out, false);
  out.Add(u')');
  return true;
}

Result<Buffer> ParseFlowControl(const Form& form, const Arguments& arguments) {
  if (arguments.size() > 1) return Invalid();
  const auto control = ParseNamed(arguments[0], kFlowControls, 4);
  if (!control) return Invalid();
  NodeBuilder node(form.type, form.sub_type, kVendorFixed + 4);
  node.Put(4, kUartFlowControlGuid);
  node.Put<uint32_t>(kVendorFixed, static_cast<uint32_t>(*control));
  return Built(node);
}

// --- Network ----------------------------------------------------------------------------------

constexpr size_t kMacLength = 37;
constexpr size_t kMacAddressBytes = 32;

bool PrintMac(const Form& form, Bytes node, TextOptions, TextBuilder& out) {
  if (node.size() != kMacLength) return false;
  const uint8_t interface_type = node[36];
  // Ethernet (and the experimental type before it) uses six of the 32 address bytes.
  const size_t shown = interface_type <= 1 ? 6 : kMacAddressBytes;
  out.Add(form.name);
  out.Add(u'(');
  out.HexBytes(node.subspan(4, shown));
  out.Add(u',');
  out.Hex(interface_type);
  out.Add(u')');
  return true;
}

Result<Buffer> ParseMac(const Form& form, const Arguments& arguments) {
  if (arguments.size() > 2) return Invalid();
  const auto interface_type = ParseNumber(arguments[1], 1);
  if (!interface_type) return Invalid();
  const size_t shown = *interface_type <= 1 ? 6 : kMacAddressBytes;
  NodeBuilder node(form.type, form.sub_type, kMacLength);
  if (!ParseHexBytes(arguments[0], node.At(4, shown))) return Invalid();
  node.Put<uint8_t>(36, static_cast<uint8_t>(*interface_type));
  return Built(node);
}

constexpr Name kProtocols[] = {{6, u"TCP"}, {17, u"UDP"}};

// "address" or "address:port"; IPv6 addresses with a port are bracketed.
void AppendEndpoint(Bytes address, uint16_t port, bool v6, TextBuilder& out) {
  if (v6 && port != 0) out.Add(u'[');
  if (v6) {
    out.Ipv6(address);
  } else {
    out.Ipv4(address);
  }
  if (port == 0) return;
  if (v6) out.Add(u']');
  out.Add(u':');
  out.Decimal(port);
}

bool ParseEndpoint(WideView text, bool v6, MutableByteView address, uint16_t& port) {
  port = 0;
  WideView host = text;
  if (v6 && !text.empty() && text.front() == u'[') {
    const size_t close = text.find(u']');
    if (close == WideView::npos || close + 1 >= text.size() || text[close + 1] != u':') {
      return false;
    }
    host = text.substr(1, close - 1);
    const auto number = ParseNumber(text.substr(close + 2), 2);
    if (!number || text.size() == close + 2) return false;
    port = static_cast<uint16_t>(*number);
  } else if (!v6) {
    const size_t colon = text.find(u':');
    if (colon != WideView::npos) {
      host = text.substr(0, colon);
      const auto number = ParseNumber(text.substr(colon + 1), 2);
      if (!number || colon + 1 == text.size()) return false;
      port = static_cast<uint16_t>(*number);
    }
  }
  if (host.empty()) {
    std::memset(address.data(), 0, address.size());
    return true;
  }
  return v6 ? ParseIpv6(host, address) : ParseIpv4(host, address);
}

constexpr size_t kIpv4Length = 27;
constexpr Name kIpv4Origins[] = {{0, u"DHCP"}, {1, u"Static"}};

bool PrintIpv4(const Form& form, Bytes node, TextOptions options, TextBuilder& out) {
  if (node.size() != kIpv4Length) return false;
  out.Add(form.name);
  out.Add(u'(');
  AppendEndpoint(node.subspan(8, 4), static_cast<uint16_t>(Field(node, 14, 2)), false, out);
  if (!options.display_only) {
    out.Add(u',');
    AppendNamed(Field(node, 16, 2), kProtocols, out, true);
    out.Add(u',');
    AppendNamed(node[18], kIpv4Origins, out, false);
    out.Add(u',');
    AppendEndpoint(node.subspan(4, 4), static_cast<uint16_t>(Field(node, 12, 2)), false, out);
    out.Add(u',');
    out.Ipv4(node.subspan(19, 4));
    out.Add(u',');
    out.Ipv4(node.subspan(23, 4));
  }
  out.Add(u')');
  return true;
}

Result<Buffer> ParseIpv4Node(const Form& form, const Arguments& arguments) {
  if (arguments.size() > 6) return Invalid();
  NodeBuilder node(form.type, form.sub_type, kIpv4Length);
  uint16_t remote_port = 0;
  uint16_t local_port = 0;
  const auto protocol =
      arguments[1].empty() ? std::optional<uint64_t>(0) : ParseNamed(arguments[1], kProtocols, 2);
  const auto origin =
      arguments[2].empty() ? std::optional<uint64_t>(0) : ParseNamed(arguments[2], kIpv4Origins, 1);
  if (!ParseEndpoint(arguments[0], false, node.At(8, 4), remote_port) || !protocol || !origin ||
      !ParseEndpoint(arguments[3], false, node.At(4, 4), local_port)) {
    return Invalid();
  }
  for (const auto& [index, offset] : {std::pair<size_t, size_t>{4, 19}, {5, 23}}) {
    if (!arguments[index].empty() && !ParseIpv4(arguments[index], node.At(offset, 4))) {
      return Invalid();
    }
  }
  node.Put<uint16_t>(12, local_port);
  node.Put<uint16_t>(14, remote_port);
  node.Put<uint16_t>(16, static_cast<uint16_t>(*protocol));
  node.Put<uint8_t>(18, static_cast<uint8_t>(*origin));
  return Built(node);
}

constexpr size_t kIpv6Length = 60;
constexpr Name kIpv6Origins[] = {
    {0, u"Static"}, {1, u"StatelessAutoConfigure"}, {2, u"StatefulAutoConfigure"}};

bool PrintIpv6(const Form& form, Bytes node, TextOptions options, TextBuilder& out) {
  if (node.size() != kIpv6Length) return false;
  out.Add(form.name);
  out.Add(u'(');
  AppendEndpoint(node.subspan(20, 16), static_cast<uint16_t>(Field(node, 38, 2)), true, out);
  if (!options.display_only) {
    out.Add(u',');
    AppendNamed(Field(node, 40, 2), kProtocols, out, true);
    out.Add(u',');
    AppendNamed(node[42], kIpv6Origins, out, false);
    out.Add(u',');
    AppendEndpoint(node.subspan(4, 16), static_cast<uint16_t>(Field(node, 36, 2)), true, out);
    out.Add(u',');
    out.Ipv6(node.subspan(44, 16));
    out.Add(u',');
    out.Decimal(node[43]);
  }
  out.Add(u')');
  return true;
}

Result<Buffer> ParseIpv6Node(const Form& form, const Arguments& arguments) {
  if (arguments.size() > 6) return Invalid();
  NodeBuilder node(form.type, form.sub_type, kIpv6Length);
  uint16_t remote_port = 0;
  uint16_t local_port = 0;
  const auto protocol =
      arguments[1].empty() ? std::optional<uint64_t>(0) : ParseNamed(arguments[1], kProtocols, 2);
  const auto origin =
      arguments[2].empty() ? std::optional<uint64_t>(0) : ParseNamed(arguments[2], kIpv6Origins, 1);
  const auto prefix = ParseNumber(arguments[5], 1);
  if (!ParseEndpoint(arguments[0], true, node.At(20, 16), remote_port) || !protocol || !origin ||
      !prefix || !ParseEndpoint(arguments[3], true, node.At(4, 16), local_port) ||
      (!arguments[4].empty() && !ParseIpv6(arguments[4], node.At(44, 16)))) {
    return Invalid();
  }
  node.Put<uint16_t>(36, local_port);
  node.Put<uint16_t>(38, remote_port);
  node.Put<uint16_t>(40, static_cast<uint16_t>(*protocol));
  node.Put<uint8_t>(42, static_cast<uint8_t>(*origin));
  node.Put<uint8_t>(43, static_cast<uint8_t>(*prefix));
  return Built(node);
}

// --- Serial -----------------------------------------------------------------------------------

constexpr size_t kUartLength = 19;
constexpr Name kParities[] = {{0, u"D"}, {1, u"N"}, {2, u"E"}, {3, u"O"}, {4, u"M"}, {5, u"S"}};
constexpr Name kStopBits[] = {{0, u"D"}, {1, u"1"}, {2, u"1.5"}, {3, u"2"}};

bool PrintUart(const Form& form, Bytes node, TextOptions, TextBuilder& out) {
  if (node.size() != kUartLength) return false;
  out.Add(form.name);
  out.Add(u'(');
  out.Decimal(Field(node, 8, 8));
  out.Add(u',');
  out.Decimal(node[16]);
  out.Add(u',');
  AppendNamed(node[17], kParities, out, true);
  out.Add(u',');
  AppendNamed(node[18], kStopBits, out, true);
  out.Add(u')');
  return true;
}

Result<Buffer> ParseUart(const Form& form, const Arguments& arguments) {
  if (arguments.size() > 4) return Invalid();
  const auto baud = ParseNumber(arguments[0], 8);
  const auto data_bits = ParseNumber(arguments[1], 1);
  const auto parity =
      arguments[2].empty() ? std::optional<uint64_t>(0) : ParseNamed(arguments[2], kParities, 1);
  const auto stop =
      arguments[3].empty() ? std::optional<uint64_t>(0) : ParseNamed(arguments[3], kStopBits, 1);
  if (!baud || !data_bits || !parity || !stop) return Invalid();
  NodeBuilder node(form.type, form.sub_type, kUartLength);
  node.Put<uint64_t>(8, *baud);
  node.Put<uint8_t>(16, static_cast<uint8_t>(*data_bits));
  node.Put<uint8_t>(17, static_cast<uint8_t>(*parity));
  node.Put<uint8_t>(18, static_cast<uint8_t>(*stop));
  return Built(node);
}

// --- Nodes that end with text -----------------------------------------------------------------

constexpr size_t kUsbWwidFixed = 10;

bool PrintUsbWwid(const Form& form, Bytes node, TextOptions, TextBuilder& out) {
  if (node.size() < kUsbWwidFixed || (node.size() - kUsbWwidFixed) % 2 != 0) return false;
  out.Add(form.name);
  out.Add(u'(');
  out.Hex(Field(node, 6, 2));
  out.Add(u',');
  out.Hex(Field(node, 8, 2));
  out.Add(u',');
  out.Hex(Field(node, 4, 2));
  out.Add(u',');
  for (size_t at = kUsbWwidFixed; at < node.size(); at += 2) {
    out.Add(static_cast<CHAR16>(Field(node, at, 2)));
  }
  out.Add(u')');
  return true;
}

Result<Buffer> ParseUsbWwid(const Form& form, const Arguments& arguments) {
  if (arguments.size() > 4) return Invalid();
  const auto vendor = ParseNumber(arguments[0], 2);
  const auto product = ParseNumber(arguments[1], 2);
  const auto interface_number = ParseNumber(arguments[2], 2);
  if (!vendor || !product || !interface_number) return Invalid();
  NodeBuilder node(form.type, form.sub_type, kUsbWwidFixed);
  node.Put<uint16_t>(4, static_cast<uint16_t>(*interface_number));
  node.Put<uint16_t>(6, static_cast<uint16_t>(*vendor));
  node.Put<uint16_t>(8, static_cast<uint16_t>(*product));
  node.AppendWide(arguments[3]);
  return Built(node);
}

constexpr size_t kIscsiFixed = 18;
constexpr UINT16 kHeaderDigestMask = 0x0003;
constexpr UINT16 kDataDigestMask = 0x000C;
constexpr Name kHeaderDigests[] = {{0, u"None"},
                                   {ISCSI_LOGIN_OPTION_HEADER_DIGEST_USING_CRC32C, u"CRC32C"}};
constexpr Name kDataDigests[] = {{0, u"None"},
                                 {ISCSI_LOGIN_OPTION_DATA_DIGEST_USING_CRC32C, u"CRC32C"}};
constexpr Name kAuthentications[] = {{ISCSI_LOGIN_OPTION_CHAP_BI, u"CHAP_BI"},
                                     {ISCSI_LOGIN_OPTION_CHAP_UNI, u"CHAP_UNI"},
                                     {ISCSI_LOGIN_OPTION_AUTHMETHOD_NON, u"None"}};
constexpr Name kIscsiProtocols[] = {{0, u"TCP"}};

bool PrintIscsi(const Form& form, Bytes node, TextOptions, TextBuilder& out) {
  // The target name ends with the node's last byte, a NUL.
  if (node.size() <= kIscsiFixed || node.back() != 0) return false;
  const uint16_t options = static_cast<uint16_t>(Field(node, 6, 2));
  out.Add(form.name);
  out.Add(u'(');
  out.Ascii(node.subspan(kIscsiFixed, node.size() - kIscsiFixed - 1));
  out.Add(u',');
  out.Hex(Field(node, 16, 2));
  out.Add(u',');
  out.Add(u"0x");
  out.HexBytes(node.subspan(8, 8));
  out.Add(u',');
  AppendNamed(options & kHeaderDigestMask, kHeaderDigests, out, false);
  out.Add(u',');
  AppendNamed(options & kDataDigestMask, kDataDigests, out, false);
  out.Add(u',');
  AppendNamed(options & ~(kHeaderDigestMask | kDataDigestMask), kAuthentications, out, false);
  out.Add(u',');
  AppendNamed(Field(node, 4, 2), kIscsiProtocols, out, false);
  out.Add(u')');
  return true;
}

Result<Buffer> ParseIscsi(const Form& form, const Arguments& arguments) {
  if (arguments.size() > 7) return Invalid();
  const auto group = ParseNumber(arguments[1], 2);
  const auto header = ParseNamed(arguments[3], kHeaderDigests, 2);
  const auto data = ParseNamed(arguments[4], kDataDigests, 2);
  const auto authentication = ParseNamed(arguments[5], kAuthentications, 2);
  const auto protocol = ParseNamed(arguments[6], kIscsiProtocols, 2);
  if (!group || !header || !data || !authentication || !protocol) return Invalid();
  NodeBuilder node(form.type, form.sub_type, kIscsiFixed);
  if (!ParseHexBytes(arguments[2], node.At(8, 8))) return Invalid();
  node.Put<uint16_t>(4, static_cast<uint16_t>(*protocol));
  node.Put<uint16_t>(6, static_cast<uint16_t>(*header | *data | *authentication));
  node.Put<uint16_t>(16, static_cast<uint16_t>(*group));
  bool ok = true;
  AppendAscii(node, arguments[0], ok);
  node.Append(ByteView(&kNul, 1));
  if (!ok) return Invalid();
  return Built(node);
}

bool PrintUri(const Form& form, Bytes node, TextOptions, TextBuilder& out) {
  out.Add(form.name);
  out.Add(u'(');
  out.Ascii(node.subspan(4));
  out.Add(u')');
  return true;
}

Result<Buffer> ParseUri(const Form& form, const Arguments& arguments) {
  if (arguments.size() > 1) return Invalid();
  NodeBuilder node(form.type, form.sub_type, 4);
  bool ok = true;
  AppendAscii(node, arguments[0], ok);
  if (!ok) return Invalid();
  return Built(node);
}

constexpr size_t kWifiLength = 36;
constexpr size_t kSsidBytes = 32;

bool PrintWifi(const Form& form, Bytes node, TextOptions, TextBuilder& out) {
  if (node.size() != kWifiLength) return false;
  size_t length = 0;
  while (length < kSsidBytes && node[4 + length] != 0) ++length;
  out.Add(form.name);
  out.Add(u'(');
  out.Ascii(node.subspan(4, length));
  out.Add(u')');
  return true;
}

Result<Buffer> ParseWifi(const Form& form, const Arguments& arguments) {
  if (arguments.size() > 1 || arguments[0].size() > kSsidBytes) return Invalid();
  NodeBuilder node(form.type, form.sub_type, 4);
  bool ok = true;
  AppendAscii(node, arguments[0], ok);
  for (size_t i = arguments[0].size(); i < kSsidBytes; ++i) node.Append(ByteView(&kNul, 1));
  if (!ok) return Invalid();
  return Built(node);
}

constexpr size_t kDnsFixed = 5;
constexpr size_t kIpAddressBytes = 16;

bool PrintDns(const Form& form, Bytes node, TextOptions, TextBuilder& out) {
  if (node.size() <= kDnsFixed || (node.size() - kDnsFixed) % kIpAddressBytes != 0 || node[4] > 1) {
    return false;
  }
  const bool v6 = node[4] == 1;
  out.Add(form.name);
  out.Add(u'(');
  for (size_t at = kDnsFixed; at < node.size(); at += kIpAddressBytes) {
    if (at != kDnsFixed) out.Add(u',');
    if (v6) {
      out.Ipv6(node.subspan(at, kIpAddressBytes));
    } else {
      out.Ipv4(node.subspan(at, 4));
    }
  }
  out.Add(u')');
  return true;
}

Result<Buffer> ParseDns(const Form& form, const Arguments& arguments) {
  if (arguments.size() == 0) return Invalid();
  const bool v6 = arguments[0].find(u':') != WideView::npos;
  NodeBuilder node(form.type, form.sub_type, kDnsFixed);
  node.Put<uint8_t>(4, v6 ? 1 : 0);
  for (size_t i = 0; i < arguments.size(); ++i) {
    uint8_t address[kIpAddressBytes] = {};
    if (v6 ? !ParseIpv6(arguments[i], address) : !ParseIpv4(arguments[i], address)) {
      return Invalid();
    }
    node.Append(ByteView(address, sizeof(address)));
  }
  return Built(node);
}

// --- Media ------------------------------------------------------------------------------------

constexpr size_t kHardDriveLength = 42;
constexpr Name kPartitionFormats[] = {{MBR_TYPE_PCAT, u"MBR"},
                                      {MBR_TYPE_EFI_PARTITION_TABLE_HEADER, u"GPT"}};

bool PrintHardDrive(const Form& form, Bytes node, TextOptions options, TextBuilder& out) {
  if (node.size() != kHardDriveLength) return false;
  const uint8_t signature_type = node[41];
  if (signature_type != SIGNATURE_TYPE_MBR && signature_type != SIGNATURE_TYPE_GUID) return false;
  out.Add(form.name);
  out.Add(u'(');
  out.Decimal(Field(node, 4, 4));
  out.Add(u',');
  AppendNamed(node[40], kPartitionFormats, out, false);
  out.Add(u',');
  if (signature_type == SIGNATURE_TYPE_MBR) {
    out.Hex(Field(node, 24, 4));
  } else {
    out.Guid(GuidAt(node, 24));
  }
  if (!options.display_only) {
    out.Add(u',');
    out.Hex(Field(node, 8, 8));
    out.Add(u',');
    out.Hex(Field(node, 16, 8));
  }
  out.Add(u')');
  return true;
}

Result<Buffer> ParseHardDrive(const Form& form, const Arguments& arguments) {
  if (arguments.size() > 5) return Invalid();
  const auto partition = ParseNumber(arguments[0], 4);
  const auto format = ParseNamed(arguments[1], kPartitionFormats, 1);
  const auto start = ParseNumber(arguments[3], 8);
  const auto size = ParseNumber(arguments[4], 8);
  if (!partition || !format || !start || !size) return Invalid();
  NodeBuilder node(form.type, form.sub_type, kHardDriveLength);
  node.Put<uint32_t>(4, static_cast<uint32_t>(*partition));
  node.Put<uint64_t>(8, *start);
  node.Put<uint64_t>(16, *size);
  node.Put<uint8_t>(40, static_cast<uint8_t>(*format));
  if (const auto guid = ParseGuid(arguments[2])) {
    node.Put(24, *guid);
    node.Put<uint8_t>(41, SIGNATURE_TYPE_GUID);
  } else if (const auto signature = ParseNumber(arguments[2], 4)) {
    node.Put<uint32_t>(24, static_cast<uint32_t>(*signature));
    node.Put<uint8_t>(41, SIGNATURE_TYPE_MBR);
  } else {
    return Invalid();
  }
  return Built(node);
}

// --- BBS --------------------------------------------------------------------------------------

constexpr size_t kBbsFixed = 8;
constexpr Name kBbsTypes[] = {{1, u"Floppy"}, {2, u"HD"},  {3, u"CDROM"},
                              {4, u"PCMCIA"}, {5, u"USB"}, {6, u"Network"}};

bool PrintBbs(const Form& form, Bytes node, TextOptions, TextBuilder& out) {
  if (node.size() <= kBbsFixed || node.back() != 0) return false;
  out.Add(form.name);
  out.Add(u'(');
  AppendNamed(Field(node, 4, 2), kBbsTypes, out, false);
  out.Add(u',');
  out.Ascii(node.subspan(kBbsFixed, node.size() - kBbsFixed - 1));
  out.Add(u',');
  out.Hex(Field(node, 6, 2));
  out.Add(u')');
  return true;
}

Result<Buffer> ParseBbs(const Form& form, const Arguments& arguments) {
  if (arguments.size() > 3) return Invalid();
  const auto type = ParseNamed(arguments[0], kBbsTypes, 2);
  const auto flags = ParseNumber(arguments[2], 2);
  if (!type || !flags) return Invalid();
  NodeBuilder node(form.type, form.sub_type, kBbsFixed);
  node.Put<uint16_t>(4, static_cast<uint16_t>(*type));
  node.Put<uint16_t>(6, static_cast<uint16_t>(*flags));
  bool ok = true;
  AppendAscii(node, arguments[1], ok);
  node.Append(ByteView(&kNul, 1));
  if (!ok) return Invalid();
  return Built(node);
}

// --- Generic forms ----------------------------------------------------------------------------

Result<Buffer> GenericNode(uint64_t type, WideView sub_type_text, WideView data_text) {
  const auto sub_type = ParseNumber(sub_type_text, 1);
  const auto data = ParseHexRun(data_text);
  if (!sub_type || !data) return Invalid();
  NodeBuilder node(static_cast<UINT8>(type), static_cast<UINT8>(*sub_type), 4);
  node.Append(ByteView(data->data(), data->size()));
  return Built(node);
}

Result<Buffer> ParsePath(const Form&, const Arguments& arguments) {
  if (arguments.size() > 3) return Invalid();
  const auto type = ParseNumber(arguments[0], 1);
  if (!type) return Invalid();
  return GenericNode(*type, arguments[1], arguments[2]);
}

// HardwarePath(subtype,data) and the others of a fixed type.
Result<Buffer> ParseTypedPath(const Form& form, const Arguments& arguments) {
  if (arguments.size() > 2) return Invalid();
  return GenericNode(form.type, arguments[0], arguments[1]);
}

// --- The forms, the preferred one of each node first ------------------------------------------

constexpr Form kForms[] = {
    {u"Pci", HARDWARE_DEVICE_PATH, HW_PCI_DP, PrintLayout, ParseLayout, &kPci},
    {u"PcCard", HARDWARE_DEVICE_PATH, HW_PCCARD_DP, PrintLayout, ParseLayout, &kPcCard},
    {u"MemoryMapped", HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, PrintLayout, ParseLayout, &kMemoryMapped},
    {u"VenHw", HARDWARE_DEVICE_PATH, HW_VENDOR_DP, PrintVendor, ParseVendor},
    {u"Ctrl", HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, PrintLayout, ParseLayout, &kController},
    {u"BMC", HARDWARE_DEVICE_PATH, HW_BMC_DP, PrintLayout, ParseLayout, &kBmc},

    {u"PciRoot", ACPI_DEVICE_PATH, ACPI_DP, PrintAcpiShortcut, ParseAcpiShortcut, nullptr,
     EISA_PNP_ID(0x0A03)},
    {u"PcieRoot", ACPI_DEVICE_PATH, ACPI_DP, PrintAcpiShortcut, ParseAcpiShortcut, nullptr,
     EISA_PNP_ID(0x0A08)},
    {u"Floppy", ACPI_DEVICE_PATH, ACPI_DP, PrintAcpiShortcut, ParseAcpiShortcut, nullptr,
     EISA_PNP_ID(0x0604)},
    {u"Keyboard", ACPI_DEVICE_PATH, ACPI_DP, PrintAcpiShortcut, ParseAcpiShortcut, nullptr,
     EISA_PNP_ID(0x0301)},
    {u"Serial", ACPI_DEVICE_PATH, ACPI_DP, PrintAcpiShortcut, ParseAcpiShortcut, nullptr,
     EISA_PNP_ID(0x0501)},
    {u"ParallelPort", ACPI_DEVICE_PATH, ACPI_DP, PrintAcpiShortcut, ParseAcpiShortcut, nullptr,
     EISA_PNP_ID(0x0401)},
    {u"Acpi", ACPI_DEVICE_PATH, ACPI_DP, PrintAcpi, ParseAcpi},
    {u"AcpiEx", ACPI_DEVICE_PATH, ACPI_EXTENDED_DP, PrintAcpiEx, ParseAcpiEx},
    {u"AcpiAdr", ACPI_DEVICE_PATH, ACPI_ADR_DP, PrintAcpiAdr, ParseAcpiAdr},

    {u"Ata", MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, PrintAta, ParseAta},
    {u"Scsi", MESSAGING_DEVICE_PATH, MSG_SCSI_DP, PrintLayout, ParseLayout, &kScsi},
    {u"Fibre", MESSAGING_DEVICE_PATH, MSG_FIBRECHANNEL_DP, PrintLayout, ParseLayout, &kFibre},
    {u"FibreEx", MESSAGING_DEVICE_PATH, MSG_FIBRECHANNELEX_DP, PrintLayout, ParseLayout, &kFibreEx},
    {u"I1394", MESSAGING_DEVICE_PATH, MSG_1394_DP, PrintLayout, ParseLayout, &k1394},
    {u"USB", MESSAGING_DEVICE_PATH, MSG_USB_DP, PrintLayout, ParseLayout, &kUsb},
    {u"I2O", MESSAGING_DEVICE_PATH, MSG_I2O_DP, PrintLayout, ParseLayout, &kI2o},
    {u"Infiniband", MESSAGING_DEVICE_PATH, MSG_INFINIBAND_DP, PrintLayout, ParseLayout,
     &kInfiniband},
    {u"VenPcAnsi", MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, PrintVendorShortcut, ParseVendorShortcut,
     nullptr, 0, &DEVICE_PATH_MESSAGING_PC_ANSI},
    {u"VenVt100", MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, PrintVendorShortcut, ParseVendorShortcut,
     nullptr, 0, &DEVICE_PATH_MESSAGING_VT_100},
    {u"VenVt100Plus", MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, PrintVendorShortcut,
     ParseVendorShortcut, nullptr, 0, &DEVICE_PATH_MESSAGING_VT_100_PLUS},
    {u"VenUtf8", MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, PrintVendorShortcut, ParseVendorShortcut,
     nullptr, 0, &DEVICE_PATH_MESSAGING_VT_UTF8},
    {u"UartFlowCtrl", MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, PrintFlowControl, ParseFlowControl},
    {u"VenMsg", MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, PrintVendor, ParseVendor},
    {u"MAC", MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, PrintMac, ParseMac},
    {u"IPv4", MESSAGING_DEVICE_PATH, MSG_IPv4_DP, PrintIpv4, ParseIpv4Node},
    {u"IPv6", MESSAGING_DEVICE_PATH, MSG_IPv6_DP, PrintIpv6, ParseIpv6Node},
    {u"Uart", MESSAGING_DEVICE_PATH, MSG_UART_DP, PrintUart, ParseUart},
    {u"UsbClass", MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, PrintLayout, ParseLayout, &kUsbClass},
    {u"UsbWwid", MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP, PrintUsbWwid, ParseUsbWwid},
    {u"Unit", MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP, PrintLayout, ParseLayout, &kUnit},
    {u"Sata", MESSAGING_DEVICE_PATH, MSG_SATA_DP, PrintLayout, ParseLayout, &kSata},
    {u"iSCSI", MESSAGING_DEVICE_PATH, MSG_ISCSI_DP, PrintIscsi, ParseIscsi},
    {u"Vlan", MESSAGING_DEVICE_PATH, MSG_VLAN_DP, PrintLayout, ParseLayout, &kVlan},
    {u"NVMe", MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, PrintLayout, ParseLayout, &kNvme},
    {u"Uri", MESSAGING_DEVICE_PATH, MSG_URI_DP, PrintUri, ParseUri},
    {u"UFS", MESSAGING_DEVICE_PATH, MSG_UFS_DP, PrintLayout, ParseLayout, &kUfs},
    {u"SD", MESSAGING_DEVICE_PATH, MSG_SD_DP, PrintLayout, ParseLayout, &kSd},
    {u"Bluetooth", MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_DP, PrintLayout, ParseLayout, &kBluetooth},
    {u"Wi-Fi", MESSAGING_DEVICE_PATH, MSG_WIFI_DP, PrintWifi, ParseWifi},
    {u"eMMC", MESSAGING_DEVICE_PATH, MSG_EMMC_DP, PrintLayout, ParseLayout, &kEmmc},
    {u"BluetoothLE", MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_LE_DP, PrintLayout, ParseLayout,
     &kBluetoothLe},
    {u"Dns", MESSAGING_DEVICE_PATH, MSG_DNS_DP, PrintDns, ParseDns},

    {u"HD", MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, PrintHardDrive, ParseHardDrive},
    {u"CDROM", MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, PrintLayout, ParseLayout, &kCdrom},
    {u"VenMedia", MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, PrintVendor, ParseVendor},
    {u"Media", MEDIA_DEVICE_PATH, MEDIA_PROTOCOL_DP, PrintLayout, ParseLayout, &kGuidOnly},
    {u"FvFile", MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, PrintLayout, ParseLayout, &kGuidOnly},
    {u"Fv", MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, PrintLayout, ParseLayout, &kGuidOnly},
    {u"Offset", MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, PrintLayout, ParseLayout,
     &kOffset},
    {u"RamDisk", MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, PrintLayout, ParseLayout, &kRamDisk},

    {u"BBS", BBS_DEVICE_PATH, BBS_BBS_DP, PrintBbs, ParseBbs},

    {u"Path", 0, 0, nullptr, ParsePath},
    {u"HardwarePath", HARDWARE_DEVICE_PATH, 0, nullptr, ParseTypedPath},
    {u"AcpiPath", ACPI_DEVICE_PATH, 0, nullptr, ParseTypedPath},
    {u"Msg", MESSAGING_DEVICE_PATH, 0, nullptr, ParseTypedPath},
    {u"MediaPath", MEDIA_DEVICE_PATH, 0, nullptr, ParseTypedPath},
    {u"BbsPath", BBS_DEVICE_PATH, 0, nullptr, ParseTypedPath},
};

constexpr size_t kFilePathFixed = 4;

// Characters that would end a file name's text or be read as another node's.
bool StandsAloneInPath(CHAR16 c) {
  return c != 0 && c != u'/' && c != u',' && c != u'(' && c != u')';
}

}  // namespace

bool AppendNamedForm(const DevicePathNode& node, TextOptions options, TextBuilder& out) {
  const Bytes bytes = node.Bytes();
  for (const Form& form : kForms) {
    if (form.print == nullptr || form.type != node.Type() || form.sub_type != node.SubType()) {
      continue;
    }
    if (form.print(form, bytes, options, out)) return true;
  }
  return false;
}

std::optional<Result<Buffer>> ParseNamedForm(WideView name, const Arguments& arguments) {
  for (const Form& form : kForms) {
    if (name == form.name) return form.parse(form, arguments);
  }
  return std::nullopt;
}

bool AppendFilePath(const DevicePathNode& node, TextBuilder& out) {
  const Bytes bytes = node.Bytes();
  // One name of at least one character, its NUL at the node's end and nowhere before.
  if (bytes.size() < kFilePathFixed + 4 || (bytes.size() - kFilePathFixed) % 2 != 0 ||
      Field(bytes, bytes.size() - 2, 2) != 0) {
    return false;
  }
  for (size_t at = kFilePathFixed; at + 2 < bytes.size(); at += 2) {
    if (!StandsAloneInPath(static_cast<CHAR16>(Field(bytes, at, 2)))) return false;
  }
  for (size_t at = kFilePathFixed; at + 2 < bytes.size(); at += 2) {
    out.Add(static_cast<CHAR16>(Field(bytes, at, 2)));
  }
  return true;
}

Result<Buffer> ParseFilePath(WideView text) {
  if (text.empty()) return Invalid();
  for (const CHAR16 c : text) {
    if (!StandsAloneInPath(c)) return Invalid();
  }
  NodeBuilder node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, kFilePathFixed);
  node.AppendWide(text);
  node.AppendWide(WideView(u"\0", 1));
  return Built(node);
}

void AppendGenericForm(const DevicePathNode& node, TextBuilder& out) {
  out.Add(u"Path(");
  out.Hex(node.Type());
  out.Add(u',');
  out.Hex(node.SubType());
  out.Add(u',');
  out.HexBytes(node.Data());
  out.Add(u')');
}

}  // namespace dptext
