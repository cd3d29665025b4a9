// How the shell sees the handle database: names of protocols, handle numbers, and which handles
// a driver manages and which are the children it made.
#include <gtest/gtest.h>

#include "shell/lib/protocol_dumps.h"
#include "shell/lib/protocol_names.h"
#include "tests/host/shell/ascii_collation.h"
#include "tests/host/shell_machine/shell_machine.h"
#include "uefi/edid.h"
#include "uefi/partition_info.h"
#include "uefi/supported_efi_version.h"

namespace {

constexpr EFI_GUID kControllerProtocol = {0xC0, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kChildProtocol = {0xC1, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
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
    EXPECT_EQ(services_->OpenProtocol(controller_, &guid, &interface, driver_, controller_,
                                      EFI_OPEN_PROTOCOL_BY_DRIVER),
              EFI_SUCCESS);
    EXPECT_EQ(services_->OpenProtocol(controller_, &guid, &interface, driver_, child_,
                                      EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
              EFI_SUCCESS);
  }
  void Install(EFI_HANDLE& handle, const EFI_GUID& guid, void* interface) {
    EFI_GUID copy = guid;
    ASSERT_EQ(services_->InstallProtocolInterface(&handle, &copy, EFI_NATIVE_INTERFACE, interface),
              EFI_SUCCESS);
  }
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
  int binding_ = 0, a_ = 0, b_ = 0;
};

TEST_F(Handles, ClassifiesDriversControllersAndChildren) {
  auto by_driver = ClassifyHandles(*services_, driver_, nullptr);
  ASSERT_TRUE(by_driver.has_value());
  EXPECT_EQ(FlagsOf(*by_driver, driver_),
            UINTN{kHandleDriverBinding | kHandleDeviceDriver | kHandleBusDriver});
  EXPECT_EQ(FlagsOf(*by_driver, controller_), UINTN{kHandleDevice | kHandleController});
  EXPECT_EQ(FlagsOf(*by_driver, child_), UINTN{kHandleDevice | kHandleChild});

  auto drivers = FindRelatedHandles(*services_, nullptr, controller_,
                                    kHandleDriverBinding | kHandleDeviceDriver);
  ASSERT_TRUE(drivers.has_value());
  ASSERT_EQ(drivers->size(), 1u);
  EXPECT_EQ((*drivers)[0], driver_);
  auto children = ListChildControllers(*services_, controller_);
  ASSERT_TRUE(children.has_value());
  ASSERT_EQ(children->size(), 1u);
  EXPECT_EQ((*children)[0], child_);

  auto no_driver = FindRelatedHandles(*services_, nullptr, controller_, kHandleChild);
  ASSERT_FALSE(no_driver.has_value());
  EXPECT_EQ(no_driver.error(), EFI_INVALID_PARAMETER);
}

TEST_F(Handles, NumbersStayWithTheirHandles) {
  HandleIndex index(*services_);
  const UINTN controller = index.HandleToIndex(controller_);
  ASSERT_NE(controller, 0u);
  EFI_HANDLE late = nullptr;
  Install(late, kChildProtocol, &a_);
  const UINTN late_index = index.HandleToIndex(late);
  EXPECT_GT(late_index, controller);
  EXPECT_EQ(index.IndexToHandle(controller), controller_);
  EFI_GUID guid = kChildProtocol;
  ASSERT_EQ(services_->UninstallProtocolInterface(late, &guid, &a_), EFI_SUCCESS);
  EXPECT_EQ(index.IndexToHandle(late_index), nullptr);
  EXPECT_EQ(index.HandleToIndex(controller_), controller);
}

TEST_F(Handles, EachHandleOnceWhereItFirstOccurs) {
  EFI_HANDLE both = nullptr;
  Install(both, kChildProtocol, &a_);
  Install(both, kControllerProtocol, &b_);
  const EFI_GUID guids[] = {kChildProtocol, kControllerProtocol};
  auto handles = ListHandlesByProtocols(*services_, guids);
  ASSERT_TRUE(handles.has_value());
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
  EXPECT_EQ(*names.GuidOf(u"loadedimage", collation), loaded_image);
  auto refused = names.RegisterGuidName(loaded_image, u"Mine");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), EFI_ACCESS_DENIED);
  const EFI_GUID mine = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  ASSERT_TRUE(names.RegisterGuidName(mine, u"Mine"));
  EXPECT_EQ(std::u16string(names.NameOf(mine)->View()), u"Mine");
  EXPECT_EQ(*names.GuidOf(u"MINE", collation), mine);
  EXPECT_EQ(names.KnownGuids()->size(), BuiltInProtocolNames().size() + 1);
  EXPECT_EQ(std::u16string_view(MemoryTypeName(15)), u"EfiMaxMemoryType");
  EXPECT_EQ(MemoryTypeName(14), nullptr);
}

}  // namespace

namespace {

TEST_F(Handles, DumpsShowWhatTheProtocolsHold) {
  static UINT8 edid_bytes[] = {0x00, 0xFF, 0x41};
  static EFI_EDID_PROTOCOL edid = {sizeof(edid_bytes), edid_bytes};
  static EFI_PARTITION_INFO_PROTOCOL_HEADER partition = {0x1000, PARTITION_TYPE_GPT, 1, {}};
  static EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL version = {8, 0x00020046};
  EFI_HANDLE handle = nullptr;
  Install(handle, EFI_EDID_ACTIVE_PROTOCOL_GUID, &edid);
  Install(handle, EFI_PARTITION_INFO_PROTOCOL_GUID, &partition);
  Install(handle, EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL_GUID, &version);
  auto text = [&](const EFI_GUID& guid, bool verbose) {
    auto dumped = DumpProtocolInfo(handle, guid, verbose);
    return dumped ? std::u16string(dumped->View()) : u"(none)";
  };
  EXPECT_EQ(text(EFI_EDID_ACTIVE_PROTOCOL_GUID, false), u"EDIDActive");
  EXPECT_EQ(text(EFI_EDID_ACTIVE_PROTOCOL_GUID, true),
            u"  EDID Active Size : %H0x00000003%N\r\n  EDID Active Data :\r\n"
            u"    00000000: 00 FF 41" +
                std::u16string(41, u' ') + u"*..A*\r\n");
  EXPECT_EQ(text(EFI_PARTITION_INFO_PROTOCOL_GUID, true),
            u"  Partition Type       : GPT\r\n  EFI System Partition : Yes");
  EXPECT_EQ(text(EFI_PARTITION_INFO_PROTOCOL_GUID, false), u"(none)");
  EXPECT_EQ(text(EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL_GUID, false), u"0x00020046");
  EXPECT_EQ(text(EFI_EDID_DISCOVERED_PROTOCOL_GUID, false), u"(none)");  // not on the handle
  EXPECT_EQ(text(kChildProtocol, true), u"(none)");                      // has no dump
}

}  // namespace
