// Load options as lists: the order variables, free numbers, and options added and removed with
// their order.
#include "ui/setup/lib/load_options.h"

#include <gtest/gtest.h>

#include "base/load_option/load_option_variable.h"
#include "tests/host/bds/boot_firmware.h"
#include "uefi/global_variable.h"

namespace {

// Low byte first, the layout of an order variable: 0x0102 becomes 02 01. An empty list gives no
// bytes at all.
Bytes Order(std::initializer_list<UINT16> numbers) {
  Bytes bytes;
  for (UINT16 number : numbers) bytes.insert(bytes.end(), {uint8_t(number), uint8_t(number >> 8)});
  return bytes;
}

class LoadOptionList : public ::testing::Test {
 protected:
  // Both results are dereferenced unchecked, so path_ must stay a whole, well-formed path.
  // Attributes 1 is the active bit, which the locating test clears again.
  BootLoadOption Option(UINTN number, std::u16string_view description) {
    return *MakeLoadOption(number, LoadOptionType::kBoot, 1, description,
                           *DevicePathView::ParseExact(path_), {});
  }
  // ASSERT_TRUE leaves just this helper when it fails; the calling test runs on. Tests put the
  // order variable themselves.
  void Store(UINTN number, std::u16string_view description) {
    ASSERT_TRUE(WriteLoadOption(Option(number, description)).has_value());
  }

  BootFirmware firmware_;
  Bytes path_ = PathBuilder().Root().Pci(4, 0).End();
};

// With 0, 1 and 3 listed, 2 is the gap, but a BootNext of 2 takes it and 4 is next. {1, 0} shows
// that the list need not be sorted, and {5, 5, 5} that repeats count for nothing.
TEST(LowestFreeNumber, PassesOverListedNumbersAndBootNext) {
  const struct {
    std::vector<UINT16> order;
    std::optional<UINT16> boot_next;
    UINT16 free;
  } cases[] = {
      {{0, 1, 3}, 2, 4}, {{0, 1, 3}, std::nullopt, 2}, {{}, std::nullopt, 0},
      {{}, 0, 1},        {{5, 5, 5}, std::nullopt, 0}, {{1, 0}, std::nullopt, 2},
  };
  for (const auto& entry : cases) {
    EXPECT_EQ(LowestFreeNumber(entry.order, entry.boot_next), entry.free);
  }
  // All 65536 numbers are listed, so none is left. The loop counts in size_t because a UINT16
  // index would wrap to 0 and never reach 0x10000.
  std::vector<UINT16> every(0x10000);
  for (size_t i = 0; i < every.size(); ++i) every[i] = static_cast<UINT16>(i);
  EXPECT_EQ(LowestFreeNumber(every, std::nullopt).error(), EFI_OUT_OF_RESOURCES);
}

TEST_F(LoadOptionList, FirstFreeNumberReadsBootOrderAndBootNext) {
  firmware_.PutGlobal(u"BootOrder", Order({0, 1, 3}));
  firmware_.PutGlobal(u"BootNext", Order({2}));
  EXPECT_EQ(FirstFreeOptionNumber(LoadOptionType::kBoot), 4);
  // BootNext belongs to boot options only.
  firmware_.PutGlobal(u"DriverOrder", Order({0, 1, 3}));
  // BootNext still holds 2 here, yet 2 is the answer.
  EXPECT_EQ(FirstFreeOptionNumber(LoadOptionType::kDriver), 2);
}

TEST_F(LoadOptionList, AppendingGivesTheLowestFreeNumberAndWritesBoth) {
  firmware_.PutGlobal(u"BootOrder", Order({0, 2}));
  BootLoadOption option = Option(kUnassignedOptionNumber, u"New");
  ASSERT_TRUE(AppendLoadOptionVariable(option).has_value());
  // The chosen number is written back into the caller's option: 0 and 2 are taken, so it becomes
  // 1.
  EXPECT_EQ(option.Number, 1u);
  // The new number goes to the end of the order, not into its sorted place.
  EXPECT_EQ(firmware_.Global(u"BootOrder"), Order({0, 2, 1}));
  EXPECT_TRUE(firmware_.Global(u"Boot0001").has_value());
}

TEST_F(LoadOptionList, AppendingAListedNumberWritesNothing) {
  firmware_.PutGlobal(u"BootOrder", Order({0, 2}));
  BootLoadOption option = Option(2, u"Again");
  EXPECT_EQ(AppendLoadOptionVariable(option).error(), EFI_ALREADY_STARTED);
  EXPECT_TRUE(firmware_.writes.empty());

  // Number 1 is not listed, so the refusal comes from the type and not from a duplicate.
  BootLoadOption recovery = Option(1, u"Recovery");
  recovery.Type = LoadOptionType::kPlatformRecovery;
  EXPECT_EQ(AppendLoadOptionVariable(recovery).error(), EFI_INVALID_PARAMETER);
}

TEST_F(LoadOptionList, AFailedOptionWriteTakesTheNumberOutOfTheOrderAgain) {
  firmware_.PutGlobal(u"BootOrder", Order({0}));
  // 1 is the lowest number free beside 0, so the append will try to write exactly this variable.
  firmware_.fail_set[u"Boot0001"] = EFI_OUT_OF_RESOURCES;
  BootLoadOption option = Option(kUnassignedOptionNumber, u"New");
  // The caller gets the status of the failed write, even though the order is put back afterwards.
  EXPECT_EQ(AppendLoadOptionVariable(option).error(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(firmware_.Global(u"BootOrder"), Order({0}));
}

TEST_F(LoadOptionList, RemovingTakesTheFirstOccurrenceAndTheVariable) {
  Store(3, u"Three");
  firmware_.PutGlobal(u"BootOrder", Order({1, 3, 2, 3}));
  ASSERT_TRUE(RemoveLoadOptionVariable(3, LoadOptionType::kBoot).has_value());
  // Only the 3 at index 1 goes. The later 3 stays listed although Boot0003 no longer exists.
  EXPECT_EQ(firmware_.Global(u"BootOrder"), Order({1, 2, 3}));
  EXPECT_FALSE(firmware_.Global(u"Boot0003").has_value());

  // Taking the only entry takes the order variable with it.
  Store(7, u"Seven");
  firmware_.PutGlobal(u"DriverOrder", Order({7}));
  // Store makes boot options only. The number and kind are in the variable's name, not in its
  // data, so the same bytes serve as a driver option.
  firmware_.PutGlobal(u"Driver0007", *firmware_.Global(u"Boot0007"));
  ASSERT_TRUE(RemoveLoadOptionVariable(7, LoadOptionType::kDriver).has_value());
  EXPECT_FALSE(firmware_.Global(u"DriverOrder").has_value());
  // 0x10000 is the first value that does not fit the 16-bit entries of an order variable.
  EXPECT_EQ(RemoveLoadOptionVariable(0x10000, LoadOptionType::kBoot).error(),
            EFI_INVALID_PARAMETER);
}

TEST_F(LoadOptionList, LoadingDeletesAbsentAndDamagedOptionsButKeepsUnreadableOnes) {
  Store(0, u"Zero");
  Store(2, u"Two");
  Store(4, u"Four");
  // Attributes 1, a path list length of 9 and the terminated description "x" use up all ten bytes,
  // so the nine bytes of path are not there.
  firmware_.PutGlobal(u"Boot0003", {1, 0, 0, 0, 9, 0, 'x', 0, 0, 0});
  // Number 1 was never stored, which makes it the absent option.
  firmware_.PutGlobal(u"BootOrder", Order({0, 1, 2, 3, 4}));
  // Boot0004 is fine but the store cannot give it now.
  firmware_.fail_get[u"Boot0004"] = EFI_DEVICE_ERROR;

  const auto options = LoadBootOptions();
  ASSERT_TRUE(options.has_value());
  ASSERT_EQ(options->size(), 2u);
  EXPECT_EQ((*options)[0].Description.View(), u"Zero");
  EXPECT_EQ((*options)[1].Description.View(), u"Two");
  // 1 and 3 are dropped for good. 4 is not among the loaded options but keeps its place, so a
  // passing read error does not lose it.
  EXPECT_EQ(firmware_.Global(u"BootOrder"), Order({0, 2, 4}));
  EXPECT_FALSE(firmware_.Global(u"Boot0003").has_value());
  EXPECT_TRUE(firmware_.Global(u"Boot0004").has_value());
}

TEST_F(LoadOptionList, LocatingComparesEverythingButTheNumber) {
  Vector<BootLoadOption> options;
  ASSERT_TRUE(options.Append(Option(0, u"A")));
  ASSERT_TRUE(options.Append(Option(1, u"B")));
  // No listed option has number 9, so the match must rest on the other fields.
  EXPECT_EQ(LocateLoadOption(Option(9, u"B"), options), 1u);
  // Each of the two variants below differs from the listed "B" in a single field, first the
  // attributes and then the optional data.
  BootLoadOption inactive = Option(1, u"B");
  inactive.Attributes = 0;
  EXPECT_FALSE(LocateLoadOption(inactive, options).has_value());
  BootLoadOption with_data = Option(1, u"B");
  with_data.OptionalData = *Buffer::CopyOf(Order({1}));
  EXPECT_FALSE(LocateLoadOption(with_data, options).has_value());
}

}  // namespace
