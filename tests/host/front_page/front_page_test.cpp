// The front page: its banner from an SMBIOS table, the languages offered and the one chosen,
// the links to form sets of the front-page class, and "Continue", by keys in and screen out.
#include "ui/setup/front_page/front_page.h"

#include <cstring>
#include <map>

#include "base/pool.h"
#include "base/services.h"
#include "base/smbios/structure.h"
#include "tests/host/browser/browser_fixture.h"
#include "tests/host/forms/screen_model.h"
#include "uefi/device_path.h"
#include "uefi/graphics_output.h"
#include "uefi/load_option.h"
#include "uefi/pi/smbios_protocol.h"
#include "uefi/simple_text_input_ex.h"
#include "ui/setup/front_page/boot_manager.h"
#include "ui/setup/front_page/device_manager.h"
#include "ui/setup/front_page/smbios_banner.h"
#include "ui/setup/front_page/video_mode.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One structure: type, formatted bytes after the header, then its strings.
Bytes Structure(UINT8 type, Bytes formatted, const std::vector<std::string>& strings) {
  // The length byte counts the header and the formatted part but not the strings; the two zero
  // bytes after it are the structure's handle.
  Bytes bytes = {type, static_cast<uint8_t>(4 + formatted.size()), 0, 0};
  bytes.insert(bytes.end(), formatted.begin(), formatted.end());
  // The strings carry no numbers in the table. A structure refers to them by their order, counted
  // from 1.
  for (const std::string& text : strings) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
  }
  // A structure ends with two zero bytes. With strings, the last terminator is the first of the
  // two; without strings, both have to be added.
  if (strings.empty()) bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// A type 4 structure with the fields the banner reads; the others stay zero. Offsets count from
// the structure's start, so 4 is taken off to index the formatted part.
Bytes Processor(UINT8 status, UINT16 megahertz, const std::string& version) {
  Bytes formatted(22, 0);  // offsets 4 to 25
  formatted[16 - 4] = 1;   // processor version: string 1
  // Low byte first: 2666 is 0x0A6A and is stored as 6A 0A.
  formatted[22 - 4] = static_cast<uint8_t>(megahertz);
  formatted[23 - 4] = static_cast<uint8_t>(megahertz >> 8);
  formatted[24 - 4] = status;
  return Structure(4, formatted, {version});
}

// A type 19 structure with its first and last address in KiB at offsets 4 and 8. The end is
// inclusive: 0 to 0x1FFFFF is 0x200000 KiB, or 2048 MB.
Bytes MemoryRange(UINT32 start_kib, UINT32 end_kib) {
  Bytes formatted(11, 0);
  std::memcpy(formatted.data(), &start_kib, 4);
  std::memcpy(formatted.data() + 4, &end_kib, 4);
  return Structure(19, formatted, {});
}

// Lists an empty socket before two populated ones, so a reader that takes the first processor it
// meets is caught, and splits the memory into two ranges that have to be added up.
Bytes MachineTable() {
  Bytes table;
  for (const Bytes& part : {
           Structure(0, {1, 2, 3, 4}, {"Zera", "1.2.3"}),  // version: string 2 at offset 5
           Structure(1, {0, 1}, {"Zera Machine"}),         // product name at offset 5
           Processor(0x00, 1000, "Empty socket"),
           Processor(0x41, 2666, "Virtual CPU"),
           Processor(0x41, 3000, "Second CPU"),
           MemoryRange(0, 0x1FFFFF),
           MemoryRange(0x200000, 0x3FFFFF),
           Structure(127, {}, {}),
       }) {
    table.insert(table.end(), part.begin(), part.end());
  }
  // Fix the version string number: string 2 of type 0.
  table[5] = 2;
  return table;
}

TEST(SmbiosBanner, FactsComeFromTheirStructuresAndMissingStringsAreNamed) {
  const Bytes table = MachineTable();
  auto facts = setup::ReadBannerFacts(table, u"Missing String");
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->product.View(), u"Zera Machine");
  EXPECT_EQ(facts->firmware_version.View(), u"1.2.3");
  EXPECT_EQ(facts->processor.View(), u"Virtual CPU");  // the first populated socket only
  // The speed is cut to two decimals and not rounded: 2666 MHz would otherwise read 2.67.
  EXPECT_EQ(facts->speed.View(), u"2.66 GHz");
  // Both ranges together: 2048 + 2048 MB.
  EXPECT_EQ(facts->memory.View(), u"4096 MB RAM");
  EXPECT_EQ(setup::SpeedText(3000)->View(), u"3.00 GHz");
  // Two decimals are kept even when the last is zero.
  EXPECT_EQ(setup::SpeedText(2400)->View(), u"2.40 GHz");

  const Bytes product = Structure(1, {0, 3}, {"Only one"});
  // The structure has one string, so number 3 leads nowhere and the substitute text is given.
  EXPECT_EQ(setup::SmbiosRecordString(product, 3, u"Missing String")->View(), u"Missing String");
  // In SMBIOS the number 0 means that no string was set. That is not the same as a string that is
  // missing, so the result is empty.
  EXPECT_EQ(setup::SmbiosRecordString(product, 0, u"Missing String")->View(), u"");
  // A table cut inside a structure gives what came before the cut.
  const Bytes cut(table.begin(), table.begin() + 30);
  // The first structure takes 20 bytes, 8 for its header and fields and 12 for its strings. The
  // cut at 30 therefore falls after the first four letters of the product name.
  EXPECT_TRUE(setup::ReadBannerFacts(cut, u"?").has_value());
}

// The platform's SMBIOS protocol over the structures of a table, each in a buffer of its own.
struct SmbiosDouble {
  // Static, because GetNext is a plain function and finds its data here. The fixture fills it
  // again for each test.
  static inline std::vector<Bytes> structures;
  static EFI_STATUS EFIAPI GetNext(const EFI_SMBIOS_PROTOCOL*, EFI_SMBIOS_HANDLE* handle,
                                   EFI_SMBIOS_TYPE*, EFI_SMBIOS_TABLE_HEADER** record,
                                   EFI_HANDLE*) {
    // A handle is the index of its structure plus one, which is also the index of the next. The
    // reserved value starts the walk: reserved gives structure 0 and handle 1, and handle 1 then
    // gives structure 1.
    const size_t next = *handle == SMBIOS_HANDLE_PI_RESERVED ? 0 : *handle;
    if (next >= structures.size()) {
      *handle = SMBIOS_HANDLE_PI_RESERVED;
      return EFI_NOT_FOUND;
    }
    *handle = static_cast<EFI_SMBIOS_HANDLE>(next + 1);
    *record = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER*>(structures[next].data());
    // The record points into the vector's own buffer, so the list must not change while a caller
    // holds one.
    return EFI_SUCCESS;
  }
  // GetNext is the one function offered; the three before it stay null.
  EFI_SMBIOS_PROTOCOL protocol = {nullptr, nullptr, nullptr, GetNext, 3, 0};
};

// Publishes the SMBIOS protocol before the test body runs, so that a page built there finds the
// machine's facts.
class FrontPageTest : public BrowserTest {
 protected:
  FrontPageTest() {
    // The machine's structures, served one by one as the platform's protocol does.
    const Bytes table = MachineTable();
    // The list is shared by all tests of the class, and structures left by an earlier test would
    // be served again.
    SmbiosDouble::structures.clear();
    for (size_t at = 0; at < table.size();) {
      // The length covers the strings too, so adding it leads to the next structure's header.
      const size_t length = *smbios::StructureLength(ByteView(table).subspan(at));
      // Type 127 marks the end of a table. The protocol has its own sign for the end,
      // EFI_NOT_FOUND, so the marker is not served.
      if (table[at] != 127) {
        SmbiosDouble::structures.emplace_back(table.data() + at, table.data() + at + length);
      }
      at += length;
    }
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(
        bs_->InstallProtocolInterface(&handle, const_cast<EFI_GUID*>(&EFI_SMBIOS_PROTOCOL_GUID),
                                      EFI_NATIVE_INTERFACE, &smbios_.protocol),
        EFI_SUCCESS);
  }
  SmbiosDouble smbios_;
};

// The script opens the language list, goes three rows down to fr-FR, and then two rows down the
// page, past "Device Manager", to "Continue".
TEST_F(FrontPageTest, ShowsTheMachineOffersLanguagesLinksAndContinues) {
  // A form set of the front-page class, published by another driver.
  const EFI_HII_HANDLE linked = Add(
      PackageListOf(kOtherListGuid, {FormsPackage(Ifr([](IfrOpCodeBuffer& ifr) {
                                       // The class GUID is what makes this form set one that the
                                       // front page links to.
                                       const EFI_GUID classes[] = {setup::kFrontPageClassGuid};
                                       ifr.EmitFormSetOpCode(kTestStore, 2, 2, classes);
                                       // Form 1 takes string 2, "Device Manager", as its title;
                                       // string 1 of the package is the language's name.
                                       ifr.EmitFormOpCode(1, 2);
                                       ifr.EmitEndOpCode();
                                       ifr.EmitEndOpCode();
                                     })),
                                     StringPackageOf("en-US", {u"English", u"Device Manager"})}));
  ASSERT_NE(linked, nullptr);

  setup::FrontPage page;
  // Built after the other form set was added, so that the link can be found.
  ASSERT_TRUE(page.Build());
  ASSERT_EQ(page.Languages().size(), 4u);
  EXPECT_STREQ(page.Languages()[3].data(), "fr-FR");

  keys.Then([&] {
        for (const char* text : {"Zera Machine", "Virtual CPU", "2.66 GHz", "1.2.3", "4096 MB RAM",
                                 "Select Language", "Device Manager", "Continue", "Reset"}) {
          EXPECT_TRUE(screen.Shows(text)) << text << "\n" << screen.Dump();
        }
      })
      .Key(u'\r')
      .Then([&] {
        // Without PlatformLangCodes: en, fr, en-US, fr-FR, each named by its own package.
        for (const char* text : {"Standard English", "Français standard", "English", "Français"}) {
          EXPECT_TRUE(screen.Shows(text)) << text << "\n" << screen.Dump();
        }
      })
      .Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Key(u'\r')
      .Scan(SCAN_DOWN)
      .Scan(SCAN_DOWN)
      .Key(u'\r');
  auto reset = page.Show(form_browser_);
  ASSERT_TRUE(reset.has_value());
  // "Continue" closes the page without asking for a reset.
  EXPECT_FALSE(*reset);
  EXPECT_EQ(page.Selected(), 3);
  // The variable holds the language code in ASCII with its terminator, unlike the UTF-16
  // descriptions of boot options.
  const Bytes expected = {'f', 'r', '-', 'F', 'R', 0};
  EXPECT_EQ(TestVariables()[u"PlatformLang"], expected);
  page.Withdraw();
}

}  // namespace

namespace {

// A Boot#### variable: attributes, path length, description, path.
Bytes LoadOption(UINT32 attributes, const std::u16string& description, const Bytes& path) {
  // The description begins right after these six bytes, whatever its length.
  Bytes bytes(6);
  std::memcpy(bytes.data(), &attributes, 4);
  const UINT16 length = static_cast<UINT16>(path.size());
  std::memcpy(bytes.data() + 4, &length, 2);
  for (char16_t c : description) {
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  // Ends the description, and so marks where the path begins.
  bytes.insert(bytes.end(), {0, 0});
  bytes.insert(bytes.end(), path.begin(), path.end());
  return bytes;
}

// A legacy boot node of nine bytes, its device type at offset 4 with the low byte first, followed
// by the end node. Type 0x0102 is stored as 02 01.
Bytes LegacyPath(UINT16 device_type) {
  Bytes path = {
      0x05, 0x01, 9, 0, static_cast<uint8_t>(device_type), static_cast<uint8_t>(device_type >> 8),
      0,    0,    0};
  path.insert(path.end(), {0x7F, 0xFF, 4, 0});
  return path;
}

// The options start in the order 1, 2, 4, 3. Option 3 has the same type as 1 and moves up behind
// it; 2 has no legacy type and 4 one that is not grouped, so these two keep their order and the
// result is 1, 3, 2, 4.
TEST(BootManagerOrder, LegacyOptionsOfATypeStandTogetherAndOthersKeepTheirOrder) {
  // A and C are legacy hard drives, B a UEFI option, D of a type past the table.
  std::map<UINT16, std::optional<UINT8>> types = {{1, 2}, {2, std::nullopt}, {3, 2}, {4, 9}};
  Vector<UINT16> order;
  for (UINT16 number : {1, 2, 4, 3}) ASSERT_TRUE(order.Append(number));
  setup::GroupLegacyOptions(order, [&](UINT16 number) { return types[number]; });
  EXPECT_EQ(std::vector<UINT16>(order.begin(), order.end()), (std::vector<UINT16>{1, 3, 2, 4}));
  // The low byte alone is the type: 0x0102 gives 2.
  EXPECT_EQ(setup::LegacyDeviceType(*DevicePathView::Parse(LegacyPath(0x0102))), 2);
}

// Every variable written, in order, on top of the fixture's store.
std::vector<std::pair<std::u16string, Bytes>> g_written;
decltype(EFI_RUNTIME_SERVICES::SetVariable) g_store_write = nullptr;
// Stands in for SetVariable and hands each write on, so the store behaves as before while the log
// keeps values that later writes replace.
EFI_STATUS EFIAPI RecordWrite(CHAR16* name, EFI_GUID* guid, UINT32 attributes, UINTN size,
                              void* data) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Recorded before the store answers, so a write that is refused is in the list too. A deletion
  // appears as an empty value.
  g_written.emplace_back(name, Bytes(bytes, bytes + size));
  return g_store_write(name, guid, attributes, size, data);
}

// Puts RecordWrite in front of the fixture's store. The list is emptied first because it outlives
// each test.
class BootManagerTest : public BrowserTest {
 protected:
  BootManagerTest() {
    g_written.clear();
    // Saved before the replacement, or RecordWrite would call itself.
    g_store_write = runtime_.SetVariable;
    runtime_.SetVariable = RecordWrite;
  }
};

// The hidden option has no row, so one step down goes from the first disk to the third. That row
// is the second on the screen but belongs to the third place in BootOrder, and the right option
// must be booted.
TEST_F(BootManagerTest, ListsTheVisibleOptionsByPositionAndComesBackFromAFailedBoot) {
  const Bytes nowhere = VendorPath(kTestStore);
  TestVariables()[u"Boot0001"] = LoadOption(LOAD_OPTION_ACTIVE, u"First disk", nowhere);
  TestVariables()[u"Boot0002"] =
      LoadOption(LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN, u"Hidden tool", nowhere);
  TestVariables()[u"Boot0003"] = LoadOption(LOAD_OPTION_ACTIVE, u"Third disk", nowhere);
  TestVariables()[u"BootOrder"] = {1, 0, 2, 0, 3, 0};

  setup::BootManagerMenu menu;
  ASSERT_TRUE(menu.Install());
  keys.Then([&] {
        EXPECT_TRUE(screen.Shows("Boot Manager Menu")) << screen.Dump();
        EXPECT_TRUE(screen.Shows("First disk"));
        EXPECT_TRUE(screen.Shows("Third disk"));
        EXPECT_FALSE(screen.Shows("Hidden tool"));
      })
      .Scan(SCAN_DOWN)
      .Key(u'\r')
      .Then([&] {
        // The third option, by its place in BootOrder, was booted; its path leads nowhere, so
        // the menu is back, built again.
        const auto booted = std::find(g_written.begin(), g_written.end(),
                                      std::pair<std::u16string, Bytes>{u"BootCurrent", {3, 0}});
        // The recorded writes are searched, so the check holds whatever happens to the variable
        // afterwards.
        EXPECT_NE(booted, g_written.end());
      })
      .Then([&] { EXPECT_TRUE(screen.Shows("Third disk")) << screen.Dump(); })
      .Scan(SCAN_ESC);
  EFI_HII_HANDLE handle = menu.HiiHandle();
  EFI_BROWSER_ACTION_REQUEST request = 0;
  try {
    // Returns when the last Esc closes the menu; the failed boot in between must not end it.
    EXPECT_EQ(form_browser_->SendForm(form_browser_, &handle, 1,
                                      const_cast<EFI_GUID*>(&setup::kBootManagerFormSetGuid), 0,
                                      nullptr, &request),
              EFI_SUCCESS);
  } catch (const ScriptEnded&) {
    ADD_FAILURE() << "waited for more keys\n" << screen.Dump();
  }
  menu.Withdraw();
}

}  // namespace

namespace {

// The path of a network adapter: a PCI node, a MAC address node and, if `vlan` is not zero, a VLAN
// node before the end node.
Bytes NetworkPath(UINT16 vlan) {
  Bytes path = {HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, 0, 3};
  Bytes mac = {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, 37, 0, 0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
  // The node's address field is 32 bytes whatever the address's length, so the six bytes are
  // padded with zeros. With the four of the header and the interface type this makes the 37 given
  // as its length.
  mac.resize(4 + 32, 0);
  mac.push_back(1);  // Ethernet
  path.insert(path.end(), mac.begin(), mac.end());
  // Zero stands for an adapter without a VLAN and leaves the node out. A value of 5 is stored as
  // 05 00.
  if (vlan != 0) {
    path.insert(path.end(), {MESSAGING_DEVICE_PATH, MSG_VLAN_DP, 6, 0, static_cast<uint8_t>(vlan),
                             static_cast<uint8_t>(vlan >> 8)});
  }
  path.insert(path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return path;
}

class DeviceManagerTest : public BrowserTest {
 protected:
  // A driver's platform-setup form set titled `title`, on a handle with `path`.
  void PublishSettings(const Bytes& path, const EFI_GUID& form_set, const std::u16string& title) {
    // The form set is published on a driver handle with this path, which lets the manager tell a
    // network adapter's settings from those of another device.
    const EFI_HANDLE driver = DriverWithPath(path);
    Add(PackageListOf(form_set, {FormsPackage(Ifr([&](IfrOpCodeBuffer& ifr) {
                                   const EFI_GUID classes[] = {EFI_HII_PLATFORM_SETUP_FORMSET_GUID};
                                   ifr.EmitFormSetOpCode(form_set, 2, 2, classes);
                                   ifr.EmitFormOpCode(1, 2);
                                   ifr.EmitEndOpCode();
                                   ifr.EmitEndOpCode();
                                 })),
                                 StringPackageOf("en-US", {u"English", title})}),
        driver);
  }
};

// Three drivers give two entries on the first form: the disk's own link and one list that gathers
// both adapters. One step down in that list reaches the adapter with the VLAN, and three times Esc
// goes back through the forms.
TEST_F(DeviceManagerTest, DriversAreLinkedAndNetworkAdaptersGatheredByMacAndVlan) {
  constexpr EFI_GUID kDisk = {0xD1, 0, 0, {1}}, kIp4 = {0xD2, 0, 0, {2}}, kVlan = {0xD3, 0, 0, {3}};
  PublishSettings(VendorPath(kDisk), kDisk, u"Disk Settings");
  PublishSettings(NetworkPath(0), kIp4, u"IPv4 Settings");
  PublishSettings(NetworkPath(5), kVlan, u"VLAN Settings");
  // The VLAN follows the MAC address after a backslash, as four digits; the doubled backslashes
  // are C++ escapes.
  EXPECT_EQ(setup::NetworkDeviceLabel(*DevicePathView::Parse(NetworkPath(5)))->View(),
            u"MAC:52:54:00:12:34:56\\0005");

  setup::DeviceManager manager;
  // Installed after the three form sets, so that they are there to be linked.
  ASSERT_TRUE(manager.Install());
  keys.Then([&] {
        EXPECT_TRUE(screen.Shows("Disk Settings")) << screen.Dump();
        EXPECT_TRUE(screen.Shows("Network Device List"));
        // Settings of an adapter stand below the network list and not beside the disk's.
        EXPECT_FALSE(screen.Shows("IPv4 Settings"));
      })
      .Scan(SCAN_DOWN)
      .Key(u'\r')
      .Then([&] {
        EXPECT_TRUE(screen.Shows("MAC:52:54:00:12:34:56\\0005")) << screen.Dump();
        EXPECT_TRUE(screen.Shows("MAC:52:54:00:12:34:56"));
      })
      .Scan(SCAN_DOWN)
      .Key(u'\r')
      .Then([&] {
        EXPECT_TRUE(screen.Shows("VLAN Settings")) << screen.Dump();
        // Both adapters have the same MAC address, so the VLAN is what keeps their settings apart.
        EXPECT_FALSE(screen.Shows("IPv4 Settings"));
      })
      .Scan(SCAN_ESC)
      .Scan(SCAN_ESC)
      .Scan(SCAN_ESC);
  EFI_HII_HANDLE handle = manager.HiiHandle();
  EFI_BROWSER_ACTION_REQUEST request = 0;
  try {
    EXPECT_EQ(form_browser_->SendForm(form_browser_, &handle, 1,
                                      const_cast<EFI_GUID*>(&setup::kDeviceManagerFormSetGuid), 0,
                                      nullptr, &request),
              EFI_SUCCESS);
  } catch (const ScriptEnded&) {
    ADD_FAILURE() << "waited for more keys\n" << screen.Dump();
  }
  manager.Withdraw();
}

}  // namespace

namespace {

class FrontPageFontTest : public HiiDatabaseTest {};

TEST_F(FrontPageFontTest, TheSimpleFontPackageIsOneTheDatabaseTakesAndExportsWhole) {
  const ByteView block = setup::FrontPageFontBlock();
  // The block is the package with four bytes in front of it, which are skipped below.
  ASSERT_EQ(block.size(), 4 + setup::kFrontPageFontPackageSize);
  const Bytes package(block.begin() + 4, block.end());
  // A package header is a 24-bit length followed by the type, so the type is at byte 3.
  EXPECT_EQ(package[3], EFI_HII_PACKAGE_SIMPLE_FONTS);
  const EFI_HII_HANDLE handle = Add(PackageListOf(setup::kFrontPageFontGuid, {package}));
  ASSERT_NE(handle, nullptr);
  const Bytes exported = Exported(handle);
  // The package must appear in the export as one unbroken run of bytes, which shows that the
  // database changed nothing in it.
  EXPECT_NE(std::search(exported.begin(), exported.end(), package.begin(), package.end()),
            exported.end());
}

}  // namespace

namespace {

// A graphics output with three modes, counting the mode changes asked of it.
struct GraphicsDouble {
  // The protocol's functions are static and use this pointer to reach the object, so it must be
  // set before the protocol is called.
  static inline GraphicsDouble* current = nullptr;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION modes[3] = {{0, 640, 480}, {0, 800, 600}, {0, 1024, 768}};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info = modes[2];
  // Three modes with number 2, 1024 x 768, in force. It points to `info` of the same object, so
  // the object must not be copied.
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode = {3, 2, &info, sizeof(info), 0, 0};
  EFI_GRAPHICS_OUTPUT_PROTOCOL protocol = {QueryMode, SetMode, nullptr, &mode};
  std::vector<UINT32> set;

  static EFI_STATUS EFIAPI QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL*, UINT32 number, UINTN* size,
                                     EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info) {
    // Mode numbers run from 0 to 2, as in `modes`. The information for a valid number is allocated
    // from the pool, as the protocol requires, and the caller frees it.
    if (number >= 3) return EFI_INVALID_PARAMETER;
    *info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(PoolAllocZeroed(sizeof(**info)));
    **info = current->modes[number];
    *size = sizeof(**info);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL*, UINT32 number) {
    // Each request is noted, even for the mode already in force, so a needless change is visible
    // to the tests.
    current->set.push_back(number);
    current->mode.Mode = number;
    current->info = current->modes[number];
    return EFI_SUCCESS;
  }
};

std::vector<std::pair<UINT32, UINT32>> g_recorded;
// Handed over as a plain function pointer, hence the global list that the fixture empties.
void RecordResolution(UINT32 x, UINT32 y) { g_recorded.emplace_back(x, y); }

// Puts the graphics and the text output on one handle and makes it the console's, so a switch can
// find both from the system table.
class VideoModeTest : public HiiDatabaseTest {
 protected:
  VideoModeTest() {
    // Set before the protocol is installed, since a query from then on goes through it.
    GraphicsDouble::current = &graphics_;
    g_recorded.clear();
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(bs_->InstallMultipleProtocolInterfaces(
                  &handle, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &graphics_.protocol,
                  &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, screen_.protocol(), nullptr),
              EFI_SUCCESS);
    TheSystemTable()->ConsoleOutHandle = handle;
  }
  GraphicsDouble graphics_;
  ScreenModel screen_{80, 25};
};

// Follows the modes from 2 to 1 and back to 2. A repeated switch in the same direction must
// neither set a mode nor report a resolution.
TEST_F(VideoModeTest, SetupSwitchesToItsResolutionAndBackAndAModeInForceChangesNothing) {
  setup::VideoModes video;
  video.Configure(800, 600, RecordResolution);
  ASSERT_TRUE(video.Switch(true));
  EXPECT_EQ(graphics_.set, (std::vector<UINT32>{1}));
  // The resolution found before the first switch is remembered, as it is the one to go back to.
  EXPECT_EQ(video.Record().BootResolutionX, 1024u);
  ASSERT_TRUE(video.Switch(true));  // in force already: nothing set, nothing recorded
  EXPECT_EQ(graphics_.set.size(), 1u);
  ASSERT_TRUE(video.Switch(false));
  EXPECT_EQ(graphics_.set, (std::vector<UINT32>{1, 2}));
  // Three successful switches but two reports, because the second changed nothing.
  EXPECT_EQ(g_recorded, (std::vector<std::pair<UINT32, UINT32>>{{800, 600}, {1024, 768}}));

  setup::VideoModes odd;
  odd.Configure(1280, 1024, nullptr);  // no such mode
  // No mode has this size, so the switch fails.
  EXPECT_FALSE(odd.Switch(true).has_value());
}

// The text size is shared by all VideoModes objects, so what is set here acts on the next switch
// of `video`.
TEST_F(VideoModeTest, AConsoleModeChosenInSetupIsTheTextSizeOfEveryLaterSwitch) {
  setup::VideoModes video;
  video.Configure(1024, 768, nullptr);  // the resolution in force: only the text mode may differ
  ASSERT_TRUE(video.Switch(true));      // 80 x 25, the screen's own
  // Chosen after a first switch that succeeded, so the text size alone decides the next result.
  setup::TheSetupTextSize() = {100, 31};
  EXPECT_FALSE(video.Switch(true).has_value());  // the screen has no 100 x 31 mode
  // The wanted size is recorded although the screen could not take it.
  EXPECT_EQ(video.Record().SetupTextColumns, 100u);
  // Back to no choice, with which the switch works again; left set, it would also reach tests that
  // run later.
  setup::TheSetupTextSize() = {};
  EXPECT_TRUE(video.Switch(true).has_value());
}

}  // namespace
