// Driver-model commands whose output holds what changes from run to run: drvcfg's export and
// import of HII package lists on the platform's HII database (a device's lists go to a file byte
// for byte and come back from it, and a damaged file changes nothing), and openinfo, which shows
// a handle's address.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>

#include "tests/host/shell_machine/shell_machine.h"
#include "tests/support/shell_test_commands.h"
#include "uefi/device_path.h"
#include "uefi/form_browser.h"

namespace {

constexpr EFI_GUID kDevicePathGuid = {0x3A7E21C4, 0x5B90, 0x4D18, {0x9F, 0x63, 1, 2, 3, 4, 5, 6}};

class DriverConfig : public ::testing::Test {
 protected:
  DriverConfig() {
    machine_.AddHiiDatabase();
    machine_.AddDevicePathText();
    machine_.AddVolume();
    // A device with a vendor path, the configuration-access protocol and one package list.
    VENDOR_DEVICE_PATH node{};
    node.Header = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}};
    node.Guid = kDevicePathGuid;
    path_.resize(sizeof(node) + 4);
    std::memcpy(path_.data(), &node, sizeof(node));
    const uint8_t end[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
    std::memcpy(path_.data() + sizeof(node), end, sizeof(end));
    EFI_GUID path_guid = EFI_DEVICE_PATH_PROTOCOL_GUID;
    EFI_GUID access_guid = EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID;
    EFI_BOOT_SERVICES* boot = machine_.BootServices();
    EXPECT_EQ(
        boot->InstallProtocolInterface(&device_, &path_guid, EFI_NATIVE_INTERFACE, path_.data()),
        EFI_SUCCESS);
    EXPECT_EQ(
        boot->InstallProtocolInterface(&device_, &access_guid, EFI_NATIVE_INTERFACE, &access_),
        EFI_SUCCESS);
    list_ = ShellMachine::StringsPackageList({u"English", u"Setting"});
    EFI_HII_DATABASE_PROTOCOL* database = machine_.HiiDatabase();
    EXPECT_EQ(database->NewPackageList(
                  database, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list_.data()),
                  device_, &hii_),
              EFI_SUCCESS);
  }

  std::string Run(const std::string& lines) {
    machine_.Console().ClearTranscript();
    machine_.Console().Type("fs0:\n" + lines + "exit\n");
    EXPECT_EQ(machine_.RunShell(u"Shell.efi -noversion -nostartup -nomap"), EFI_SUCCESS);
    return machine_.Console().Transcript();
  }

  // Every list of the database, as the database exports them.
  std::vector<uint8_t> Exported() {
    EFI_HII_DATABASE_PROTOCOL* database = machine_.HiiDatabase();
    UINTN size = 0;
    EXPECT_EQ(database->ExportPackageLists(database, nullptr, &size, nullptr),
              EFI_BUFFER_TOO_SMALL);
    std::vector<uint8_t> bytes(size);
    EXPECT_EQ(
        database->ExportPackageLists(database, nullptr, &size,
                                     reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(bytes.data())),
        EFI_SUCCESS);
    return bytes;
  }

  ShellMachine machine_;
  std::vector<uint8_t> path_;
  std::vector<uint8_t> list_;
  EFI_HII_CONFIG_ACCESS_PROTOCOL access_{};
  EFI_HANDLE device_ = nullptr;
  EFI_HII_HANDLE hii_ = nullptr;
};

TEST_F(DriverConfig, ExportWritesTheDevicesListsAndImportPutsThemBack) {
  const std::string exported = Run("drvcfg -o out.hii\n");
  EXPECT_NE(exported.find("DrvCfg - operation complete."), std::string::npos) << exported;
  const auto file = machine_.Volume(0).Get(u"out.hii");
  ASSERT_TRUE(file.has_value());
  // The file is the database's own export of every list, the shell's own ones of the session
  // included: the device's list stands in it whole, with its path.
  const std::vector<uint8_t> device = Exported();
  EXPECT_NE(std::search(file->begin(), file->end(), device.begin(), device.end()), file->end());

  const std::string refused = Run("drvcfg -o out.hii\ndrvcfg -i missing.hii\n");
  EXPECT_NE(refused.find("drvcfg: File already exists - 'out.hii'"), std::string::npos) << refused;
  EXPECT_NE(refused.find("drvcfg: File not found - 'missing.hii'"), std::string::npos) << refused;

  const std::string imported = Run("drvcfg -i out.hii\necho %lasterror%\n");
  EXPECT_TRUE(std::regex_search(imported, std::regex("Handle\\[[0-9A-F]{2}\\] successfully "
                                                     "updated from file\\.")))
      << imported;
  EXPECT_NE(imported.find("DrvCfg - operation complete."), std::string::npos) << imported;
  EXPECT_EQ(Exported(), device);
}

TEST_F(DriverConfig, AnImportFileWhoseLengthsLieChangesNothing) {
  Run("drvcfg -o out.hii\n");
  auto file = machine_.Volume(0).Get(u"out.hii");
  ASSERT_TRUE(file.has_value());
  const std::vector<uint8_t> before = Exported();
  // The first list claims more bytes than the file holds.
  std::vector<uint8_t> damaged = *file;
  const uint32_t too_long = static_cast<uint32_t>(damaged.size() + 100);
  std::memcpy(damaged.data() + 16, &too_long, sizeof(too_long));
  machine_.Volume(0).Put(u"bad.hii", damaged);
  const std::string screen = Run("drvcfg -i bad.hii\necho %lasterror%\n");
  EXPECT_NE(screen.find("drvcfg: Read file error - 'bad.hii'"), std::string::npos) << screen;
  EXPECT_EQ(Exported(), before);
}

TEST(OpenInfo, ListsEachNamedProtocolWithTheAgentsThatOpenedIt) {
  ShellMachine machine;
  machine.AddVolume().PutText(u"TestDriver.efi", HostImageLoader::FileText("test-driver"));
  machine.AddVolume();
  // The transcripts' machine, so that the test device is handle 0D there too.
  for (EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* command :
       {WordsCommand(), ReadInCommand(), FailCommand(), ApiCommand(), LinesCommand()}) {
    machine.AddDynamicCommand(command);
  }
  machine.Console().Type(
      "fs0:\nload -nc TestDriver.efi > nul\nconnect > nul\napi register TestDevice\n"
      "openinfo 0D\nopeninfo 0D 0E\nopeninfo zz\nexit\n");
  ASSERT_EQ(machine.RunShell(u"Shell.efi -noversion -nostartup -nomap"), EFI_SUCCESS);
  const std::string screen = machine.Console().Transcript();
  // The handle, the protocols by name in the handle's order, and for each open its agent,
  // controller, count, kind and the agent's driver name.
  EXPECT_TRUE(std::regex_search(
      screen,
      std::regex(
          R"(FS0:\\> openinfo 0D\nHandle 0D \([0-9A-F]+\)\nDevicePath\n)"
          R"((  Drv\[[0-9A-F]{2}\] Ctrl\[  \] Cnt\(0[0-9]\) .{9} Image\(.*\)\n)*)"
          R"(TestDevice\n)"
          R"(  Drv\[0C\] Ctrl\[0D\] Cnt\(01\) Driver    Image\(Zera Test Driver\)\n)"
          R"(  Drv\[0C\] Ctrl\[[0-9A-F]{2}\] Cnt\(01\) Child     Image\(Zera Test Driver\)\n)")))
      << screen;
  EXPECT_NE(screen.find("openinfo: Too many arguments"), std::string::npos) << screen;
  EXPECT_NE(screen.find("openinfo: Handle - 'zz' not found"), std::string::npos) << screen;
}

}  // namespace
