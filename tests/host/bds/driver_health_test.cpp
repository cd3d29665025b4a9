// Driver-health repair before a boot: which controllers are asked about, repairs with their
// progress, the bound on repairs that never succeed, reconnects and reboots.
#include "ui/setup/lib/driver_health.h"

#include <gtest/gtest.h>

#include "tests/host/bds/boot_firmware.h"

namespace {

class DriverHealth : public ::testing::Test {
 protected:
  DriverHealth() {
    driver_ = firmware_.NewHandle();
    firmware_.Install(driver_, EFI_DRIVER_HEALTH_PROTOCOL_GUID, health_.protocol());
    controller_ = firmware_.NewHandle(PathBuilder().Root().Pci(2, 0).End());
    child_ = firmware_.NewHandle(PathBuilder().Root().Pci(2, 0).Sata(0).End());
    health_.driver_status = EfiDriverHealthStatusFailed;
  }

  BootFirmware firmware_;
  FakeDriverHealth health_;
  EFI_HANDLE driver_;
  EFI_HANDLE controller_;
  EFI_HANDLE child_;
};

TEST_F(DriverHealth, AHealthyDriverIsOneEntryAndItsControllersAreNotAsked) {
  health_.driver_status = EfiDriverHealthStatusHealthy;
  health_.controllers[{controller_, nullptr}] = EfiDriverHealthStatusRepairRequired;
  const auto entries = CollectDriverHealth();
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].controller, nullptr);
  EXPECT_EQ((*entries)[0].status, EfiDriverHealthStatusHealthy);
}

TEST_F(DriverHealth, AnUnhealthyDriverAnswersForItsControllersAndTheirChildren) {
  health_.controllers[{controller_, nullptr}] = EfiDriverHealthStatusHealthy;
  health_.controllers[{controller_, child_}] = EfiDriverHealthStatusRepairRequired;
  const auto entries = CollectDriverHealth();
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].child, nullptr);
  EXPECT_EQ((*entries)[1].child, child_);
  EXPECT_EQ((*entries)[1].status, EfiDriverHealthStatusRepairRequired);

  // A driver that cannot say how it is adds nothing.
  health_.driver_status.reset();
  EXPECT_TRUE(CollectDriverHealth()->empty());
}

TEST_F(DriverHealth, ARepairShowsItsProgressAndEndsWhenTheControllerIsWell) {
  health_.controllers[{controller_, nullptr}] = EfiDriverHealthStatusRepairRequired;
  health_.messages.push_back({reinterpret_cast<EFI_HII_HANDLE>(1), 1, 0});
  health_.repair = [&](EFI_HANDLE controller) {
    health_.controllers[{controller, nullptr}] = EfiDriverHealthStatusHealthy;
    return EFI_SUCCESS;
  };
  RunDriverHealthRepair();
  EXPECT_EQ(health_.repairs, 1u);
  EXPECT_NE(firmware_.screen.text.find(u"Controller: "), std::u16string::npos);
  EXPECT_NE(firmware_.screen.text.find(u"[BDS]RepairNotify: 1/1\r\n"), std::u16string::npos);
  EXPECT_TRUE(firmware_.resets.empty());
}

TEST_F(DriverHealth, AnEntryWithoutMessagesPrintsOnlyTheRepairsProgress) {
  health_.controllers[{controller_, nullptr}] = EfiDriverHealthStatusRepairRequired;
  health_.repair = [&](EFI_HANDLE controller) {
    health_.controllers[{controller, nullptr}] = EfiDriverHealthStatusHealthy;
    return EFI_SUCCESS;
  };
  RunDriverHealthRepair();
  EXPECT_EQ(firmware_.screen.text, u"[BDS]RepairNotify: 1/1\r\n");
}

TEST_F(DriverHealth, RequestsThatNeverGoAwayEndAfterTenPasses) {
  health_.controllers[{controller_, nullptr}] = EfiDriverHealthStatusRepairRequired;
  health_.repair = [](EFI_HANDLE) { return EFI_DEVICE_ERROR; };
  RunDriverHealthRepair();
  EXPECT_EQ(health_.repairs, static_cast<size_t>(kRepairPassesWithoutForm));

  // No browser can show a configuration request: the boot goes on all the same.
  health_.controllers[{controller_, nullptr}] = EfiDriverHealthStatusConfigurationRequired;
  RunDriverHealthRepair();
  EXPECT_TRUE(firmware_.resets.empty());
}

TEST_F(DriverHealth, ReconnectRequestsNestAtMostTenLevelsDeep) {
  health_.controllers[{controller_, nullptr}] = EfiDriverHealthStatusReconnectRequired;
  RunDriverHealthRepair();
  EXPECT_EQ(firmware_.disconnects.size(), static_cast<size_t>(kDeepestReconnect + 1));
  EXPECT_EQ(firmware_.connects.size(), static_cast<size_t>(kDeepestReconnect + 1));
  EXPECT_TRUE(firmware_.connect_recursive.back());
  EXPECT_TRUE(firmware_.resets.empty());
}

TEST_F(DriverHealth, AControllerThatWillNotLetGoOrAskForItEndsInAWarmReset) {
  health_.controllers[{controller_, nullptr}] = EfiDriverHealthStatusReconnectRequired;
  firmware_.refuse_disconnect.insert(controller_);
  RunDriverHealthRepair();
  EXPECT_EQ(firmware_.resets, std::vector<EFI_RESET_TYPE>{EfiResetWarm});

  firmware_.resets.clear();
  health_.controllers[{controller_, nullptr}] = EfiDriverHealthStatusRebootRequired;
  RunDriverHealthRepair();
  EXPECT_EQ(firmware_.resets, std::vector<EFI_RESET_TYPE>{EfiResetWarm});
}

}  // namespace
