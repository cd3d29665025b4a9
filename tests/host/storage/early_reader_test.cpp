// The variable reader of PEI: both stores, the index kept between calls, and reads around a
// write that a power cut interrupted.
#include <gtest/gtest.h>

#include "storage/lib/early_variable_reader.h"
#include "tests/host/storage/storage_machine.h"

namespace storage_test {
namespace {

// Lets the real service write the variables and returns the flash it leaves behind. The machine is
// shut down before its bytes are copied. The checks are EXPECT because ASSERT cannot be used in a
// function that returns a value.
Bytes StoreWith(std::initializer_list<std::pair<std::u16string_view, Bytes>> variables,
                bool authenticated = true) {
  StorageMachine machine(authenticated);
  EXPECT_TRUE(machine.Boot().has_value());
  for (const auto& [name, data] : variables) EXPECT_TRUE(machine.Set(name, data).has_value());
  machine.Shutdown();
  return machine.flash.bytes();
}

// Cuts the store out of a volume by the size in its own header, without the volume header before
// it, which is the form the reader takes for the hand-off store.
Bytes HobOf(const Bytes& volume) {
  const auto header = LoadFrom<nv::StoreHeader>(volume, nv::kStoreOffset);
  return Bytes(volume.begin() + nv::kStoreOffset, volume.begin() + nv::kStoreOffset + header.Size);
}

struct Reader {
  explicit Reader(const Bytes& volume, Bytes hob = {},
                  std::optional<nv::InterruptedWrite> last = std::nullopt, Bytes spare = {})
      : flash(volume),
        hob_store(std::move(hob)),
        spare_bytes(std::move(spare)),
        region(ByteView(flash).first(nv::kVariableRegionSize), last, spare_bytes),
        reader(hob_store, region, &index) {}

  // Any failure comes back as nothing, so a value longer than the 0x100 bytes of the buffer would
  // look absent too.
  std::optional<Bytes> Get(std::u16string_view name, UINT32* attributes = nullptr) {
    Bytes data(0x100);
    UINTN size = data.size();
    if (!reader.GetVariable(Name(name), &kVendor, attributes, size, data.data())) {
      return std::nullopt;
    }
    data.resize(size);
    return data;
  }

  std::vector<std::u16string> Names() {
    std::vector<std::u16string> names;
    Bytes name(256, 0);
    EFI_GUID guid = {};
    // The name and GUID carry the position from one call to the next, starting from an empty name.
    // The size is set back to the whole buffer for each round, since the call may have left the
    // length of the last name in it. The first error ends the loop.
    for (UINTN size = name.size(); reader.NextVariableName(size, name, guid); size = name.size()) {
      names.emplace_back(reinterpret_cast<const char16_t*>(name.data()));
    }
    return names;
  }

  // The order of these members matters: the region and the reader hold views of the bytes and a
  // pointer to the index, so those must be initialised first.
  Bytes flash, hob_store, spare_bytes;
  nv::VarIndexTable index = {};
  nv::EarlyRegion region;
  nv::EarlyVariableReader reader;
};

TEST(EarlyReader, ReadsBothStoresAndListsEachVariableOnce) {
  const Bytes hob = HobOf(StoreWith({{u"Both", {1}}, {u"HobOnly", {2}}}));
  Reader reader(StoreWith({{u"Both", {9}}, {u"FlashOnly", {3}}}), hob);
  EXPECT_EQ(reader.Get(u"Both"), Bytes{1}) << "the hand-off store comes first";
  EXPECT_EQ(reader.Get(u"FlashOnly"), Bytes{3});
  // Both is in the two stores but listed once, with the hand-off store's names first.
  EXPECT_EQ(reader.Names(), (std::vector<std::u16string>{u"Both", u"HobOnly", u"FlashOnly"}));

  UINT32 attributes = 0;
  // A size of 0 with no buffer asks how much is needed. The attributes are filled in even though
  // the call fails.
  UINTN size = 0;
  EXPECT_EQ(
      reader.reader.GetVariable(Name(u"FlashOnly"), &kVendor, &attributes, size, nullptr).error(),
      EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(attributes, kNvBsRt);
  EXPECT_EQ(reader.reader.GetVariable(Name(u"X"), nullptr, nullptr, size, nullptr).error(),
            EFI_INVALID_PARAMETER);
}

TEST(EarlyReader, AFinishedIndexAnswersAbsentNamesWithoutAWalk) {
  Reader reader(StoreWith({{u"A", {1}}, {u"B", {2}}, {u"C", {3}}}));
  // A name that is not there makes the reader walk to the end, and that finishes the index.
  EXPECT_FALSE(reader.Get(u"Absent").has_value());
  EXPECT_EQ(reader.index.Count, 3);
  EXPECT_EQ(reader.index.Complete, 1);
  // Wreck everything behind the indexed records: a second look-up never goes there.
  std::fill(reader.flash.begin() + 0x2000, reader.flash.begin() + nv::kVariableRegionSize, 0);
  EXPECT_FALSE(reader.Get(u"Absent").has_value());
  EXPECT_EQ(reader.Get(u"B"), Bytes{2});
}

TEST(EarlyReader, MoreRecordsThanTheIndexHoldsAreStillFound) {
  StorageMachine machine;
  ASSERT_TRUE(machine.Boot().has_value());
  // The names run from V0A to V9M: for 129 the digit is 129 % 10 = 9 and the letter is A + 12 = M.
  // Being distinct, they leave 130 live records.
  for (int i = 0; i < 130; ++i) {
    ASSERT_TRUE(machine
                    .Set(u"V" + std::u16string(1, char16_t(u'0' + i % 10)) +
                             std::u16string(1, char16_t(u'A' + i / 10)),
                         {static_cast<uint8_t>(i)})
                    .has_value());
  }
  machine.Shutdown();
  Reader reader(machine.flash.bytes());
  EXPECT_FALSE(reader.Get(u"Absent").has_value());
  EXPECT_EQ(reader.index.Count, nv::kVarIndexEntries);
  // A full index that has not seen the end proves nothing about a name it lacks, so the reader
  // still has to walk the records behind it.
  EXPECT_EQ(reader.index.Complete, 0);
  EXPECT_EQ(reader.Get(u"V9M"), Bytes{129});
}

TEST(EarlyReader, ReadsAroundAnInterruptedWrite) {
  const Bytes volume = StoreWith({{u"First", Fill(40, 1)}, {u"Second", Fill(50, 2)}});
  // A target inside the second record's header: the rest of the region comes from the spare.
  size_t second = 0;
  // The walk over the undamaged store ends with the offset of its last record, which is Second.
  nv::RecordWalk walk(ByteView(volume).subspan(nv::kStoreOffset, nv::kStoreSize), true);
  while (auto record = walk.Next()) second = record->offset;
  const size_t target = nv::kStoreOffset + second + 10;
  Bytes damaged = volume;
  // The spare gets its copy before the same range is wiped from the flash.
  Bytes spare(damaged.data() + target, damaged.data() + nv::kVariableRegionSize);
  std::fill(damaged.data() + target, damaged.data() + nv::kVariableRegionSize, 0);
  Reader reader(damaged, {}, nv::InterruptedWrite{nv::kFlashBase + target, nv::kSpareAddress, 0},
                spare);
  EXPECT_EQ(reader.Get(u"First"), Fill(40, 1));
  // The record's header is split: its first 10 bytes come from the flash and the rest from the
  // spare, so the reader has to join the two.
  EXPECT_EQ(reader.Get(u"Second"), Fill(50, 2));

  // Without the report the damaged bytes end the store there.
  Reader unaware(damaged);
  EXPECT_FALSE(unaware.Get(u"Second").has_value());
}

TEST(EarlyReader, AStoreWhoseSizePassesItsRegionIsAbsent) {
  Bytes volume = StoreWith({{u"A", {1}}});
  const UINT32 huge = 0x7FFFFFFF;
  // A size of 0x7FFFFFFF would send a walk far outside the region. The reader gives up the whole
  // store, even though the record in it is intact.
  std::memcpy(&volume[nv::kStoreOffset + offsetof(nv::StoreHeader, Size)], &huge, 4);
  Reader reader(volume);
  EXPECT_FALSE(reader.Get(u"A").has_value());
  EXPECT_TRUE(reader.Names().empty());
}

}  // namespace
}  // namespace storage_test
