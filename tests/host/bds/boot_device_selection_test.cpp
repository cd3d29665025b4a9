// Boot-device selection step by step: the variables it writes, the order in which the platform
// is closed to third-party code, the default consoles, driver options, the firmware's own boot
// options, the setup key, BootNext and BootOrder.
#include "platform/bds/boot_device_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "base/load_option/load_option_variable.h"
#include "shell/lib/shell_file.h"
#include "tests/host/bds/boot_firmware.h"
#include "uefi/event_groups.h"
#include "uefi/global_variable.h"
#include "uefi/load_option.h"
#include "uefi/pci_io.h"
#include "uefi/pi/bds_arch.h"
#include "uefi/serial_io.h"
#include "uefi/terminal_types.h"
#include "ui/setup/lib/load_options.h"
#include "ui/setup/lib/setup_front_file.h"

namespace {

const std::u16string kBootFile = u"\\EFI\\BOOT\\BOOTX64.EFI";

Bytes Order(std::initializer_list<UINT16> numbers) {
  Bytes bytes;
  for (UINT16 number : numbers) bytes.insert(bytes.end(), {uint8_t(number), uint8_t(number >> 8)});
  return bytes;
}

Bytes AsciiBytes(const char* text) { return Bytes(text, text + std::strlen(text) + 1); }

class Selection : public ::testing::Test {
 protected:
  Selection() {
    volume_.sections[KeyOf(kShellFileGuid)] = EfiApplicationImage();
    volume_.sections[KeyOf(kSetupFrontFileGuid)] = EfiApplicationImage();
    firmware_.AddOwnVolume(volume_path_, volume_);
    firmware_.start = [this](BootFirmware::Image& image) {
      started_.push_back(image.path);
      return EFI_SUCCESS;
    };
  }

  Bytes BuiltIn(const EFI_GUID& file) const { return PathBuilder(volume_path_).FvFile(file).End(); }

  EFI_HANDLE AddBootableDisk(UINT16 port) {
    disks_.emplace_back(false, false);
    file_systems_.emplace_back();
    file_systems_.back().files[kBootFile] = EfiApplicationImage();
    return firmware_.AddDisk(PathBuilder().Root().Pci(5, 0).Sata(port).End(), disks_.back(),
                             &file_systems_.back());
  }

  BootFirmware firmware_;
  FakeFirmwareVolume volume_;
  Bytes volume_path_ =
      PathBuilder().Node(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, Bytes(16, 9)).End();
  std::deque<FakeBlockDevice> disks_;
  std::deque<FakeFileSystem> file_systems_;
  std::vector<Bytes> started_;
  BootDeviceSelection selection_{BootSettings{}};
};

TEST_F(Selection, WritesTheLanguagesAndKeepsWhatTheUserChose) {
  firmware_.PutGlobal(u"PlatformLang", AsciiBytes("fr-FR"));
  selection_.WriteBootManagerVariables();
  EXPECT_EQ(firmware_.Global(u"PlatformLangCodes"), AsciiBytes("en-US;fr-FR"));
  EXPECT_EQ(firmware_.Global(u"LangCodes"), AsciiBytes("engfra"));
  EXPECT_EQ(firmware_.Find(u"LangCodes", EFI_GLOBAL_VARIABLE)->attributes,
            EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
  EXPECT_EQ(firmware_.Global(u"PlatformLang"), AsciiBytes("fr-FR"));
  // With no stored time-out the boot does not wait.
  EXPECT_EQ(firmware_.Global(u"Timeout"), Order({0}));
  EXPECT_EQ(firmware_.Global(u"OsIndicationsSupported"), (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Selection, ClosesThePlatformOnlyAfterThePciRootIsConnected) {
  int bridge = 0;  // the interface is not used
  const EFI_HANDLE root = firmware_.NewHandle(PathBuilder().Root().End());
  firmware_.Install(root, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, &bridge);
  bool closed_before_connect = true;
  firmware_.drivers[root] = [&](const EFI_DEVICE_PATH_PROTOCOL*) {
    closed_before_connect = !firmware_.signalled_groups.empty();
  };
  selection_.PrepareForThirdPartyCode();
  EXPECT_FALSE(closed_before_connect);
  EXPECT_TRUE(firmware_.connect_recursive.at(0));
  EXPECT_EQ(firmware_.signalled_groups, std::vector<EFI_GUID>{EFI_END_OF_DXE_EVENT_GROUP_GUID});
  EXPECT_EQ(firmware_.installed_on_new_handles.back(), EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID);
}

TEST_F(Selection, TheSerialPortIsTheConsoleUnlessTheUserChoseAnother) {
  int port = 0;  // the interface is not used
  const Bytes serial = PathBuilder()
                           .Root()
                           .Pci(0x1F, 0)
                           .Acpi(0x0501, 0)
                           .Node(MESSAGING_DEVICE_PATH, MSG_UART_DP, Bytes(15, 0))
                           .End();
  firmware_.Install(firmware_.NewHandle(serial), EFI_SERIAL_IO_PROTOCOL_GUID, &port);
  FakeTextOutput terminal;
  const Bytes terminal_path =
      PathBuilder(serial)
          .Vendor(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, DEVICE_PATH_MESSAGING_VT_UTF8)
          .End();
  firmware_.Install(firmware_.NewHandle(terminal_path), EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID,
                    terminal.protocol());
  const Bytes chosen = PathBuilder().Root().Pci(2, 0).End();
  firmware_.PutGlobal(u"ConIn", chosen);
  firmware_.PutGlobal(u"ErrOut", {1, 2, 3});  // damaged

  selection_.ConnectConsoles();
  EXPECT_EQ(firmware_.Global(u"ConOut"), terminal_path);
  EXPECT_EQ(firmware_.Global(u"ErrOut"), terminal_path);
  EXPECT_EQ(firmware_.Global(u"ConOutDev"), terminal_path);
  EXPECT_EQ(firmware_.system_table()->ConOut, terminal.protocol());
}

TEST_F(Selection, AConsoleDeviceListIsWrittenAgainOnlyWhenItChanges) {
  FakeTextOutput first, second;
  const Bytes first_path = PathBuilder().Root().Pci(3, 0).End();
  const Bytes second_path = PathBuilder().Root().Pci(4, 0).End();
  firmware_.Install(firmware_.NewHandle(first_path), EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID,
                    first.protocol());
  auto writes_of = [&](const std::u16string& name) {
    return std::count(firmware_.writes.begin(), firmware_.writes.end(), name);
  };
  selection_.ConnectConsoles();
  selection_.ConnectConsoles();
  EXPECT_EQ(writes_of(u"ConOutDev"), 1);
  EXPECT_EQ(firmware_.Global(u"ConOutDev"), first_path);

  firmware_.Install(firmware_.NewHandle(second_path), EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID,
                    second.protocol());
  selection_.ConnectConsoles();
  EXPECT_EQ(writes_of(u"ConOutDev"), 2);
  EXPECT_NE(firmware_.Global(u"ConOutDev"), first_path);
}

TEST_F(Selection, DriverOptionsRunAndAReconnectIsForcedWhenOneAsks) {
  const Bytes driver_path = BuiltIn({0x12345678, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}});
  volume_.sections[KeyOf({0x12345678, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}})] =
      EfiApplicationImage(EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER);
  auto active =
      *MakeLoadOption(1, LoadOptionType::kDriver, LOAD_OPTION_ACTIVE | LOAD_OPTION_FORCE_RECONNECT,
                      u"Driver", *DevicePathView::ParseExact(driver_path), {});
  auto inactive = *MakeLoadOption(2, LoadOptionType::kDriver, 0, u"Off",
                                  *DevicePathView::ParseExact(driver_path), {});
  ASSERT_TRUE(WriteLoadOption(active));
  ASSERT_TRUE(WriteLoadOption(inactive));
  firmware_.PutGlobal(u"DriverOrder", Order({2, 1}));

  selection_.RunDriverOptions();
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(firmware_.images[0].boot_policy, FALSE);
  EXPECT_FALSE(firmware_.disconnects.empty());
  EXPECT_EQ(firmware_.disconnects.size(), firmware_.connects.size());
}

TEST_F(Selection, TheFirmwaresOwnApplicationsGetOptionsOnceAndDisksComeBeforeThem) {
  selection_.ConnectAndEnumerate();
  selection_.AddBuiltInOptions();
  selection_.AddBuiltInOptions();
  const auto options = LoadBootOptions();
  ASSERT_EQ(options->size(), 2u);
  const BootLoadOption& shell = (*options)[0];
  EXPECT_EQ(shell.DevicePath.Bytes().size(), BuiltIn(kShellFileGuid).size());
  EXPECT_EQ(shell.Attributes, LOAD_OPTION_ACTIVE);
  EXPECT_EQ(Bytes(shell.OptionalData.View().begin(), shell.OptionalData.View().end()),
            TextBytes(u"-nostartup"));
  const BootLoadOption& setup = (*options)[1];
  EXPECT_EQ(setup.Attributes, LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN | LOAD_OPTION_CATEGORY_APP);

  // A disk found on a later boot is tried before the shell.
  AddBootableDisk(0);
  selection_.ConnectAndEnumerate();
  EXPECT_EQ(firmware_.Global(u"BootOrder"), Order({2, 0, 1}));
}

TEST_F(Selection, SetupIsAskedForByTheOperatingSystemOrByAKey) {
  const UINT64 to_setup = EFI_OS_INDICATIONS_BOOT_TO_FW_UI | 0x4;
  firmware_.PutGlobal(u"OsIndications", Bytes(reinterpret_cast<const uint8_t*>(&to_setup),
                                              reinterpret_cast<const uint8_t*>(&to_setup) + 8));
  EXPECT_TRUE(selection_.SetupRequested());
  EXPECT_EQ(firmware_.Global(u"OsIndications"), (Bytes{4, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(selection_.SetupRequested());

  // A key typed ahead counts without a time-out; with one, the wait ends by its timer.
  firmware_.keyboard.keys.push_back({SCAN_ESC, 0});
  EXPECT_TRUE(selection_.SetupRequested());
  firmware_.PutGlobal(u"Timeout", Order({5}));
  EXPECT_FALSE(selection_.SetupRequested());
  firmware_.keyboard.keys.push_back({SCAN_NULL, u'a'});
  EXPECT_FALSE(selection_.SetupRequested());
  firmware_.keyboard.keys.push_back({SCAN_F2, 0});
  EXPECT_TRUE(selection_.SetupRequested());
}

TEST_F(Selection, BootNextIsConsumedBeforeItBoots) {
  AddBootableDisk(0);
  const Bytes disk = PathBuilder().Root().Pci(5, 0).Sata(0).End();
  ASSERT_TRUE(WriteLoadOption(*MakeLoadOption(4, LoadOptionType::kBoot, LOAD_OPTION_ACTIVE, u"Disk",
                                              *DevicePathView::ParseExact(disk), {})));
  firmware_.PutGlobal(u"BootNext", Order({4}));
  bool boot_next_gone = false;
  firmware_.start = [&](BootFirmware::Image&) {
    boot_next_gone = !firmware_.Global(u"BootNext").has_value();
    return EFI_SUCCESS;
  };
  selection_.BootNextOption();
  EXPECT_TRUE(boot_next_gone);
  EXPECT_EQ(firmware_.images.size(), 1u);
}

TEST_F(Selection, BootOrderIsTriedInOrderAndSetupOpensWhenNothingStarts) {
  const Bytes missing = PathBuilder().Root().Pci(7, 0).End();
  const Bytes disk = PathBuilder().Root().Pci(5, 0).Sata(0).End();
  AddBootableDisk(0);
  const auto store = [](UINT16 number, UINT32 attributes, const Bytes& path) {
    ASSERT_TRUE(WriteLoadOption(*MakeLoadOption(number, LoadOptionType::kBoot, attributes, u"x",
                                                *DevicePathView::ParseExact(path), {})));
  };
  store(0, LOAD_OPTION_ACTIVE, missing);
  store(1, 0, disk);
  store(2, LOAD_OPTION_ACTIVE | LOAD_OPTION_CATEGORY_APP, disk);
  store(3, LOAD_OPTION_ACTIVE, disk);
  firmware_.PutGlobal(u"BootOrder", Order({0, 1, 2, 3}));

  EXPECT_TRUE(selection_.BootRound(false));
  ASSERT_EQ(started_.size(), 2u);
  EXPECT_EQ(started_[0], PathBuilder(disk).File(kBootFile).End());
  EXPECT_EQ(started_[1], BuiltIn(kSetupFrontFileGuid));
  EXPECT_EQ(firmware_.screen.text.find(u"No bootable"), std::u16string::npos);

  // Nothing that can start: the console says so, and setup opens.
  started_.clear();
  firmware_.PutGlobal(u"BootOrder", Order({0}));
  EXPECT_TRUE(selection_.BootRound(false));
  EXPECT_NE(firmware_.screen.text.find(u"No bootable option or device was found.\r\n"),
            std::u16string::npos);
  EXPECT_EQ(started_, std::vector<Bytes>{BuiltIn(kSetupFrontFileGuid)});
}

}  // namespace
