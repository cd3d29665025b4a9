// The automatic boot options: which devices become candidates and in what order, how they are
// named, and how the stored options follow the devices without touching anyone else's.
#include "ui/setup/lib/boot_enumeration.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/load_option/load_option_variable.h"
#include "tests/host/bds/boot_firmware.h"
#include "uefi/global_variable.h"
#include "uefi/load_option.h"
#include "ui/setup/lib/boot_option.h"
#include "ui/setup/lib/load_options.h"
#include "ui/setup/lib/setup_front_file.h"

namespace {

const Bytes kMac = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};

Bytes Order(std::initializer_list<UINT16> numbers) {
  Bytes bytes;
  for (UINT16 number : numbers) bytes.insert(bytes.end(), {uint8_t(number), uint8_t(number >> 8)});
  return bytes;
}

std::u16string Text(const WideString& text) { return std::u16string(text.View()); }

class Enumeration : public ::testing::Test {
 protected:
  // A USB stick whose strings say "X", "Y" and "Z".
  EFI_HANDLE AddStick(UINT8 port) {
    sticks_.emplace_back();
    FakeUsbDevice& stick = sticks_.back();
    stick.device.StrManufacturer = 1;
    stick.device.StrProduct = 2;
    stick.device.StrSerialNumber = 3;
    stick.strings = {{{kUsbLanguageUsEnglish, 1}, u" X "},
                     {{kUsbLanguageUsEnglish, 2}, u"Y"},
                     {{kUsbLanguageUsEnglish, 3}, u"Z"}};
    disks_.emplace_back(true, false);
    const EFI_HANDLE handle = firmware_.AddDisk(
        PathBuilder().Root().Pci(1, 2).Node(MESSAGING_DEVICE_PATH, MSG_USB_DP, {port, 0}).End(),
        disks_.back());
    firmware_.Install(handle, EFI_USB_IO_PROTOCOL_GUID, stick.protocol());
    return handle;
  }

  EFI_HANDLE AddHardDisk(UINT16 port) {
    disks_.emplace_back(false, false);
    return firmware_.AddDisk(PathBuilder().Root().Pci(5, 0).Sata(port).End(), disks_.back());
  }

  std::vector<std::u16string> Descriptions() {
    std::vector<std::u16string> found;
    for (const BootLoadOption& option : *LoadBootOptions())
      found.push_back(Text(option.Description));
    return found;
  }

  BootFirmware firmware_;
  std::deque<FakeUsbDevice> sticks_;
  std::deque<FakeBlockDevice> disks_;
};

TEST_F(Enumeration, DevicesOfTheSameNameAreNumbered) {
  AddStick(1);
  AddStick(2);
  AddStick(3);
  const auto candidates = EnumerateBootCandidates();
  ASSERT_TRUE(candidates.has_value());
  ASSERT_EQ(candidates->size(), 3u);
  EXPECT_EQ(Text((*candidates)[0].Description), u"UEFI X Y Z");
  EXPECT_EQ(Text((*candidates)[1].Description), u"UEFI X Y Z 2");
  EXPECT_EQ(Text((*candidates)[2].Description), u"UEFI X Y Z 3");
  EXPECT_TRUE(IsEnumeratedOptionMark((*candidates)[0].OptionalData.View()));
  EXPECT_EQ((*candidates)[0].Attributes, LOAD_OPTION_ACTIVE);
}

TEST_F(Enumeration, RemovableDisksComeFirstThenFixedThenFileSystemsThenLoadFiles) {
  FakeLoadFile adapter;
  firmware_.Install(firmware_.NewHandle(PathBuilder().Root().Pci(3, 0).Mac(kMac).End()),
                    EFI_LOAD_FILE_PROTOCOL_GUID, adapter.protocol());
  FakeFileSystem share;
  firmware_.Install(firmware_.NewHandle(PathBuilder().Root().Pci(9, 0).End()),
                    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, share.protocol());
  AddHardDisk(0);
  disks_.emplace_back(false, true);  // a partition is no candidate of its own
  firmware_.AddDisk(PathBuilder().Root().Pci(5, 0).Sata(0).HardDrive(1, 1).End(), disks_.back());
  AddStick(1);
  // The setup application's own load-file handle never becomes an option.
  FakeLoadFile setup;
  firmware_.Install(firmware_.NewHandle(PathBuilder().FvFile(kSetupFrontFileGuid).End()),
                    EFI_LOAD_FILE_PROTOCOL_GUID, setup.protocol());

  const auto candidates = EnumerateBootCandidates();
  ASSERT_TRUE(candidates.has_value());
  std::vector<std::u16string> names;
  for (const BootLoadOption& candidate : *candidates) names.push_back(Text(candidate.Description));
  EXPECT_EQ(names, (std::vector<std::u16string>{u"UEFI X Y Z", u"UEFI Hard Drive",
                                                u"UEFI Non-Block Boot Device",
                                                u"UEFI PXEv4 (MAC:525400123456)"}));
}

TEST_F(Enumeration, StoredOptionsFollowTheDevicesAndOthersAreLeftAlone) {
  AddHardDisk(0);
  const EFI_HANDLE gone = AddHardDisk(1);
  RefreshBootOptions();
  EXPECT_EQ(Descriptions(),
            (std::vector<std::u16string>{u"UEFI Hard Drive", u"UEFI Hard Drive 2"}));
  EXPECT_EQ(firmware_.Global(u"BootOrder"), Order({0, 1}));

  // Someone disables the first automatic option, and makes one of their own for that disk.
  auto disabled = *ReadLoadOption(u"Boot0000", EFI_GLOBAL_VARIABLE);
  disabled.Attributes = 0;
  ASSERT_TRUE(WriteLoadOption(disabled));
  auto own = *MakeLoadOption(5, LoadOptionType::kBoot, LOAD_OPTION_ACTIVE, u"My disk",
                             disabled.DevicePath.View(), {});
  ASSERT_TRUE(WriteLoadOption(own));
  firmware_.PutGlobal(u"BootOrder", Order({0, 1, 5}));
  // And the second disk goes away.
  firmware_.Destroy(gone);

  RefreshBootOptions();
  // The disabled option is no longer what the device gives: it goes, and the device comes back
  // as a new active option. The option made by hand stays.
  EXPECT_EQ(firmware_.Global(u"BootOrder"), Order({5, 0}));
  EXPECT_EQ(Descriptions(), (std::vector<std::u16string>{u"My disk", u"UEFI Hard Drive"}));
  EXPECT_EQ(ReadLoadOption(u"Boot0000", EFI_GLOBAL_VARIABLE)->Attributes, LOAD_OPTION_ACTIVE);
  EXPECT_FALSE(firmware_.Global(u"Boot0001").has_value());
}

TEST(DeviceNames, NetworkAdaptersSayWhatTheyBootAndWhere) {
  const Bytes ipv6(56, 0), uri = TextBytes(u"http://boot/", false), vlan = {5, 0};
  const struct {
    Bytes path;
    std::u16string name;
  } cases[] = {
      {PathBuilder().Root().Pci(3, 0).Mac(kMac).End(), u"PXEv4 (MAC:525400123456)"},
      {PathBuilder()
           .Root()
           .Pci(3, 0)
           .Mac(kMac)
           .Node(MESSAGING_DEVICE_PATH, MSG_IPv6_DP, ipv6)
           .Node(MESSAGING_DEVICE_PATH, MSG_URI_DP, uri)
           .End(),
       u"HTTPv6 (MAC:525400123456)"},
      {PathBuilder()
           .Root()
           .Pci(3, 0)
           .Mac(kMac)
           .Node(MESSAGING_DEVICE_PATH, MSG_VLAN_DP, vlan)
           .End(),
       u"PXEv4 (MAC:525400123456 VLAN5)"},
      {PathBuilder().Root().Pci(3, 0).End(), u""},
  };
  for (const auto& entry : cases) {
    const auto name = NameOfNetworkPath(*DevicePathView::ParseExact(entry.path));
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(Text(*name), entry.name);
  }
}

TEST(DeviceNames, DisksSayTheirModelAndSerialNumber) {
  // Identify data holds its texts two characters to a word, each word's bytes swapped.
  Bytes identify(512, 0);
  const auto put_swapped = [&](size_t offset, std::string text, size_t length) {
    text.resize(length, ' ');
    for (size_t i = 0; i < length; i += 2) {
      identify[offset + i] = text[i + 1];
      identify[offset + i + 1] = text[i];
    }
  };
  put_swapped(54, "QEMU HARDDISK", 40);
  put_swapped(20, "QM00001", 20);
  EXPECT_EQ(Text(*NameOfAtaIdentify(identify)), u"QEMU HARDDISK QM00001 ");

  Bytes inquiry(96, ' ');
  std::memcpy(&inquiry[8], "QEMU", 4);
  std::memcpy(&inquiry[16], "QEMU CD-ROM", 11);
  EXPECT_EQ(Text(*NameOfScsiInquiry(inquiry)), u"QEMU QEMU CD-ROM ");
  EXPECT_EQ(Text(*NameOfScsiInquiry(Bytes(10, 'x'))), u"");
}

TEST(DeviceNames, OtherDevicesAreNamedByTheShapeOfTheirPath) {
  const DeviceTraits fixed = {true, false, false};
  const DeviceTraits removable = {true, true, false};
  const DeviceTraits file_system = {false, false, true};
  const Bytes lun = {0};
  const struct {
    Bytes path;
    DeviceTraits traits;
    std::u16string_view name;
  } cases[] = {
      {PathBuilder().Root().Acpi(0x0604, 0).End(), fixed, u"Floppy"},
      {PathBuilder().Root().Pci(5, 0).Sata(0).End(), removable, u"DVD/CDROM"},
      {PathBuilder().Root().Pci(5, 0).Sata(0).End(), fixed, u"Hard Drive"},
      {PathBuilder()
           .Root()
           .Pci(5, 0)
           .Sata(0)
           .Node(MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP, lun)
           .End(),
       fixed, u"Hard Drive"},
      {PathBuilder().Root().Pci(4, 0).Node(MESSAGING_DEVICE_PATH, MSG_SCSI_DP, {0, 0, 0, 0}).End(),
       fixed, u"SCSI Device"},
      {PathBuilder().Root().Pci(1, 2).Node(MESSAGING_DEVICE_PATH, MSG_USB_DP, {1, 0}).End(),
       removable, u"USB Device"},
      {PathBuilder().Root().Node(HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, {0, 0, 0, 0}).End(),
       removable, u"Removable Disk"},
      {PathBuilder().Root().Node(HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, {0, 0, 0, 0}).End(),
       file_system, u"Misc Device"},
      {PathBuilder().Root().Pci(9, 0).End(), file_system, u"Non-Block Boot Device"},
      {PathBuilder().Root().Pci(9, 0).End(), fixed, u"Misc Device"},
  };
  for (const auto& entry : cases) {
    EXPECT_EQ(NameOfPathShape(*DevicePathView::ParseExact(entry.path), entry.traits), entry.name);
  }
}

TEST(DeviceNames, BlanksCollapse) {
  const struct {
    std::u16string_view text, collapsed;
  } cases[] = {
      {u"  a  b ", u"a b "}, {u"a b", u"a b"}, {u"   ", u""}, {u"a   ", u"a "}, {u"", u""},
  };
  for (const auto& entry : cases) {
    WideString text = *WideString::From(entry.text);
    CollapseBlanks(text);
    EXPECT_EQ(text.View(), entry.collapsed);
  }
}

}  // namespace
