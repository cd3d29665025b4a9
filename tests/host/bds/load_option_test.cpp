// The load-option record: its one reader and writer over bytes, its names, and the variable it
// is read from and written to.
#include "base/load_option/load_option.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/load_option/load_option_variable.h"
#include "tests/host/bds/boot_firmware.h"
#include "tests/host/support/test_allocator.h"
#include "uefi/global_variable.h"
#include "uefi/load_option.h"
#include "uefi/variable_freeze.h"

namespace {

constexpr EFI_GUID kOtherVendor = {
    0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

Bytes DiskPath() { return PathBuilder().Root().Pci(3, 0).Sata(0).End(); }

// A stored option: attributes, path-list length, description, path list, optional data.
Bytes StoredOption(UINT32 attributes, std::u16string_view description, const Bytes& paths,
                   const Bytes& optional = {}, std::optional<UINT16> list_length = {}) {
  Bytes bytes(6);
  std::memcpy(&bytes[0], &attributes, 4);
  const UINT16 length = list_length.value_or(static_cast<UINT16>(paths.size()));
  std::memcpy(&bytes[4], &length, 2);
  const Bytes text = TextBytes(description);
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.insert(bytes.end(), paths.begin(), paths.end());
  bytes.insert(bytes.end(), optional.begin(), optional.end());
  return bytes;
}

Bytes Of(ByteView view) { return {view.begin(), view.end()}; }

TEST(LoadOptionReader, ReadsThePartsAndLeavesTheRestAsOptionalData) {
  const Bytes path = DiskPath();
  const Bytes stored = StoredOption(LOAD_OPTION_ACTIVE, u"Disk", path, {1, 2, 3});
  const auto option = ParseLoadOption(stored);
  ASSERT_TRUE(option.has_value());
  EXPECT_EQ(option->attributes, 1u);
  EXPECT_EQ(Of(option->description), TextBytes(u"Disk", false));
  EXPECT_EQ(Of(option->device_path.Bytes()), path);
  EXPECT_EQ(Of(option->optional_data), (Bytes{1, 2, 3}));

  // A list of two paths: the first is the option's, and the list's length still says where the
  // optional data begins.
  Bytes both = path;
  both.insert(both.end(), path.begin(), path.end());
  const Bytes stored_two = StoredOption(1, u"", both);
  const auto first_of_two = ParseLoadOption(stored_two);
  ASSERT_TRUE(first_of_two.has_value());
  EXPECT_EQ(Of(first_of_two->device_path.Bytes()), path);
  EXPECT_EQ(Of(first_of_two->further_paths), path);
  EXPECT_TRUE(first_of_two->optional_data.empty());
}

TEST(LoadOptionReader, RefusesDamagedOptions) {
  const Bytes path = DiskPath();
  Bytes no_end(path.begin(), path.end() - 4);
  const Bytes short_node = {0x01, 0x01, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  const Bytes zero_node = {0x01, 0x01, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  Bytes without_nul = StoredOption(1, u"", path);
  without_nul.resize(6);
  without_nul.insert(without_nul.end(), {'A', 0, 'B', 0});
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"only the fixed part", Bytes(6, 0)},
      {"a description without its NUL", without_nul},
      {"a path list of length 0", StoredOption(1, u"x", path, {}, 0)},
      {"a path list past the end", StoredOption(1, u"x", path, {}, path.size() + 1)},
      {"a path without its end node", StoredOption(1, u"x", no_end)},
      {"a node of length 0", StoredOption(1, u"x", zero_node)},
      {"a node shorter than its header", StoredOption(1, u"x", short_node)},
      {"a path that ends after the list", StoredOption(1, u"x", path, {}, path.size() - 4)},
  };
  for (const auto& damaged : cases) {
    EXPECT_EQ(ParseLoadOption(damaged.bytes).error(), EFI_INVALID_PARAMETER) << damaged.what;
  }
  // Every cut inside the fixed part, the description or the path list is damage.
  const Bytes whole = StoredOption(1, u"Disk", path);
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    EXPECT_FALSE(ParseLoadOption(ByteView(whole.data(), cut)).has_value()) << "cut at " << cut;
  }
}

TEST(LoadOptionWriter, WritesWhatTheReaderReads) {
  const Bytes path = DiskPath();
  const auto view = DevicePathView::ParseExact(path);
  const uint8_t optional[] = {9, 8, 7};
  const auto encoded = EncodeLoadOption(0x109, u"Some disk", *view, optional);
  ASSERT_TRUE(encoded.has_value());
  EXPECT_EQ(Of(*encoded), StoredOption(0x109, u"Some disk", path, {9, 8, 7}));

  // The list length is 16 bits: a longer path cannot be written without losing it.
  Bytes long_path;
  {
    PathBuilder builder;
    for (int i = 0; i < 0x1000; ++i)
      builder.Pci(1, 0).Node(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, Bytes(16));
    long_path = builder.End();
  }
  ASSERT_GT(long_path.size(), 0xFFFFu);
  EXPECT_EQ(EncodeLoadOption(1, u"", *DevicePathView::ParseExact(long_path), {}).error(),
            EFI_INVALID_PARAMETER);
}

TEST(LoadOptionName, IsAPrefixAndFourUpperCaseHexDigits) {
  const struct {
    std::u16string_view name;
    std::optional<LoadOptionType> type;
    UINT16 number;
  } cases[] = {
      {u"Boot000A", LoadOptionType::kBoot, 0x000A},
      {u"Driver0003", LoadOptionType::kDriver, 3},
      {u"SysPrepFFFF", LoadOptionType::kSysPrep, 0xFFFF},
      {u"PlatformRecovery0001", LoadOptionType::kPlatformRecovery, 1},
      {u"Boot000a", std::nullopt, 0},
      {u"Boot0A", std::nullopt, 0},
      {u"Boot0000A", std::nullopt, 0},
      {u"BootOrder", std::nullopt, 0},
      {u"boot0001", std::nullopt, 0},
      {u"Boo", std::nullopt, 0},
  };
  for (const auto& entry : cases) {
    const auto parsed = ParseLoadOptionName(entry.name);
    ASSERT_EQ(parsed.has_value(), entry.type.has_value())
        << std::string(entry.name.begin(), entry.name.end());
    if (!parsed) continue;
    EXPECT_EQ(parsed->type, *entry.type);
    EXPECT_EQ(parsed->number, entry.number);
  }
  EXPECT_EQ(OptionVariableName(LoadOptionType::kBoot, 10).View(), u"Boot000A");
  EXPECT_EQ(OptionVariableName(LoadOptionType::kPlatformRecovery, 0xBEEF).View(),
            u"PlatformRecoveryBEEF");
}

class LoadOptionVariable : public ::testing::Test {
 protected:
  BootLoadOption Option(UINTN number, LoadOptionType type, std::u16string_view description,
                        const Bytes& optional = {}) {
    return *MakeLoadOption(number, type, 1, description, *DevicePathView::ParseExact(path_),
                           optional);
  }

  BootFirmware firmware_;
  Bytes path_ = DiskPath();
};

TEST_F(LoadOptionVariable, WritesTheRecordAndReadsItBack) {
  const BootLoadOption written = Option(0x2A, LoadOptionType::kBoot, u"Disk", {5, 6});
  ASSERT_TRUE(WriteLoadOption(written).has_value());
  const StoredVariable* stored = firmware_.Find(u"Boot002A", EFI_GLOBAL_VARIABLE);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->attributes, 7u);
  EXPECT_EQ(stored->data, StoredOption(1, u"Disk", path_, {5, 6}));

  auto read = ReadLoadOption(u"Boot002A", EFI_GLOBAL_VARIABLE);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->Number, 0x2Au);
  EXPECT_EQ(read->Type, LoadOptionType::kBoot);
  EXPECT_TRUE(IsSameLoadOption(*read, written));
  EXPECT_EQ(read->VendorGuid, EFI_GLOBAL_VARIABLE);

  // An empty description is written as its NUL alone.
  ASSERT_TRUE(WriteLoadOption(Option(1, LoadOptionType::kDriver, u"")).has_value());
  EXPECT_EQ(firmware_.Global(u"Driver0001"), StoredOption(1, u"", path_));
}

TEST_F(LoadOptionVariable, AnOptionReadAndWrittenBackKeepsItsFurtherPaths) {
  Bytes both = path_;
  const Bytes second = PathBuilder().Root().Pci(4, 0).End();
  both.insert(both.end(), second.begin(), second.end());
  const Bytes stored = StoredOption(1, u"Two", both, {9});
  firmware_.PutGlobal(u"Boot0005", stored);
  auto read = ReadLoadOption(u"Boot0005", EFI_GLOBAL_VARIABLE);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->DevicePath.Bytes().size(), path_.size());
  ASSERT_TRUE(WriteLoadOption(*read).has_value());
  EXPECT_EQ(firmware_.Find(u"Boot0005", EFI_GLOBAL_VARIABLE)->data, stored);
}

TEST_F(LoadOptionVariable, RefusesAnOptionThatNamesNoVariable) {
  BootLoadOption unnumbered = Option(kUnassignedOptionNumber, LoadOptionType::kBoot, u"x");
  EXPECT_EQ(WriteLoadOption(unnumbered).error(), EFI_INVALID_PARAMETER);
  BootLoadOption no_path = Option(1, LoadOptionType::kBoot, u"x");
  no_path.DevicePath.Reset();
  EXPECT_EQ(WriteLoadOption(no_path).error(), EFI_INVALID_PARAMETER);
  BootLoadOption no_type = Option(1, LoadOptionType::kBoot, u"x");
  no_type.Type = static_cast<LoadOptionType>(4);
  EXPECT_EQ(WriteLoadOption(no_type).error(), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(firmware_.writes.empty());
}

// The freeze service refuses every later write of a frozen variable, as the variable service's
// does, and notes whether the variable existed when it was frozen.
struct FreezeService {
  VARIABLE_FREEZE_SERVICE_PROTOCOL protocol{Freeze};
  static inline BootFirmware* firmware = nullptr;
  static inline std::vector<std::pair<std::u16string, bool>> frozen;

  static EFI_STATUS EFIAPI Freeze(VARIABLE_FREEZE_SERVICE_PROTOCOL*, const CHAR16* name,
                                  const EFI_GUID* vendor) {
    frozen.emplace_back(name, firmware->Find(name, *vendor) != nullptr);
    firmware->fail_set[name] = EFI_WRITE_PROTECTED;
    return EFI_SUCCESS;
  }
};

TEST_F(LoadOptionVariable, APlatformRecoveryOptionIsVolatileAndFrozenOnceWritten) {
  FreezeService service;
  FreezeService::firmware = &firmware_;
  FreezeService::frozen.clear();
  firmware_.Install(firmware_.NewHandle(), VARIABLE_FREEZE_SERVICE_PROTOCOL_GUID,
                    &service.protocol);

  ASSERT_TRUE(WriteLoadOption(Option(1, LoadOptionType::kPlatformRecovery, u"Recover")));
  const StoredVariable* stored = firmware_.Find(u"PlatformRecovery0001", EFI_GLOBAL_VARIABLE);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
  ASSERT_EQ(FreezeService::frozen.size(), 1u);
  EXPECT_EQ(FreezeService::frozen[0],
            std::make_pair(std::u16string(u"PlatformRecovery0001"), true));
}

TEST_F(LoadOptionVariable, ReadFailuresSayWhatWentWrong) {
  EXPECT_EQ(ReadLoadOption(u"Boot0007", EFI_GLOBAL_VARIABLE).error(), EFI_NOT_FOUND);
  EXPECT_EQ(ReadLoadOption(u"Boot007", EFI_GLOBAL_VARIABLE).error(), EFI_INVALID_PARAMETER);
  firmware_.PutGlobal(u"Boot0002", {1, 0, 0, 0, 0, 0});
  EXPECT_EQ(ReadLoadOption(u"Boot0002", EFI_GLOBAL_VARIABLE).error(), EFI_INVALID_PARAMETER);
  // A variable that cannot be read now may be good: the failure is passed on as it is.
  firmware_.PutGlobal(u"Boot0003", StoredOption(1, u"x", path_));
  firmware_.fail_get[u"Boot0003"] = EFI_DEVICE_ERROR;
  EXPECT_EQ(ReadLoadOption(u"Boot0003", EFI_GLOBAL_VARIABLE).error(), EFI_DEVICE_ERROR);
  // The vendor is the caller's.
  firmware_.Put(u"Boot0004", kOtherVendor, StoredOption(1, u"x", path_));
  const auto other = ReadLoadOption(u"Boot0004", kOtherVendor);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->VendorGuid, kOtherVendor);
}

TEST_F(LoadOptionVariable, RunningOutOfMemoryLosesNothing) {
  firmware_.PutGlobal(u"Boot0001", StoredOption(1, u"A disk", path_, {1, 2}));
  ForEachAllocationFailure([] { return ReadLoadOption(u"Boot0001", EFI_GLOBAL_VARIABLE); },
                           [](const Result<BootLoadOption>& read, bool starved) {
                             if (starved) {
                               EXPECT_EQ(read.error(), EFI_OUT_OF_RESOURCES);
                             } else {
                               ASSERT_TRUE(read.has_value());
                               EXPECT_EQ(read->Description.View(), u"A disk");
                             }
                           });
  EXPECT_EQ(firmware_.LivePoolBuffers(), 0u);
}

}  // namespace
