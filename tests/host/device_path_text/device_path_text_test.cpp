// Device paths to text and back: the standard's forms for real paths, the generic form for nodes
// no named form shows exactly, display-only texts, and the protocols on the DXE core.
#include "platform/device_path_text/device_path_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/device_path_text/device_path_text_protocols.h"
#include "tests/host/dxe_core/core_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::u16string Text(const WideString& text) { return std::u16string(text.View()); }

// A node: type, sub-type, then the data; the length is filled in.
Bytes Node(uint8_t type, uint8_t sub_type, Bytes data) {
  const size_t length = data.size() + 4;
  Bytes node = {type, sub_type, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
  node.insert(node.end(), data.begin(), data.end());
  return node;
}

Bytes Path(std::initializer_list<Bytes> nodes) {
  Bytes path;
  for (const Bytes& node : nodes) path.insert(path.end(), node.begin(), node.end());
  const Bytes end = {0x7F, 0xFF, 4, 0};
  path.insert(path.end(), end.begin(), end.end());
  return path;
}

template <typename T>
Bytes Le(T value) {
  Bytes bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes Wide(const std::u16string& text) {
  Bytes bytes;
  for (const char16_t c : text + u'\0') {
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return bytes;
}

const Bytes kGuid = {0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB, 0xED, 0x0F,
                     0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
constexpr char16_t kGuidText[] = u"87654321-CBA9-0FED-0123-456789ABCDEF";

const Bytes kPciRoot = Node(2, 1, Cat({Le<uint32_t>(0x0A0341D0), Le<uint32_t>(0)}));
const Bytes kSata = Node(3, 0x12, Cat({Le<uint16_t>(0), Le<uint16_t>(0xFFFF), Le<uint16_t>(0)}));
const Bytes kGptPartition =
    Node(4, 1, Cat({Le<uint32_t>(1), Le<uint64_t>(0x800), Le<uint64_t>(0x100000), kGuid, {2, 2}}));
const Bytes kUart = Node(3, 0x0E, Cat({Le<uint32_t>(0), Le<uint64_t>(115200), {8, 1, 1}}));

std::u16string ToText(const Bytes& path, bool display_only = false, bool shortcuts = true) {
  auto view = DevicePathView::ParseExact(ByteView(path.data(), path.size()));
  EXPECT_TRUE(view.has_value());
  auto text = dptext::PathToText(*view, display_only, shortcuts);
  EXPECT_TRUE(text.has_value());
  return text ? Text(*text) : u"";
}

Bytes FromText(const std::u16string& text) {
  auto path = dptext::PathFromText(text);
  if (!path) return {};
  return Bytes(path->Bytes().begin(), path->Bytes().end());
}

struct Case {
  Bytes path;
  std::u16string text;
};

TEST(DevicePathText, RealPathsInTheStandardsFormsReadBackAsTheirBytes) {
  const Bytes pc_ansi = Node(3, 0x0A,
                             {0x53, 0x47, 0xC1, 0xE0, 0xBE, 0xF9, 0xD2, 0x11, 0x9A, 0x0C, 0x00,
                              0x90, 0x27, 0x3F, 0xC1, 0x4D});
  const Bytes mac = Node(3, 0x0B, Cat({{0x52, 0x54, 0x00, 0x12, 0x34, 0x56}, Bytes(26, 0), {1}}));
  const Bytes ipv4 = Node(3, 0x0C,
                          Cat({{10, 0, 2, 15},
                               {10, 0, 2, 2},
                               Le<uint16_t>(0),
                               Le<uint16_t>(3260),
                               Le<uint16_t>(6),
                               {1},
                               {10, 0, 2, 2},
                               {255, 255, 255, 0}}));
  const Case cases[] = {
      {Path({kPciRoot, Node(1, 1, {2, 0x1F}), kSata, kGptPartition,
             Node(4, 4, Wide(u"\\EFI\\BOOT\\BOOTX64.EFI"))}),
       std::u16string(u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,") + kGuidText +
           u",0x800,0x100000)/\\EFI\\BOOT\\BOOTX64.EFI"},
      {Path({kPciRoot, Node(2, 1, Cat({Le<uint32_t>(0x050141D0), Le<uint32_t>(0)})), kUart,
             pc_ansi}),
       u"PciRoot(0x0)/Serial(0x0)/Uart(115200,8,N,1)/VenPcAnsi()"},
      {Path({kPciRoot, Node(1, 1, {0, 3}), mac, ipv4}),
       u"PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400123456,0x1)/"
       u"IPv4(10.0.2.2:3260,TCP,Static,10.0.2.15,10.0.2.2,255.255.255.0)"},
      {Path({Node(4, 7, kGuid), Node(4, 6, kGuid)}),
       std::u16string(u"Fv(") + kGuidText + u")/FvFile(" + kGuidText + u")"},
      {Path({Node(1, 4, Cat({kGuid, {0xDE, 0xAD}}))}),
       std::u16string(u"VenHw(") + kGuidText + u",DEAD)"},
      {Path({Node(2, 3, Cat({Le<uint32_t>(0x80010100), Le<uint32_t>(2)}))}),
       u"AcpiAdr(0x80010100,0x2)"},
      {Path({Node(3, 0x17, Cat({Le<uint32_t>(1), {1, 2, 3, 4, 5, 6, 7, 8}}))}),
       u"NVMe(0x1,01-02-03-04-05-06-07-08)"},
      // Two instances: the ',' stands for the end node between them.
      {Cat({kPciRoot, {0x7F, 0x01, 4, 0}, Path({Node(1, 1, {0, 1})})}),
       u"PciRoot(0x0),Pci(0x1,0x0)"},
      {Path({}), u""},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(std::string(each.text.begin(), each.text.end()));
    EXPECT_EQ(ToText(each.path), each.text);
    EXPECT_EQ(FromText(each.text), each.path);
  }
}

TEST(DevicePathText, WithoutShortcutsTheGeneralFormsAreUsedAndBothReadBack) {
  const Bytes path = Path({kPciRoot, Node(3, 0x0A,
                                          {0x65, 0x60, 0xA6, 0xDF, 0x19, 0xB4, 0xD3, 0x11, 0x9A,
                                           0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D})});
  EXPECT_EQ(ToText(path, false, false),
            u"Acpi(PNP0A03,0x0)/VenMsg(DFA66065-B419-11D3-9A2D-0090273FC14D)");
  EXPECT_EQ(ToText(path, false, true), u"PciRoot(0x0)/VenVt100()");
  EXPECT_EQ(FromText(u"Acpi(PNP0A03,0x0)/VenMsg(DFA66065-B419-11D3-9A2D-0090273FC14D)"), path);
  EXPECT_EQ(FromText(u"PciRoot(0)/VenVt100()"), path);
}

// Nodes whose length or contents a named form cannot show exactly, and texts that would split
// differently: each must print in a way that reads back as itself, so no two paths share a text.
TEST(DevicePathText, DifferentPathsNeverGiveTheSameText) {
  const std::vector<Bytes> paths = {
      Path({Node(1, 1, {0, 1})}),
      Path({Node(1, 1, {0, 1, 0})}),  // one byte more than a PCI node holds
      Path({Node(4, 4, Wide(u"a/b"))}),
      Path({Node(4, 4, Wide(u"a")), Node(4, 4, Wide(u"b"))}),
      Path({Node(4, 4, Wide(u"a,b"))}),
      Path({Node(4, 4, Wide(u"Pci(0x1,0x0)"))}),
      Path({Node(4, 4, Cat({Wide(u"x"), {0, 0}}))}),  // a second NUL inside the node
      Path({Node(4, 4, {})}),
      Path({Node(4, 1,
                 Cat({Le<uint32_t>(1), Le<uint64_t>(0), Le<uint64_t>(0), Bytes(16, 0), {1, 0}}))}),
      Path({Node(4, 1,
                 Cat({Le<uint32_t>(1), Le<uint64_t>(0), Le<uint64_t>(0), Bytes(16, 0), {1, 1}}))}),
      Path({Node(3, 0x0B, Cat({{1, 2, 3, 4, 5, 6}, Bytes(26, 0), {1}}))}),
      Path({Node(3, 0x0B, Cat({{1, 2, 3, 4, 5, 6, 7}, Bytes(25, 0), {1}}))}),  // hidden byte
      Path({Node(3, 0x18, {'h', 't', 't', 'p', ':', '/', '/', 'a', ')'})}),
      Path({Node(3, 0x0A, Cat({kGuid, {}}))}),
      Path({Node(3, 0x0E, Cat({Le<uint32_t>(1), Le<uint64_t>(9600), {8, 1, 1}}))}),  // reserved set
      Path({Node(3, 0x0E, Cat({Le<uint32_t>(0), Le<uint64_t>(9600), {8, 9, 7}}))}),
      Path({Node(2, 1, Cat({Le<uint32_t>(0xFFFFFFFF), Le<uint32_t>(0)}))}),
      Path({Node(0x30, 0x1, {1, 2, 3})}),
      Path({Node(
          2, 2,
          Cat({Le<uint32_t>(0x0A0341D0), Le<uint32_t>(0), Le<uint32_t>(0), {'A', 0, 0, 0}}))}),
      Path({Node(
          2, 2,
          Cat({Le<uint32_t>(0x0A0341D0), Le<uint32_t>(0), Le<uint32_t>(0), {0, 'A', 0, 0}}))}),
  };
  std::vector<std::u16string> texts;
  for (const Bytes& path : paths) {
    const std::u16string text = ToText(path);
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    EXPECT_EQ(FromText(text), path);
    for (const std::u16string& earlier : texts) EXPECT_NE(text, earlier);
    texts.push_back(text);
  }
  EXPECT_EQ(ToText(Path({Node(1, 1, {0, 1, 0})})), u"Path(0x1,0x1,000100)");
  EXPECT_EQ(ToText(Path({Node(4, 4, Wide(u"a/b"))})), u"Path(0x4,0x4,61002F0062000000)");
}

TEST(DevicePathText, DisplayOnlyTextsLeaveOutWhatAReaderNeedsNot) {
  const Bytes ipv4 = Node(3, 0x0C, Cat({{10, 0, 2, 15}, {192, 168, 1, 9}, Bytes(15, 0)}));
  EXPECT_EQ(ToText(Path({kGptPartition}), true), std::u16string(u"HD(1,GPT,") + kGuidText + u")");
  EXPECT_EQ(ToText(Path({ipv4}), true), u"IPv4(192.168.1.9)");
  EXPECT_EQ(
      ToText(Path({Node(4, 2, Cat({Le<uint32_t>(0), Le<uint64_t>(16), Le<uint64_t>(32)}))}), true),
      u"CDROM(0x0)");
  // A node that no named form shows is generic in every mode.
  EXPECT_EQ(ToText(Path({Node(1, 1, {0})}), true), u"Path(0x1,0x1,00)");
}

TEST(DevicePathText, TextsThatAreNotPathsAreRefused) {
  for (const char16_t* text :
       {u"Pci(0x1", u"Pci0x1)", u"Pci(0x1,0x0))", u"Nothing(1)", u"Pci(0x100,0x0)", u"Pci(1,2,3)",
        u"HD(1,GPT,not-a-guid)", u"Path(0x7F,0xFF,)", u"IPv4(300.1.1.1)", u"VenHw(1234)",
        u"Path(0x1,0x1,ABC)", u"(0x1)"}) {
    SCOPED_TRACE(std::string(text, text + std::char_traits<char16_t>::length(text)));
    EXPECT_FALSE(dptext::PathFromText(text).has_value());
  }
  // What a person writes reads too: decimal numbers, blanks after commas, omitted fields.
  EXPECT_EQ(FromText(u"PciRoot(0)/Pci(31, 2)"), FromText(u"PciRoot(0x0)/Pci(0x1F,0x2)"));
  EXPECT_EQ(FromText(u"Uart(115200,8,N,1)"), Path({kUart}));
  EXPECT_EQ(FromText(u"IPv6([::1]:80,TCP,Static,fe80::2,::,64)").size(), 60u + 4u);
}

class DevicePathTextProtocols : public CoreTest {};

TEST_F(DevicePathTextProtocols, AnswerInPoolMemoryThroughTheHandleDatabase) {
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(bs_->InstallProtocolInterface(
                &handle, const_cast<EFI_GUID*>(&EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID),
                EFI_NATIVE_INTERFACE,
                const_cast<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL*>(&dptext::kToTextProtocol)),
            EFI_SUCCESS);
  ASSERT_EQ(bs_->InstallProtocolInterface(
                &handle, const_cast<EFI_GUID*>(&EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID),
                EFI_NATIVE_INTERFACE,
                const_cast<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL*>(&dptext::kFromTextProtocol)),
            EFI_SUCCESS);
  void* found = nullptr;
  ASSERT_EQ(bs_->LocateProtocol(const_cast<EFI_GUID*>(&EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID),
                                nullptr, &found),
            EFI_SUCCESS);
  auto* from_text = static_cast<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL*>(found);
  EFI_DEVICE_PATH_PROTOCOL* path = from_text->ConvertTextToDevicePath(u"PciRoot(0x0)/Pci(0x2,0x0)");
  ASSERT_NE(path, nullptr);
  ASSERT_EQ(bs_->LocateProtocol(const_cast<EFI_GUID*>(&EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID),
                                nullptr, &found),
            EFI_SUCCESS);
  auto* to_text = static_cast<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL*>(found);
  CHAR16* text = to_text->ConvertDevicePathToText(path, FALSE, TRUE);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"PciRoot(0x0)/Pci(0x2,0x0)");
  EXPECT_EQ(bs_->FreePool(text), EFI_SUCCESS);
  EXPECT_EQ(bs_->FreePool(path), EFI_SUCCESS);

  EFI_DEVICE_PATH_PROTOCOL* node = from_text->ConvertTextToDeviceNode(u"Ctrl(0x3)");
  ASSERT_NE(node, nullptr);
  CHAR16* node_text = dptext::kToTextProtocol.ConvertDeviceNodeToText(node, FALSE, FALSE);
  ASSERT_NE(node_text, nullptr);
  EXPECT_EQ(std::u16string(node_text), u"Ctrl(0x3)");
  EXPECT_EQ(bs_->FreePool(node_text), EFI_SUCCESS);
  EXPECT_EQ(bs_->FreePool(node), EFI_SUCCESS);

  EXPECT_EQ(from_text->ConvertTextToDevicePath(u"Pci("), nullptr);
  const uint8_t short_node[] = {1, 1, 2, 0};
  EXPECT_EQ(dptext::kToTextProtocol.ConvertDeviceNodeToText(
                reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(short_node), FALSE, FALSE),
            nullptr);
}

}  // namespace
