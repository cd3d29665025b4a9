// MemoryVolume's entry on the real DXE core and HII database: it starts once, and its unload
// takes back what it installed, the ready-to-boot notification included, so that a later boot
// does not call into an image that is gone.
#include <gtest/gtest.h>

#include "base/entry/module_entry.h"
#include "base/guid.h"
#include "base/services.h"
#include "tests/host/hii_database/hii_fixture.h"
#include "uefi/event_groups.h"
#include "uefi/loaded_image.h"
#include "uefi/ram_disk.h"

namespace {

int g_ready_to_boot_calls = 0;
void EFIAPI CountReadyToBoot(EFI_EVENT, void*) { ++g_ready_to_boot_calls; }

class MemoryVolumeTest : public HiiDatabaseTest {
 protected:
  // The HII protocols that the forms are published through.
  MemoryVolumeTest() { EXPECT_TRUE(LocateHiiProtocols()); }

  EFI_STATUS Start() { return ModuleMain(image_, st_); }

  void SignalReadyToBoot() {
    EFI_EVENT event = nullptr;
    ASSERT_EQ(bs_->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountReadyToBoot, nullptr,
                                 &EFI_EVENT_GROUP_READY_TO_BOOT, &event),
              EFI_SUCCESS);
    ASSERT_EQ(bs_->SignalEvent(event), EFI_SUCCESS);
    ASSERT_EQ(bs_->CloseEvent(event), EFI_SUCCESS);
  }

  void* RamDiskProtocol() {
    void* found = nullptr;
    return EFI_ERROR(bs_->LocateProtocol(GuidOf(EFI_RAM_DISK_PROTOCOL_GUID), nullptr, &found))
               ? nullptr
               : found;
  }

  EFI_LOADED_IMAGE_PROTOCOL loaded_ = {};
  EFI_HANDLE image_ = [this] {
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(bs_->InstallProtocolInterface(&handle, GuidOf(EFI_LOADED_IMAGE_PROTOCOL_GUID),
                                            EFI_NATIVE_INTERFACE, &loaded_),
              EFI_SUCCESS);
    return handle;
  }();
};

TEST_F(MemoryVolumeTest, StartsOnceAndItsUnloadLeavesNoNotificationBehind) {
  ASSERT_GT(st_->Hdr.Revision, 0x1FFFFu);  // so that the driver waits for ready-to-boot
  ASSERT_EQ(Start(), EFI_SUCCESS);
  ASSERT_NE(RamDiskProtocol(), nullptr);
  EXPECT_EQ(Start(), EFI_ALREADY_STARTED);
  ASSERT_NE(loaded_.Unload, nullptr);

  // Unloaded before ready-to-boot: its notification must not run afterwards.
  ASSERT_EQ(loaded_.Unload(image_), EFI_SUCCESS);
  EXPECT_EQ(RamDiskProtocol(), nullptr);
  EXPECT_TRUE(Listed(EFI_HII_PACKAGE_FORMS).empty());
  g_ready_to_boot_calls = 0;
  SignalReadyToBoot();
  EXPECT_EQ(g_ready_to_boot_calls, 1);

  // And it starts again afresh.
  ASSERT_EQ(Start(), EFI_SUCCESS);
  SignalReadyToBoot();
  EXPECT_EQ(loaded_.Unload(image_), EFI_SUCCESS);
}

}  // namespace
