// The image entry runs every start-up step of the library before the module's main function, so
// that HII strings, device paths, the HOB list and the console work from its first line.
#include "base/entry/module_entry.h"

#include <gtest/gtest.h>

#include "base/device_path/device_path.h"
#include "base/print/console.h"
#include "base/services.h"
#include "tests/host/hii/fake_firmware.h"
#include "uefi/pi/dxe_services.h"
#include "uefi/pi/hob.h"

extern "C" EFI_STATUS EFIAPI ZeraModuleEntry(EFI_HANDLE image_handle,
                                             EFI_SYSTEM_TABLE* system_table);

namespace {

// What the module's main function found when it ran.
struct SeenByMain {
  bool ran = false;
  EFI_HII_STRING_PROTOCOL* hii_strings = nullptr;
  EFI_HII_DATABASE_PROTOCOL* hii_database = nullptr;
  void* hob_list = nullptr;
  void* dxe_services = nullptr;
  UINTN end_node_size = 0;
  UINTN printed = 0;
};
SeenByMain g_seen;

constexpr EFI_STATUS kMainStatus = EFI_WARN_STALE_DATA;

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  g_seen.ran = true;
  g_seen.hii_strings = TheHiiProtocols().string;
  g_seen.hii_database = TheHiiProtocols().database;
  g_seen.hob_list = TheHobList();
  g_seen.dxe_services = TheDxeServices();
  EFI_DEVICE_PATH_PROTOCOL end;
  WriteEndOfDevicePath(&end);
  g_seen.end_node_size = GetDevicePathByteSize(&end);
  g_seen.printed = PrintToConsole(u"up");
  return kMainStatus;
}

namespace {

class ConsoleRecorder {
 public:
  ConsoleRecorder() { protocol_.OutputString = &OutputString; }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Protocol() { return &protocol_; }
  static std::u16string& Text() {
    static std::u16string text;
    return text;
  }

 private:
  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, CHAR16* string) {
    Text() += string;
    return EFI_SUCCESS;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL protocol_{};
};

TEST(ModuleEntry, RunsEveryStartUpStepBeforeTheMainFunction) {
  FakeFirmware firmware;
  firmware.InstallHii();
  firmware.InstallDevicePathUtilities();
  int hob_list = 1, dxe_services = 2;
  firmware.AddConfigurationTable(EFI_HOB_LIST_GUID, &hob_list);
  firmware.AddConfigurationTable(EFI_DXE_SERVICES_TABLE_GUID, &dxe_services);
  ConsoleRecorder console;
  firmware.system_table()->ConOut = console.Protocol();
  g_seen = {};
  ConsoleRecorder::Text().clear();

  EXPECT_EQ(ZeraModuleEntry(firmware.image_handle(), firmware.system_table()), kMainStatus);

  ASSERT_TRUE(g_seen.ran);
  EXPECT_EQ(g_seen.hii_strings, firmware.hii_strings.protocol());
  EXPECT_EQ(g_seen.hii_database, firmware.hii_database.protocol());
  EXPECT_EQ(g_seen.hob_list, &hob_list);
  EXPECT_EQ(g_seen.dxe_services, &dxe_services);
  EXPECT_EQ(g_seen.end_node_size, 4u);
  EXPECT_EQ(g_seen.printed, 2u);
  EXPECT_EQ(ConsoleRecorder::Text(), u"up");
  SetConsoleSystemTable(nullptr);
}

TEST(ModuleEntry, WhatThePlatformLacksStaysNullAndTheModuleStillRuns) {
  FakeFirmware firmware;
  g_seen = {};
  EXPECT_EQ(ZeraModuleEntry(firmware.image_handle(), firmware.system_table()), kMainStatus);
  ASSERT_TRUE(g_seen.ran);
  EXPECT_EQ(g_seen.hii_strings, nullptr);
  EXPECT_EQ(g_seen.printed, 0u);
  SetConsoleSystemTable(nullptr);
}

}  // namespace
