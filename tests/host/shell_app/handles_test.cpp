// How the shell sees the handle database: names of protocols, handle numbers, and which handles
// a driver manages and which are the children it made.
#include <gtest/gtest.h>

#include "shell/lib/protocol_dumps.h"
#include "shell/lib/protocol_names.h"
#include "tests/host/shell/ascii_collation.h"
#include "tests/host/shell_machine/shell_machine.h"
#include "uefi/adapter_information.h"
#include "uefi/bus_specific_driver_override.h"
#include "uefi/debug_support.h"
#include "uefi/edid.h"
#include "uefi/loaded_image.h"
#include "uefi/partition_info.h"
#include "uefi/pci_io.h"
#include "uefi/supported_efi_version.h"
#include "uefi/usb_io.h"

namespace {

// Builds a small handle database in a ShellMachine and checks what the shell's library reads out
// of it. The fixture ties a driver, a controller and a child together through OpenProtocol, and
// the first tests classify, number and list those handles. The later tests install filled protocol
// structures on a new handle and compare the text that DumpProtocolInfo makes of them. Some of
// these protocols answer through the functions below, which return fixed values or what a test has
// put into g_override_driver and g_resources beforehand.
constexpr EFI_GUID kControllerProtocol = {0xC0, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kChildProtocol = {0xC1, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
// The handle that carries this GUID is the one expected to be flagged kHandleDriverBinding.
constexpr EFI_GUID kDriverBinding = {
    0x18A031AB, 0xB443, 0x4D1A, {0xA5, 0xC0, 0x0C, 0x09, 0x26, 0x1E, 0x9F, 0x71}};

class Handles : public ::testing::Test {
 protected:
  Handles() {
    services_ = machine_.BootServices();
    Install(driver_, kDriverBinding, &binding_);
    Install(controller_, kControllerProtocol, &a_);
    Install(child_, kChildProtocol, &b_);
    EFI_GUID guid = kControllerProtocol;
    void* interface = nullptr;
    // Opening BY_DRIVER records that driver_ manages controller_, which makes one a device driver
    // and the other a controller. EXPECT is used because ASSERT returns a value-less result and
    // cannot stand in a constructor.
    EXPECT_EQ(services_->OpenProtocol(controller_, &guid, &interface, driver_, controller_,
                                      EFI_OPEN_PROTOCOL_BY_DRIVER),
              EFI_SUCCESS);
    // The same protocol is opened again, now on behalf of child_. This record alone makes driver_
    // a bus driver and child_ its child.
    EXPECT_EQ(services_->OpenProtocol(controller_, &guid, &interface, driver_, child_,
                                      EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
              EFI_SUCCESS);
  }
  // A null handle makes the service create a new one, which comes back through the reference; a
  // handle that already exists gets the protocol added. A failed ASSERT leaves only this method,
  // and the caller goes on.
  void Install(EFI_HANDLE& handle, const EFI_GUID& guid, void* interface) {
    // The service takes a pointer to a GUID that is not const.
    EFI_GUID copy = guid;
    ASSERT_EQ(services_->InstallProtocolInterface(&handle, &copy, EFI_NATIVE_INTERFACE, interface),
              EFI_SUCCESS);
  }
  // Gives 0 for a handle that is not in the list. Each handle the tests ask about is expected to
  // have flags, so a missing one fails the comparison.
  UINTN FlagsOf(const Vector<ClassifiedHandle>& handles, EFI_HANDLE handle) {
    for (const ClassifiedHandle& entry : handles) {
      if (entry.Handle == handle) return entry.Flags;
    }
    return 0;
  }

  ShellMachine machine_;
  EFI_BOOT_SERVICES* services_ = nullptr;
  EFI_HANDLE driver_ = nullptr;
  EFI_HANDLE controller_ = nullptr;
  EFI_HANDLE child_ = nullptr;
  // Only the addresses of these matter: they serve as interface pointers for protocols that have
  // no functions or data.
  int binding_ = 0, a_ = 0, b_ = 0;
};

TEST_F(Handles, ClassifiesDriversControllersAndChildren) {
  auto by_driver = ClassifyHandles(*services_, driver_, nullptr);
  ASSERT_TRUE(by_driver.has_value());
  // One handle collects several roles: the binding protocol gives the first flag, the BY_DRIVER
  // open the second and the open for the child the third.
  EXPECT_EQ(FlagsOf(*by_driver, driver_),
            UINTN{kHandleDriverBinding | kHandleDeviceDriver | kHandleBusDriver});
  EXPECT_EQ(FlagsOf(*by_driver, controller_), UINTN{kHandleDevice | kHandleController});
  EXPECT_EQ(FlagsOf(*by_driver, child_), UINTN{kHandleDevice | kHandleChild});

  // The other way round: with the driver left null and the controller given, the search finds who
  // manages that controller.
  auto drivers = FindRelatedHandles(*services_, nullptr, controller_,
                                    kHandleDriverBinding | kHandleDeviceDriver);
  ASSERT_TRUE(drivers.has_value());
  ASSERT_EQ(drivers->size(), 1u);
  EXPECT_EQ((*drivers)[0], driver_);
  auto children = ListChildControllers(*services_, controller_);
  ASSERT_TRUE(children.has_value());
  ASSERT_EQ(children->size(), 1u);
  EXPECT_EQ((*children)[0], child_);

  // Asking for children with a controller but no driver is refused rather than answered with an
  // empty list; ListChildControllers above needs no driver.
  auto no_driver = FindRelatedHandles(*services_, nullptr, controller_, kHandleChild);
  ASSERT_FALSE(no_driver.has_value());
  EXPECT_EQ(no_driver.error(), EFI_INVALID_PARAMETER);
}

TEST_F(Handles, NumbersStayWithTheirHandles) {
  HandleIndex index(*services_);
  const UINTN controller = index.HandleToIndex(controller_);
  ASSERT_NE(controller, 0u);
  // This handle is created after the index, which must still give it a number.
  EFI_HANDLE late = nullptr;
  Install(late, kChildProtocol, &a_);
  const UINTN late_index = index.HandleToIndex(late);
  EXPECT_GT(late_index, controller);
  EXPECT_EQ(index.IndexToHandle(controller), controller_);
  EFI_GUID guid = kChildProtocol;
  // With its only protocol gone the handle itself ceases to exist. Its number then leads nowhere,
  // and the number of the controller does not move up or down.
  ASSERT_EQ(services_->UninstallProtocolInterface(late, &guid, &a_), EFI_SUCCESS);
  EXPECT_EQ(index.IndexToHandle(late_index), nullptr);
  EXPECT_EQ(index.HandleToIndex(controller_), controller);
}

TEST_F(Handles, EachHandleOnceWhereItFirstOccurs) {
  EFI_HANDLE both = nullptr;
  Install(both, kChildProtocol, &a_);
  // The handle exists by now, so this adds a second protocol to it and both GUIDs in the list
  // below lead to it.
  Install(both, kControllerProtocol, &b_);
  const EFI_GUID guids[] = {kChildProtocol, kControllerProtocol};
  auto handles = ListHandlesByProtocols(*services_, guids);
  ASSERT_TRUE(handles.has_value());
  // The listing goes GUID by GUID: the first gives child_ and both, the second adds controller_,
  // and both is not repeated.
  EXPECT_EQ(handles->size(), 3u);  // child, both, controller
  EXPECT_EQ((*handles)[0], child_);
  EXPECT_EQ((*handles)[1], both);
  EXPECT_EQ((*handles)[2], controller_);
}

TEST(ProtocolNames, NamesGuidsBothWaysAndKeepsRegistrations) {
  const AsciiCollation collation;
  ProtocolNames names;
  const EFI_GUID loaded_image = {
      0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
  EXPECT_EQ(std::u16string(names.NameOf(loaded_image)->View()), u"LoadedImage");
  // The lookup by name ignores case, while NameOf returns the spelling of the table.
  EXPECT_EQ(*names.GuidOf(u"loadedimage", collation), loaded_image);
  auto refused = names.RegisterGuidName(loaded_image, u"Mine");
  ASSERT_FALSE(refused.has_value());
  // A GUID that already has a built-in name cannot be given another one.
  EXPECT_EQ(refused.error(), EFI_ACCESS_DENIED);
  const EFI_GUID mine = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  ASSERT_TRUE(names.RegisterGuidName(mine, u"Mine"));
  EXPECT_EQ(std::u16string(names.NameOf(mine)->View()), u"Mine");
  EXPECT_EQ(*names.GuidOf(u"MINE", collation), mine);
  // The three rows of older platforms, the 278 standard rows and the one registered.
  EXPECT_EQ(names.KnownGuids()->size(), 282u);
  EXPECT_EQ(BuiltInProtocolNames().size(), 278u);
  // Two rows carry this name; the first decides both ways.
  const EFI_GUID status_code = {
      0xD2B2B828, 0x0826, 0x48A7, {0xB3, 0xDF, 0x98, 0x3C, 0x00, 0x60, 0x24, 0xF0}};
  EXPECT_EQ(*names.GuidOf(u"smartcardreader", collation), status_code);
  EXPECT_EQ(std::u16string(names.NameOf(status_code)->View()), u"SmartCardReader");
  const EFI_GUID shell_environment = {
      0x47C7B221, 0xC42A, 0x11D2, {0x8E, 0x57, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
  EXPECT_EQ(std::u16string(names.NameOf(shell_environment)->View()), u"ShellEnvironment2");
  // NameOf also answers for the rows of ExtraProtocolNames, which are kept apart from the built-in
  // table.
  EXPECT_EQ(std::u16string(names.NameOf(ExtraProtocolNames()[0].Guid)->View()), u"WinNTThunk");
  EXPECT_EQ(std::u16string_view(MemoryTypeName(15)), u"EfiMaxMemoryType");
  // 14 has no name although 15 has one, so a null result does not mark the end of the memory
  // types.
  EXPECT_EQ(MemoryTypeName(14), nullptr);
}

}  // namespace

namespace {

TEST_F(Handles, DumpsShowWhatTheProtocolsHold) {
  // The structures are static because the machine belongs to the fixture and outlives the test
  // body, and its database keeps pointers to them.
  static UINT8 edid_bytes[] = {0x00, 0xFF, 0x41};
  static EFI_EDID_PROTOCOL edid = {sizeof(edid_bytes), edid_bytes};
  static EFI_PARTITION_INFO_PROTOCOL_HEADER partition = {0x1000, PARTITION_TYPE_GPT, 1, {}};
  static EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL version = {8, 0x00020046};
  EFI_HANDLE handle = nullptr;
  Install(handle, EFI_EDID_ACTIVE_PROTOCOL_GUID, &edid);
  Install(handle, EFI_PARTITION_INFO_PROTOCOL_GUID, &partition);
  Install(handle, EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL_GUID, &version);
  // A dump that fails and one that does not exist both read as "(none)" here.
  auto text = [&](const EFI_GUID& guid, bool verbose) {
    auto dumped = DumpProtocolInfo(handle, guid, verbose);
    return dumped ? std::u16string(dumped->View()) : u"(none)";
  };
  EXPECT_EQ(text(EFI_EDID_ACTIVE_PROTOCOL_GUID, false), u"EDIDActive");
  // Of the three bytes only 0x41 is printable, hence "..A". The 41 spaces cover the 13 bytes
  // missing from a row of 16, at three columns each, and two more before the text.
  EXPECT_EQ(text(EFI_EDID_ACTIVE_PROTOCOL_GUID, true),
            u"  EDID Active Size : %H0x00000003%N\r\n  EDID Active Data :\r\n"
            u"    00000000: 00 FF 41" +
                std::u16string(41, u' ') + u"*..A*\r\n");
  EXPECT_EQ(text(EFI_PARTITION_INFO_PROTOCOL_GUID, true),
            u"  Partition Type       : GPT\r\n  EFI System Partition : Yes");
  // Without verbose some protocols have a short text, such as the EDID name above, and others have
  // none at all.
  EXPECT_EQ(text(EFI_PARTITION_INFO_PROTOCOL_GUID, false), u"(none)");
  EXPECT_EQ(text(EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL_GUID, false), u"0x00020046");
  EXPECT_EQ(text(EFI_EDID_DISCOVERED_PROTOCOL_GUID, false), u"(none)");  // not on the handle
  EXPECT_EQ(text(kChildProtocol, true), u"(none)");                      // has no dump
}

// --- Simulated devices for the dumps that ask their protocol ---------------------------------

EFI_STATUS EFIAPI PciLocation(EFI_PCI_IO_PROTOCOL*, UINTN* segment, UINTN* bus, UINTN* device,
                              UINTN* function) {
  *segment = 0;
  *bus = 2;
  *device = 0x1F;
  *function = 3;
  return EFI_SUCCESS;
}

// Each byte read equals its own offset, so the dump shows where it looked: the vendor ID at offset
// 0 reads 0100, low byte first, and the class code from offset 9 reads 09 0A 0B. The count is
// taken as a number of bytes.
EFI_STATUS EFIAPI PciConfigRead(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT32 offset,
                                UINTN count, void* buffer) {
  auto* bytes = static_cast<UINT8*>(buffer);
  for (UINTN at = 0; at < count; ++at) bytes[at] = static_cast<UINT8>(offset + at);
  return EFI_SUCCESS;
}

// Of these fields the dump shows the interface number 1, the class 8, the subclass 6 and the
// protocol 0x50.
EFI_STATUS EFIAPI UsbInterface(EFI_USB_IO_PROTOCOL*, EFI_USB_INTERFACE_DESCRIPTOR* descriptor) {
  *descriptor = {9, 4, 1, 0, 2, 8, 6, 0x50, 0};
  return EFI_SUCCESS;
}

// The one driver that NextDriver hands out. The test sets it by installing a protocol on it.
EFI_HANDLE g_override_driver = nullptr;
EFI_STATUS EFIAPI NextDriver(EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL*, EFI_HANDLE* driver) {
  // The caller passes the previous driver to get the next, and null to get the first. The list has
  // one entry, so any previous driver ends it.
  if (*driver != nullptr) return EFI_NOT_FOUND;
  *driver = g_override_driver;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BridgeAttributes(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*, UINT64* supports,
                                   UINT64* attributes) {
  *supports = 0x3F;
  *attributes = 0x1;
  return EFI_SUCCESS;
}

// Resource descriptors follow each other without gaps, and a reader steps from one to the next by
// its length. Padding between them would make it land in the wrong place.
struct [[gnu::packed]] BridgeResources {
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR bus;
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR memory;
  UINT8 end[2];
};
BridgeResources g_resources;
EFI_STATUS EFIAPI BridgeConfiguration(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*, void** resources) {
  *resources = &g_resources;
  return EFI_SUCCESS;
}

// Reports one type that Information knows and one that it refuses, so a single dump takes both
// paths. The array comes from the pool because the caller has to free it.
EFI_STATUS EFIAPI SupportedTypes(EFI_ADAPTER_INFORMATION_PROTOCOL*, EFI_GUID** types,
                                 UINTN* count) {
  static constexpr EFI_GUID kUnknown = {0xAB, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
  *count = 2;
  *types = static_cast<EFI_GUID*>(PoolAlloc(2 * sizeof(EFI_GUID)));
  (*types)[0] = EFI_ADAPTER_INFO_MEDIA_STATE_GUID;
  (*types)[1] = kUnknown;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Information(EFI_ADAPTER_INFORMATION_PROTOCOL*, EFI_GUID* type, void** block,
                              UINTN* size) {
  // The refusal is meant to appear in the dump as text, next to the type that did work.
  if (*type != EFI_ADAPTER_INFO_MEDIA_STATE_GUID) return EFI_UNSUPPORTED;
  auto* state = static_cast<EFI_ADAPTER_INFO_MEDIA_STATE*>(PoolAlloc(sizeof(EFI_STATUS)));
  state->MediaState = EFI_NO_MEDIA;
  *block = state;
  *size = sizeof(*state);
  return EFI_SUCCESS;
}

TEST_F(Handles, DeviceDumpsAskTheirProtocols) {
  static EFI_PCI_IO_PROTOCOL pci{};
  pci.GetLocation = PciLocation;
  pci.Pci.Read = PciConfigRead;
  pci.RomSize = 0x8000;
  static EFI_USB_IO_PROTOCOL usb{};
  usb.UsbGetInterfaceDescriptor = UsbInterface;
  static EFI_DEBUG_SUPPORT_PROTOCOL debug{};
  debug.Isa = IsaIpf;
  static EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL override_protocol = {NextDriver};
  static EFI_LOADED_IMAGE_PROTOCOL image{};
  static EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL bridge{};
  bridge.GetAttributes = BridgeAttributes;
  bridge.Configuration = BridgeConfiguration;
  bridge.SegmentNumber = 1;
  // Clears what an earlier run may have left, including the second byte of the end tag, which is
  // not set below.
  g_resources = {};
  // 0x2B counts the bytes after the three-byte header, so a descriptor takes 46 in all. The fields
  // left out are zero, which gives the bus range 0 to FF.
  g_resources.bus = {.Desc = ACPI_ADDRESS_SPACE_DESCRIPTOR,
                     .Len = 0x2B,
                     .ResType = ACPI_ADDRESS_SPACE_TYPE_BUS,
                     .AddrRangeMax = 0xFF};
  // The dump prints these in hexadecimal, so the granularity of 32 appears as 20.
  g_resources.memory = {.Desc = ACPI_ADDRESS_SPACE_DESCRIPTOR,
                        .Len = 0x2B,
                        .ResType = ACPI_ADDRESS_SPACE_TYPE_MEM,
                        .SpecificFlag = 6,
                        .AddrSpaceGranularity = 32,
                        .AddrRangeMin = 0x80000000,
                        .AddrRangeMax = 0xBFFFFFFF};
  // Ends the list; a reader has no other sign of where the descriptors stop.
  g_resources.end[0] = ACPI_END_TAG_DESCRIPTOR;
  static EFI_ADAPTER_INFORMATION_PROTOCOL adapter{};
  adapter.GetSupportedTypes = SupportedTypes;
  adapter.GetInformation = Information;

  EFI_HANDLE handle = nullptr;
  Install(handle, EFI_PCI_IO_PROTOCOL_GUID, &pci);
  Install(handle, EFI_USB_IO_PROTOCOL_GUID, &usb);
  Install(handle, EFI_DEBUG_SUPPORT_PROTOCOL_GUID, &debug);
  Install(handle, EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL_GUID, &override_protocol);
  Install(handle, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, &bridge);
  Install(handle, EFI_ADAPTER_INFORMATION_PROTOCOL_GUID, &adapter);
  // The driver gets a handle of its own, so that it has a number for the override dump to print.
  Install(g_override_driver, EFI_LOADED_IMAGE_PROTOCOL_GUID, &image);
  HandleIndex index(*services_);
  auto text = [&](const EFI_GUID& guid, bool verbose) {
    // Passes the index along, since the override dump names drivers by their handle numbers.
    auto dumped = DumpProtocolInfo(handle, guid, verbose, &index);
    return dumped ? std::u16string(dumped->View()) : u"(none)";
  };

  const std::u16string pci_text = text(EFI_PCI_IO_PROTOCOL_GUID, true);
  // The comparison stops before the ROM Location line, which is not checked. The numbers are
  // hexadecimal: device 31 appears as 1F.
  EXPECT_EQ(pci_text.substr(0, pci_text.find(u"  ROM Location")),
            u"  Segment #.....: 00\r\n  Bus #.........: 02\r\n  Device #......: 1F\r\n"
            u"  Function #....: 03\r\n  ROM Size......: 8000\r\n");
  // Four rows of 16 bytes each, after the labelled lines.
  EXPECT_NE(pci_text.find(u"  Vendor ID.....: 0100\r\n  Device ID.....: 0302\r\n"
                          u"  Class Code....: 09 0A 0B\r\n  Configuration Header :"
                          u"\r\n       000102030405060708090A0B0C0D0E0F"
                          u"\r\n       101112131415161718191A1B1C1D1E1F"
                          u"\r\n       202122232425262728292A2B2C2D2E2F"
                          u"\r\n       303132333435363738393A3B3C3D3E3F"),
            std::u16string::npos)
      << std::string(pci_text.begin(), pci_text.end());
  // Offset 0x3F is the last of the 64 header bytes, and nothing may follow it, not even a line
  // break.
  EXPECT_TRUE(pci_text.ends_with(u"3F"));
  EXPECT_EQ(text(EFI_PCI_IO_PROTOCOL_GUID, false), u"(none)");

  EXPECT_EQ(text(EFI_USB_IO_PROTOCOL_GUID, true),
            u"  Interface Number #.....: 01\r\n  Interface Class #......: 08\r\n"
            u"  Interface Subclass #...: 06\r\n  Interface Protocol #...: 50");
  EXPECT_EQ(text(EFI_DEBUG_SUPPORT_PROTOCOL_GUID, true), u"  Isa = IPF");
  // The database holds a pointer to this same structure, so the change shows in the next dump
  // without installing it again.
  debug.Isa = static_cast<EFI_INSTRUCTION_SET_ARCHITECTURE>(0x1234);
  EXPECT_EQ(text(EFI_DEBUG_SUPPORT_PROTOCOL_GUID, true), u"  Unknown (%H0x1234%N)");

  const std::u16string drivers = text(EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL_GUID, true);
  EXPECT_TRUE(drivers.starts_with(u"     Drv[")) << std::string(drivers.begin(), drivers.end());
  // The prefix is nine characters long, so the digits of the handle number start at index 9.
  EXPECT_EQ(drivers.substr(9, 2) != u"00", true);  // the driver's own number

  // The short form gives only the name and leaves out the resources.
  EXPECT_EQ(text(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, false), u"PciRootBridgeIo");
  const std::u16string bridge_text = text(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, true);
  // The rows come in the order of the descriptors in g_resources, after the values from
  // BridgeAttributes and the segment number set above.
  EXPECT_NE(bridge_text.find(u"  Segment #.....: %H1%N\r\n  Attributes....: %H1%N\r\n"
                             u"  Supports......: %H3F%N\r\n"
                             u"   Type  Flag  Base              Limit             Gran\r\n"
                             u"   ====  ====  ================  ================  ===="
                             u"\r\n   BUS : %H00    0000000000000000  00000000000000FF  00%N"
                             u"\r\n   MEM : %H06    0000000080000000  00000000BFFFFFFF  20%N"),
            std::u16string::npos)
      << std::string(bridge_text.begin(), bridge_text.end());

  const std::u16string adapter_text = text(EFI_ADAPTER_INFORMATION_PROTOCOL_GUID, true);
  // Types are numbered from 1. The text is checked in pieces, which leaves the parts between them
  // open, such as the digits of the media state.
  EXPECT_NE(adapter_text.find(u"  Supported Information Types: \r\n    Guid[%H1%N] : "),
            std::u16string::npos);
  EXPECT_NE(adapter_text.find(u" - %BgEfiAdapterInfoMediaStateGuid%N\r\n    MediaState: %H0x"),
            std::u16string::npos)
      << std::string(adapter_text.begin(), adapter_text.end());
  // One type without information does not make the whole dump fail: the status is printed in its
  // place.
  EXPECT_NE(adapter_text.find(u" - %BUnknownInfoType%N\r\n      Unable to get information - %H"),
            std::u16string::npos);
}

}  // namespace
