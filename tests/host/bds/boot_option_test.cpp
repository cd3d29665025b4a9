// Booting one option: the number it is published under, the image found behind its path, what
// the image is handed, the reports, the RAM disks of network images, and the memory-type bins
// for the next boot.
#include "ui/setup/lib/boot_option.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/load_option/load_option_variable.h"
#include "tests/host/bds/boot_firmware.h"
#include "uefi/boot_logo.h"
#include "uefi/event_groups.h"
#include "uefi/global_variable.h"
#include "uefi/load_option.h"
#include "ui/setup/lib/memory_types.h"
#include "ui/setup/lib/setup_front_file.h"
#include "ui/setup/lib/status_report.h"

namespace {

const std::u16string kBootFile = u"\\EFI\\BOOT\\BOOTX64.EFI";

Bytes Order(std::initializer_list<UINT16> numbers) {
  Bytes bytes;
  for (UINT16 number : numbers) bytes.insert(bytes.end(), {uint8_t(number), uint8_t(number >> 8)});
  return bytes;
}

UINT16 Uint16Of(const Bytes& bytes) {
  UINT16 value = 0;
  std::memcpy(&value, bytes.data(), std::min<size_t>(bytes.size(), 2));
  return value;
}

class BootOption : public ::testing::Test {
 protected:
  BootOption() {
    file_system_.files[kBootFile] = EfiApplicationImage();
    firmware_.AddDisk(disk_path_, disk_, &file_system_);
    firmware_.InstallStatusCodes();
    firmware_.start = [this](BootFirmware::Image&) {
      const auto current = firmware_.Global(u"BootCurrent");
      boot_current_ = current ? std::optional<UINT16>(Uint16Of(*current)) : std::nullopt;
      return EFI_SUCCESS;
    };
  }

  BootLoadOption Option(UINTN number, const Bytes& path, const Bytes& optional = {},
                        UINT32 attributes = LOAD_OPTION_ACTIVE) {
    return *MakeLoadOption(number, LoadOptionType::kBoot, attributes, u"Disk",
                           *DevicePathView::ParseExact(path), optional);
  }

  bool Reported(EFI_STATUS_CODE_VALUE value) const {
    return std::any_of(firmware_.status_codes.begin(), firmware_.status_codes.end(),
                       [&](const auto& code) { return code.value == value; });
  }

  BootFirmware firmware_;
  FakeBlockDevice disk_{false, true};
  FakeFileSystem file_system_;
  Bytes disk_path_ = PathBuilder().Root().Pci(5, 0).Sata(0).HardDrive(1, 1).End();
  std::optional<UINT16> boot_current_;
};

TEST_F(BootOption, AStoredOptionIsPublishedUnderItsOwnNumber) {
  BootLoadOption option = Option(3, disk_path_);
  ASSERT_TRUE(WriteLoadOption(option));
  BootOneOption(option);
  EXPECT_EQ(option.Status, EFI_SUCCESS);
  EXPECT_EQ(boot_current_, 3);
  EXPECT_FALSE(firmware_.Global(u"BootCurrent").has_value());
  ASSERT_EQ(firmware_.images.size(), 1u);
  EXPECT_EQ(firmware_.images[0].path, PathBuilder(disk_path_).File(kBootFile).End());
  EXPECT_EQ(firmware_.images[0].boot_policy, TRUE);
  EXPECT_EQ(firmware_.watchdog, (std::vector<UINTN>{300, 0}));
}

TEST_F(BootOption, AnEqualOptionInBootOrderLendsItsNumber) {
  ASSERT_TRUE(WriteLoadOption(Option(3, disk_path_)));
  firmware_.PutGlobal(u"BootOrder", Order({3}));
  BootLoadOption unnumbered = Option(kUnassignedOptionNumber, disk_path_);
  BootOneOption(unnumbered);
  EXPECT_EQ(boot_current_, 3);
}

TEST_F(BootOption, ANewOptionIsWrittenUnderTheLowestFreeNumberButNotOrdered) {
  firmware_.PutGlobal(u"BootOrder", Order({0, 1}));
  ASSERT_TRUE(WriteLoadOption(Option(0, PathBuilder().Root().End())));
  ASSERT_TRUE(WriteLoadOption(Option(1, PathBuilder().Root().Pci(1, 0).End())));
  BootLoadOption temporary = Option(kUnassignedOptionNumber, disk_path_);
  BootOneOption(temporary);
  EXPECT_EQ(boot_current_, 2);
  EXPECT_EQ(temporary.Number, kUnassignedOptionNumber);
  EXPECT_TRUE(firmware_.Global(u"Boot0002").has_value());
  EXPECT_EQ(firmware_.Global(u"BootOrder"), Order({0, 1}));
}

TEST_F(BootOption, TheFirstPathWithAnEfiApplicationBoots) {
  FakeBlockDevice stick(true, true);
  FakeFileSystem stick_files;
  stick_files.files[u"\\grubx64.efi"] =
      EfiApplicationImage(EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER);
  const Bytes stick_path = PathBuilder().Root().Pci(1, 2).Sata(1).End();
  firmware_.AddDisk(stick_path, stick, &stick_files);
  file_system_.files[u"\\grubx64.efi"] = EfiApplicationImage();

  const Bytes file = PathBuilder().File(u"\\grubx64.efi").End();
  BootLoadOption option = Option(kUnassignedOptionNumber, file);
  BootOneOption(option);
  EXPECT_EQ(option.Status, EFI_SUCCESS);
  ASSERT_EQ(firmware_.images.size(), 1u);
  EXPECT_EQ(firmware_.images[0].path, Join(disk_path_, file));
}

TEST_F(BootOption, NoImageIsNotFoundAndReportedAsALoadError) {
  BootLoadOption option = Option(kUnassignedOptionNumber, PathBuilder().Root().Pci(7, 7).End());
  BootOneOption(option);
  EXPECT_EQ(option.Status, EFI_NOT_FOUND);
  EXPECT_TRUE(firmware_.images.empty());
  const auto& last = firmware_.status_codes.back();
  EXPECT_EQ(last.type, EFI_ERROR_CODE | EFI_ERROR_MINOR);
  EXPECT_EQ(last.value, 0x03051002u);
  Bytes failure(12, 0);
  const UINT64 status = EFI_NOT_FOUND;
  std::memcpy(failure.data(), &status, 8);
  EXPECT_EQ(last.data, failure);
  EXPECT_FALSE(firmware_.Global(u"BootCurrent").has_value());
}

// What the platform hears about the logo: the calls, and whether each cleared it.
struct FakeLogoReport {
  static EFI_STATUS EFIAPI SetBootLogo(BOOT_LOGO_REPORT_PROTOCOL*,
                                       EFI_GRAPHICS_OUTPUT_BLT_PIXEL* image, UINTN, UINTN, UINTN,
                                       UINTN) {
    cleared.push_back(image == nullptr);
    return EFI_SUCCESS;
  }
  static inline std::vector<bool> cleared;
  BOOT_LOGO_REPORT_PROTOCOL protocol{SetBootLogo};
};

TEST_F(BootOption, OnlyAnImageThatRanTakesTheLogoAway) {
  FakeLogoReport logo;
  FakeLogoReport::cleared.clear();
  firmware_.Install(firmware_.NewHandle(), BOOT_LOGO_REPORT_PROTOCOL_GUID, &logo.protocol);
  BootLoadOption missing = Option(kUnassignedOptionNumber, PathBuilder().Root().Pci(7, 7).End());
  BootOneOption(missing);
  EXPECT_TRUE(FakeLogoReport::cleared.empty());
  BootLoadOption option = Option(kUnassignedOptionNumber, disk_path_);
  BootOneOption(option);
  EXPECT_EQ(FakeLogoReport::cleared, std::vector<bool>{true});
}

TEST_F(BootOption, TheOptionalDataIsHandedOverUnlessItIsTheEnumerationMark) {
  const Bytes mark(reinterpret_cast<const uint8_t*>(&kEnumeratedOptionMark),
                   reinterpret_cast<const uint8_t*>(&kEnumeratedOptionMark) + 16);
  Bytes other = mark;
  other[15] ^= 1;
  BootLoadOption enumerated = Option(kUnassignedOptionNumber, disk_path_, mark);
  BootOneOption(enumerated);
  BootLoadOption arguments = Option(kUnassignedOptionNumber, disk_path_, other);
  BootOneOption(arguments);
  ASSERT_EQ(firmware_.images.size(), 2u);
  EXPECT_TRUE(firmware_.images[0].load_options_seen.empty());
  EXPECT_EQ(firmware_.images[1].load_options_seen, other);
  EXPECT_TRUE(firmware_.images[1].parent_cleared);
}

TEST_F(BootOption, ABootTellsThePlatformButStartingSetupDoesNot) {
  BootLoadOption option = Option(kUnassignedOptionNumber, disk_path_);
  BootOneOption(option);
  EXPECT_EQ(firmware_.signalled_groups, std::vector<EFI_GUID>{EFI_EVENT_GROUP_READY_TO_BOOT});
  EXPECT_TRUE(Reported(kReadyToBootCode));
  EXPECT_TRUE(Reported(kLoadImageCode));
  EXPECT_TRUE(Reported(kStartImageCode));

  firmware_.signalled_groups.clear();
  firmware_.status_codes.clear();
  FakeFirmwareVolume volume;
  volume.sections[KeyOf(kSetupFrontFileGuid)] = EfiApplicationImage();
  const Bytes own = PathBuilder().Node(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, Bytes(16, 3)).End();
  firmware_.AddOwnVolume(own, volume);
  BootLoadOption setup =
      Option(kUnassignedOptionNumber, PathBuilder(own).FvFile(kSetupFrontFileGuid).End());
  BootOneOption(setup);
  EXPECT_EQ(setup.Status, EFI_SUCCESS);
  EXPECT_TRUE(firmware_.signalled_groups.empty());
  EXPECT_FALSE(Reported(kReadyToBootCode));
  EXPECT_EQ(firmware_.images.back().file, EfiApplicationImage());
}

TEST_F(BootOption, AnImageRefusedBySecurityIsUnloaded) {
  firmware_.load_result = [](const BootFirmware::Image&) { return EFI_SECURITY_VIOLATION; };
  BootLoadOption option = Option(kUnassignedOptionNumber, disk_path_);
  BootOneOption(option);
  EXPECT_EQ(option.Status, EFI_SECURITY_VIOLATION);
  ASSERT_EQ(firmware_.images.size(), 1u);
  EXPECT_TRUE(firmware_.images[0].unloaded);
  EXPECT_TRUE(Reported(0x03051002));
}

TEST_F(BootOption, OptionsThatCannotBeBootedSaySo) {
  BootLoadOption legacy =
      Option(kUnassignedOptionNumber,
             PathBuilder().Node(BBS_DEVICE_PATH, BBS_BBS_DP, {2, 0, 0, 0, 0}).End());
  BootOneOption(legacy);
  EXPECT_EQ(legacy.Status, EFI_UNSUPPORTED);
  BootLoadOption driver = Option(1, disk_path_);
  driver.Type = LoadOptionType::kDriver;
  BootOneOption(driver);
  EXPECT_EQ(driver.Status, EFI_INVALID_PARAMETER);
  EXPECT_TRUE(firmware_.images.empty());
}

// A network adapter that delivers a disk image: it registers a RAM disk in the pages it is
// given, with a file system whose boot file is `boot_file`.
class NetworkDisk : public BootOption {
 protected:
  NetworkDisk() {
    firmware_.InstallRamDisks();
    adapter_.deliver = [this](UINTN* size, void* buffer) -> EFI_STATUS {
      if (buffer == nullptr) {
        *size = 3 * EFI_PAGE_SIZE;
        return EFI_WARN_FILE_SYSTEM;
      }
      const auto start = reinterpret_cast<UINT64>(buffer);
      const Bytes disk = PathBuilder(adapter_path_).RamDisk(start, start + *size - 1).End();
      disks_.emplace_back(false, false);
      firmware_.AddDisk(disk, disks_.back(), &disk_files_);
      return EFI_SUCCESS;
    };
    firmware_.Install(firmware_.NewHandle(adapter_path_), EFI_LOAD_FILE_PROTOCOL_GUID,
                      adapter_.protocol());
  }

  FakeLoadFile adapter_;
  FakeFileSystem disk_files_;
  std::deque<FakeBlockDevice> disks_;
  Bytes adapter_path_ = PathBuilder().Root().Pci(3, 0).Mac({1, 2, 3, 4, 5, 6}).End();
};

TEST_F(NetworkDisk, AnImageOnTheRamDiskBootsFromIt) {
  disk_files_.files[kBootFile] = EfiApplicationImage();
  BootLoadOption option = Option(kUnassignedOptionNumber, adapter_path_);
  BootOneOption(option);
  EXPECT_EQ(option.Status, EFI_SUCCESS);
  ASSERT_EQ(firmware_.images.size(), 1u);
  // The disk stays until the image is done with it.
  EXPECT_EQ(firmware_.unregistered_ram_disks.size(), 1u);
  EXPECT_EQ(firmware_.LivePages(), 0u);
}

TEST_F(NetworkDisk, ARamDiskWithoutABootableImageIsGivenBack) {
  disk_files_.files[kBootFile] = Bytes(100, 0);
  BootLoadOption option = Option(kUnassignedOptionNumber, adapter_path_);
  BootOneOption(option);
  EXPECT_EQ(option.Status, EFI_NOT_FOUND);
  EXPECT_FALSE(firmware_.unregistered_ram_disks.empty());
  EXPECT_EQ(firmware_.LivePages(), 0u);
}

TEST_F(NetworkDisk, ARamDiskThatStaysRegisteredKeepsItsPages) {
  disk_files_.files[kBootFile] = Bytes(100, 0);
  firmware_.unregister_result = EFI_ACCESS_DENIED;
  BootLoadOption option = Option(kUnassignedOptionNumber, adapter_path_);
  BootOneOption(option);
  EXPECT_EQ(option.Status, EFI_NOT_FOUND);
  // Freeing them would leave a registered disk in free memory.
  EXPECT_GT(firmware_.LivePages(), 0u);
  firmware_.ForgetPages();
}

TEST(MemoryTypeBins, GrowWithNeedAndShrinkOnlyWithDefaults) {
  const struct {
    UINT32 used, given;
    bool defaults;
    UINT32 next;
  } cases[] = {
      {100, 200, false, 200}, {100, 200, true, 125},  {100, 80, false, 125}, {2, 0, false, 4},
      {0, 0, false, 0},       {100, 100, false, 100}, {100, 150, true, 150}, {3, 3, false, 4},
  };
  for (const auto& entry : cases) {
    EFI_MEMORY_TYPE_INFORMATION next[] = {{EfiBootServicesData, entry.given},
                                          {kMemoryTypeInformationEnd, 0}};
    const EFI_MEMORY_TYPE_INFORMATION used[] = {{EfiRuntimeServicesCode, 999},
                                                {EfiBootServicesData, entry.used}};
    const bool changed = AdjustMemoryTypeBins(next, used, entry.defaults);
    EXPECT_EQ(next[0].NumberOfPages, entry.next) << entry.used << " used of " << entry.given;
    EXPECT_EQ(changed, entry.next != entry.given);
  }
}

class MemoryTypeVariable : public BootOption {
 protected:
  std::optional<Bytes> Stored() const {
    const StoredVariable* found =
        firmware_.Find(u"MemoryTypeInformation", EFI_MEMORY_TYPE_INFORMATION_GUID);
    if (found == nullptr) return std::nullopt;
    return found->data;
  }
  static Bytes TableBytes(std::vector<EFI_MEMORY_TYPE_INFORMATION> table) {
    table.push_back({kMemoryTypeInformationEnd, 0});
    const auto* bytes = reinterpret_cast<const uint8_t*>(table.data());
    return {bytes, bytes + table.size() * sizeof(table[0])};
  }
};

TEST_F(MemoryTypeVariable, IsWrittenTheFirstTimeAndWhenANeedGrew) {
  firmware_.SetHandOff(BOOT_WITH_FULL_CONFIGURATION,
                       {{EfiACPIMemoryNVS, 16}, {kMemoryTypeInformationEnd, 0}});
  firmware_.SetMemoryStatistics({{EfiACPIMemoryNVS, 10}});
  BootLoadOption option = Option(kUnassignedOptionNumber, disk_path_);
  BootOneOption(option);
  EXPECT_EQ(Stored(), TableBytes({{EfiACPIMemoryNVS, 16}}));
  EXPECT_TRUE(firmware_.resets.empty());

  // Unchanged and stored: not written again.
  firmware_.writes.clear();
  BootOneOption(option);
  EXPECT_EQ(std::count(firmware_.writes.begin(), firmware_.writes.end(), u"MemoryTypeInformation"),
            0);

  // Outgrown, with the setting that resets: written, and the machine is reset.
  firmware_.SetMemoryStatistics({{EfiACPIMemoryNVS, 40}});
  BootOneOption(option, BootSettings{.memory_types = {.reset_after_growth = true}});
  EXPECT_EQ(Stored(), TableBytes({{EfiACPIMemoryNVS, 50}}));
  EXPECT_EQ(firmware_.resets, std::vector<EFI_RESET_TYPE>{EfiResetWarm});
}

TEST_F(MemoryTypeVariable, AnApplicationIsNotWorthAReset) {
  firmware_.SetHandOff(BOOT_WITH_FULL_CONFIGURATION,
                       {{EfiACPIMemoryNVS, 16}, {kMemoryTypeInformationEnd, 0}});
  firmware_.SetMemoryStatistics({{EfiACPIMemoryNVS, 40}});
  BootLoadOption application = Option(kUnassignedOptionNumber, disk_path_, {},
                                      LOAD_OPTION_ACTIVE | LOAD_OPTION_CATEGORY_APP);
  BootOneOption(application, BootSettings{.memory_types = {.reset_after_growth = true}});
  EXPECT_EQ(Stored(), TableBytes({{EfiACPIMemoryNVS, 50}}));
  EXPECT_TRUE(firmware_.resets.empty());
}

TEST_F(MemoryTypeVariable, IsLeftAloneInRecovery) {
  firmware_.SetHandOff(BOOT_IN_RECOVERY_MODE,
                       {{EfiACPIMemoryNVS, 16}, {kMemoryTypeInformationEnd, 0}});
  firmware_.SetMemoryStatistics({{EfiACPIMemoryNVS, 40}});
  BootLoadOption option = Option(kUnassignedOptionNumber, disk_path_);
  BootOneOption(option);
  EXPECT_FALSE(Stored().has_value());
}

}  // namespace
