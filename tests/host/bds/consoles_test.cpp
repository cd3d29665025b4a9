// The console variables: their devices connected, dead instances taken out, and the system
// table pointed at what they name.
#include "ui/setup/lib/consoles.h"

#include <gtest/gtest.h>

#include "tests/host/bds/boot_firmware.h"
#include "uefi/global_variable.h"
#include "ui/setup/lib/multi_path.h"

namespace {

Bytes Multi(const std::vector<Bytes>& instances) {
  PathBuilder builder;
  for (size_t i = 0; i < instances.size(); ++i) {
    if (i != 0) builder.EndInstance();
    builder.Append(instances[i]);
  }
  return builder.End();
}

DevicePathView ViewOf(const Bytes& path) { return *DevicePathView::ParseExact(path); }
Bytes Of(const OwnedDevicePath& path) { return {path.Bytes().begin(), path.Bytes().end()}; }

const Bytes kRoot = PathBuilder().Root().End();
const Bytes kGraphics = PathBuilder().Root().Pci(2, 0).End();
const Bytes kDisplay =
    PathBuilder(kGraphics).Node(ACPI_DEVICE_PATH, ACPI_ADR_DP, {0, 1, 0, 0}).End();
const Bytes kSerial = PathBuilder()
                          .Root()
                          .Pci(0x1F, 0)
                          .Acpi(0x0501, 0)
                          .Node(MESSAGING_DEVICE_PATH, MSG_UART_DP, Bytes(15, 0))
                          .End();

class Consoles : public ::testing::Test {
 protected:
  Consoles() {
    firmware_.NewHandle(kRoot);
    graphics_ = firmware_.NewHandle(kGraphics);
  }

  BootFirmware firmware_;
  EFI_HANDLE graphics_;
};

TEST_F(Consoles, AnInstanceThatNoLongerConnectsLeavesTheVariable) {
  firmware_.PutGlobal(u"ConOut", Multi({kSerial, kDisplay}));
  EXPECT_TRUE(ConnectConsoleDevices(Console::kOut).has_value());
  EXPECT_EQ(firmware_.Global(u"ConOut"), Multi({kDisplay}));

  // A display output connects its whole graphics controller, all outputs at once.
  ASSERT_FALSE(firmware_.connects.empty());
  EXPECT_EQ(firmware_.connects.back(), graphics_);
  EXPECT_TRUE(firmware_.connect_recursive.back());
}

TEST_F(Consoles, AVariableThatLosesItsLastInstanceIsDeleted) {
  firmware_.PutGlobal(u"ErrOut", kSerial);
  EXPECT_EQ(ConnectConsoleDevices(Console::kErr).error(), EFI_NOT_FOUND);
  EXPECT_FALSE(firmware_.Global(u"ErrOut").has_value());
  EXPECT_EQ(ConnectConsoleDevices(Console::kIn).error(), EFI_UNSUPPORTED);
  EXPECT_EQ(ConnectAllConsoles().error(), EFI_DEVICE_ERROR);
}

TEST_F(Consoles, TheSystemTableIsPointedAtTheFirstDeviceThatCanServe) {
  FakeTextOutput terminal;
  const EFI_HANDLE terminal_handle = firmware_.NewHandle(
      PathBuilder(kSerial).Vendor(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, {}).End());
  firmware_.Install(terminal_handle, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, terminal.protocol());
  firmware_.PutGlobal(
      u"ConOut",
      Multi(
          {kDisplay, PathBuilder(kSerial).Vendor(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, {}).End()}));
  firmware_.system_table()->ConOut = nullptr;

  ASSERT_TRUE(ConnectAllConsoles().has_value());
  EXPECT_EQ(firmware_.system_table()->ConsoleOutHandle, terminal_handle);
  EXPECT_EQ(firmware_.system_table()->ConOut, terminal.protocol());
  EXPECT_EQ(terminal.mode.Mode, 0);  // set, as it never was
  EXPECT_EQ(firmware_.crc_computations, 1u);

  // Pointing at a device that still serves changes nothing.
  EXPECT_FALSE(RepointSystemConsole(Console::kOut));
  ASSERT_TRUE(ConnectAllConsoles().has_value());
  EXPECT_EQ(firmware_.crc_computations, 1u);
}

TEST(MultiPath, RemovingAnInstanceTakesItsPrefixesAndExtensionsWithIt) {
  const Bytes disk = PathBuilder().Root().Pci(5, 0).End();
  const Bytes partition = PathBuilder(disk).HardDrive(1, 1).End();
  const Bytes other = PathBuilder().Root().Pci(6, 0).End();
  const struct {
    Bytes multi;
    Bytes removed;
    Bytes rest;
  } cases[] = {
      {Multi({disk, other}), disk, other},
      {Multi({partition, other}), disk, other},
      {Multi({disk, other}), partition, other},
      {Multi({other, disk}), disk, other},
      {Multi({disk}), disk, {}},
      {Multi({other}), disk, other},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto rest = RemovePathInstance(ViewOf(cases[i].multi), ViewOf(cases[i].removed));
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(Of(*rest), cases[i].rest) << "case " << i;
  }
}

TEST(MultiPath, AnInstancePutFirstIsTakenFromItsOldPlaceAndTheListIsCut) {
  const Bytes a = PathBuilder().Root().Pci(1, 0).End();
  const Bytes b = PathBuilder().Root().Pci(2, 0).End();
  const Bytes c = PathBuilder().Root().Pci(3, 0).End();
  EXPECT_EQ(Of(*PutInstanceFirst(ViewOf(c), ViewOf(Multi({a, b, c})), 12)), Multi({c, a, b}));
  EXPECT_EQ(Of(*PutInstanceFirst(ViewOf(c), ViewOf(Multi({a, b})), 2)), Multi({c, a}));
  EXPECT_EQ(Of(*PutInstanceFirst(ViewOf(c), std::nullopt, 12)), c);
  EXPECT_TRUE(PathInMultiPath(ViewOf(Multi({a, b})), ViewOf(b)));
  EXPECT_FALSE(PathInMultiPath(ViewOf(Multi({a, b})), ViewOf(c)));
}

}  // namespace
