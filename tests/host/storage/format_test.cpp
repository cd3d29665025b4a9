// The stored formats: the formatted volume, the store and record reader, the journal reader and
// the flash block service's start on blank, damaged and half-rebuilt flash.
#include <gtest/gtest.h>

#include <vector>

#include "base/crypto/timer_entropy.h"
#include "storage/lib/crypto_memory.h"
#include "storage/lib/flash_block_device.h"
#include "storage/lib/journal_format.h"
#include "storage/lib/memory_map_capture.h"
#include "storage/lib/smram_guard.h"
#include "storage/lib/store_formatter.h"
#include "storage/lib/variable_format.h"
#include "tests/host/sim/pm_timer.h"
#include "tests/host/storage/sim_flash.h"
#include "tests/host/support/test_allocator.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes FormattedVolume() {
  Bytes volume(nv::kVolumeSize);
  EXPECT_TRUE(nv::FormatVolume(volume).has_value());
  return volume;
}

// The result is a view into the volume, so the volume must outlive it.
ByteView StoreRegion(const Bytes& volume) {
  return ByteView(volume).subspan(nv::kStoreOffset, nv::kStoreSize);
}

TEST(VolumeFormat, LaysOutAnEmptyStoreAValidJournalAndAnErasedSpare) {
  const Bytes volume = FormattedVolume();
  EXPECT_EQ(nv::CheckVolumeHeader(volume), nv::VolumeHeaderCheck::kValid);
  EXPECT_EQ(nv::StoreStatusOf(StoreRegion(volume)), nv::StoreStatus::kValid);
  const auto store = LoadFrom<nv::StoreHeader>(volume, nv::kStoreOffset);
  EXPECT_EQ(store.Signature, nv::kAuthenticatedStoreGuid);
  // The size counts the store from its own header on, not from the start of the volume.
  EXPECT_EQ(store.Size, 0x3FFB8u);
  // The first record position, 100 bytes into the volume, is empty.
  nv::RecordWalk walk(nv::StoreBytes(StoreRegion(volume)), true);
  EXPECT_FALSE(walk.Next().has_value());
  EXPECT_EQ(nv::kStoreOffset + walk.Position(), 100u);
  const auto journal = LoadFrom<nv::WorkspaceHeader>(volume, nv::kJournalOffset);
  EXPECT_EQ(journal.Crc, 0x642CAF2Cu);
  EXPECT_EQ(journal.State, 0xFE);
  // The queue is what a 0x1000-byte journal has left behind its 32-byte header: 0x1000 - 0x20 =
  // 0xFE0.
  EXPECT_EQ(journal.QueueSize, 0xFE0u);
  // ASSERT stops at the first wrong byte, where EXPECT would report thousands.
  for (size_t at = nv::kSpareOffset; at < nv::kVolumeSize; ++at) ASSERT_EQ(volume[at], 0xFF);
  // A fresh journal must not look like an unfinished write, or the reader would take good data
  // from the erased spare.
  EXPECT_FALSE(nv::FindInterruptedWrite(ByteView(volume).subspan(nv::kJournalOffset, 0x1000),
                                        ByteView(volume).subspan(nv::kSpareOffset))
                   .has_value());
  Bytes short_volume(100);
  EXPECT_FALSE(nv::FormatVolume(short_volume).has_value());
}

TEST(StoreStatus, ClassifiesHeaders) {
  struct Case {
    const char* what;
    void (*damage)(nv::StoreHeader&);
    size_t region;
    nv::StoreStatus expected;
  };
  // The erased case covers the first 22 bytes: GUID, size, format and state. With just the format
  // erased the header is damaged and not blank, and the answer changes from raw to invalid. The
  // two size cases sit outside the limits: 0x1001 is one byte past the region, and 4 cannot hold
  // the header.
  const Case cases[] = {
      {"healthy", [](nv::StoreHeader&) {}, 0x1000, nv::StoreStatus::kValid},
      {"plain layout", [](nv::StoreHeader& h) { h.Signature = nv::kPlainStoreGuid; }, 0x1000,
       nv::StoreStatus::kValid},
      {"erased", [](nv::StoreHeader& h) { std::memset(&h, 0xFF, 22); }, 0x1000,
       nv::StoreStatus::kRaw},
      {"unformatted", [](nv::StoreHeader& h) { h.Format = 0xFF; }, 0x1000,
       nv::StoreStatus::kInvalid},
      {"unhealthy", [](nv::StoreHeader& h) { h.State = 0xFC; }, 0x1000, nv::StoreStatus::kInvalid},
      {"size past the region", [](nv::StoreHeader& h) { h.Size = 0x1001; }, 0x1000,
       nv::StoreStatus::kInvalid},
      {"size below the header", [](nv::StoreHeader& h) { h.Size = 4; }, 0x1000,
       nv::StoreStatus::kInvalid},
  };
  for (const Case& c : cases) {
    Bytes region(c.region, 0xFF);
    // The header claims 0x1000 bytes, exactly the region's length, so the healthy case also shows
    // that a store may fill its region.
    nv::StoreHeader header = nv::EmptyStoreHeader(true, 0x1000);
    c.damage(header);
    std::memcpy(region.data(), &header, sizeof(header));
    EXPECT_EQ(nv::StoreStatusOf(region), c.expected) << c.what;
  }
}

// A small store with hand-written records, for the reader.
class StoreBuilder {
 public:
  // The bytes behind the header stay 0xFF like erased flash, which is what ends a walk after the
  // last record. The buffer does not grow, so the records added must fit in size.
  explicit StoreBuilder(size_t size = 0x400, bool authenticated = false)
      : bytes_(size, 0xFF), authenticated_(authenticated) {
    const auto header = nv::EmptyStoreHeader(authenticated, static_cast<UINT32>(size));
    std::memcpy(bytes_.data(), &header, sizeof(header));
  }
  // Appends a record and returns the offset of its header, which the tests use to damage single
  // fields afterwards.
  size_t Add(UINT8 state, std::u16string_view name, Bytes data, UINT32 attributes = 7) {
    const size_t at = end_;
    nv::RecordFields fields;
    fields.state = state;
    fields.attributes = attributes;
    // Name sizes are in bytes and count the terminator: a one-letter name takes 4.
    fields.name_size = static_cast<UINT32>((name.size() + 1) * 2);
    fields.data_size = static_cast<UINT32>(data.size());
    nv::EncodeRecordHeader(MutableByteView(bytes_).subspan(at), authenticated_, fields);
    size_t p = at + nv::RecordHeaderSize(authenticated_);
    for (char16_t c : name) {
      std::memcpy(&bytes_[p], &c, 2);
      p += 2;
    }
    bytes_[p] = bytes_[p + 1] = 0;
    p += 2;
    std::memcpy(&bytes_[p], data.data(), data.size());
    // Records start on 4-byte boundaries. A plain record with a one-letter name and one data byte
    // takes 32 + 4 + 1 = 37 bytes, so the next one starts 40 bytes after it.
    end_ = AlignUp(p + data.size(), 4);
    return at;
  }
  Bytes& Contents() { return bytes_; }

 private:
  Bytes bytes_;
  bool authenticated_;
  size_t end_ = nv::kFirstRecordOffset;
};

TEST(RecordWalk, StepsOverEveryStateAndStopsAtAnythingThatDoesNotFit) {
  StoreBuilder store;
  store.Add(nv::kStateHeaderValid, u"B", {4});
  store.Add(nv::kStateAdded, u"C", {5, 6});
  store.Add(nv::kStateFree, u"A", {1, 2, 3});  // header written, the rest not yet trusted
  nv::RecordWalk walk(store.Contents(), false);
  // This record was never completed, yet the walk returns it, because its sizes are needed to
  // reach the next one. Choosing the live records is left to the caller.
  EXPECT_EQ(walk.Next()->state, nv::kStateHeaderValid);
  auto c = walk.Next();
  ASSERT_TRUE(c.has_value());
  EXPECT_TRUE(c->Live());
  EXPECT_EQ(nv::DataOf(store.Contents(), *c)[1], 6);
  // A free header counts as having no name or data: the walk steps over the header alone and
  // ends in the name behind it, where the next record will be written.
  auto free_header = walk.Next();
  ASSERT_TRUE(free_header.has_value());
  EXPECT_EQ(free_header->name_size, 0u);
  EXPECT_FALSE(walk.Next().has_value());
  // The position is 32 bytes on, the length of a plain header, although name and data were written
  // behind it.
  EXPECT_EQ(walk.Position(), free_header->offset + 32);

  // A data size that passes the store ends the walk instead of reading outside it.
  StoreBuilder damaged;
  const size_t at = damaged.Add(nv::kStateAdded, u"X", {1});
  // Added to the header and name sizes in 32 bits this would wrap to a small number and seem to
  // fit.
  const UINT32 huge = 0xFFFFFFF0;
  std::memcpy(&damaged.Contents()[at + offsetof(nv::PlainRecordHeader, DataSize)], &huge, 4);
  nv::RecordWalk damaged_walk(damaged.Contents(), false);
  EXPECT_FALSE(damaged_walk.Next().has_value());
  // The walk stays at the damaged record and does not step past it.
  EXPECT_EQ(damaged_walk.Position(), at);

  // An erased size field counts as no name and no data, so the walk goes on behind the header.
  StoreBuilder torn(0x400, true);
  const size_t torn_at = torn.Add(nv::kStateAdded, u"Y", {1});
  std::memset(&torn.Contents()[torn_at + offsetof(nv::AuthRecordHeader, DataSize)], 0xFF, 4);
  auto record = nv::ReadRecord(torn.Contents(), torn_at, true);
  ASSERT_TRUE(record.has_value());
  // An authenticated header takes 60 bytes, so neither the name nor the data byte that was written
  // is counted.
  EXPECT_EQ(record->Footprint(), 60u);
}

// Makes an empty journal: a valid 32-byte header, with the queue behind it erased. Groups are
// therefore added from offset 32.
Bytes Journal() {
  Bytes journal(nv::kJournalSize, 0xFF);
  const auto header = nv::ValidWorkspaceHeader();
  std::memcpy(journal.data(), &header, sizeof(header));
  return journal;
}

// Writes a group header and one record for each given state, 40 bytes apiece, and returns the
// offset behind them, where the next group goes. Fields that are not set stay 0xFF, as on erased
// flash. Records without a target of their own get 0.
size_t AddGroup(Bytes& journal, size_t at, UINT8 state, std::vector<UINT8> record_states,
                std::vector<INT64> targets = {}) {
  nv::GroupHeader group;
  std::memset(&group, 0xFF, sizeof(group));
  group.State = state;
  group.NumberOfWrites = record_states.size();
  group.PrivateDataSize = 0;
  std::memcpy(&journal[at], &group, sizeof(group));
  for (size_t i = 0; i < record_states.size(); ++i) {
    nv::WriteRecord record;
    std::memset(&record, 0xFF, sizeof(record));
    record.State = record_states[i];
    record.Lba = 0;
    record.Offset = 0;
    record.Length = 0x1000;
    // The target is stored as a signed distance from the spare block, not as an address.
    record.TargetFromSpare = i < targets.size() ? targets[i] : 0;
    std::memcpy(&journal[at + 40 + 40 * i], &record, sizeof(record));
  }
  return at + 40 + 40 * record_states.size();
}

// Flash can clear bits without an erase, so a state moves on by losing bits. A record goes from
// 0xFF over 0xFD, when the spare is written, to 0xF9, when the target is too; a group goes from
// 0xFC to 0xF8.
constexpr UINT8 kComplete = 0xF8, kOpen = 0xFC;
constexpr UINT8 kTargetDone = 0xF9, kSpareDone = 0xFD, kFresh = 0xFF;

TEST(Journal, FindsTheCurrentGroupAndSurvivesADamagedHeader) {
  Bytes journal = Journal();
  // One write and no private data: 40 bytes of group header and 40 of record.
  EXPECT_EQ(nv::GroupSize(1, 0), 80u);
  // This count cannot be multiplied in 64 bits, so there is no size to return.
  EXPECT_FALSE(nv::GroupSize(~0ull, 1).has_value());
  size_t next = AddGroup(journal, 32, kComplete, {kTargetDone});
  AddGroup(journal, next, kOpen, {kTargetDone, kSpareDone});
  const auto position = nv::CurrentGroup(journal);
  // The finished group takes 80 bytes from offset 32, so the open one starts at 112.
  EXPECT_EQ(position.header_offset, 112u);
  EXPECT_FALSE(position.queue_full);
  // Record 0 has reached its target, which makes record 1 the one to go on with.
  EXPECT_EQ(nv::CurrentRecord(journal, 112), 1u);

  // A complete header with a torn count: the walk ends as a full queue instead of wrapping.
  for (UINT64 count : {~0ull, 0x100ull, 0x2000000000000000ull}) {
    Bytes damaged = Journal();
    AddGroup(damaged, 32, kComplete, {kTargetDone});
    std::memcpy(&damaged[32 + offsetof(nv::GroupHeader, NumberOfWrites)], &count, 8);
    const auto stuck = nv::CurrentGroup(damaged);
    EXPECT_TRUE(stuck.queue_full) << count;
    EXPECT_EQ(stuck.header_offset, 32u);
  }
}

TEST(InterruptedWrite, IsReportedOnlyWhenTheSpareHoldsTheWholeNewImage) {
  // Counted from the spare, this distance leads back to the start of the flash, where the store's
  // volume begins.
  const INT64 to_store = -INT64{nv::kSpareOffset};
  struct Case {
    const char* what;
    std::vector<UINT8> records;
    UINT8 group_state;
    std::optional<UINT64> target;
  };
  // A write is reported in one state alone: the spare is finished and the target is not. Before
  // that the old data still stands in its place, and afterwards the new data does. In the second
  // case record 1 has the distance 0x1000, so its target is 0x1000 past the start of the spare.
  const Case cases[] = {
      {"only a complete group", {kTargetDone}, kComplete, std::nullopt},
      {"second record waits for its target",
       {kTargetDone, kSpareDone},
       kOpen,
       nv::kSpareAddress + 0x1000},
      {"spare never finished", {kFresh}, kOpen, std::nullopt},
      {"only the completion missing", {kTargetDone}, kOpen, std::nullopt},
  };
  // The spare is erased so that no copy of the working block can be found in it, which the last
  // part of this test is about.
  const Bytes spare(nv::kSpareSize, 0xFF);
  for (const Case& c : cases) {
    Bytes journal = Journal();
    AddGroup(journal, 32, c.group_state, c.records, {to_store, 0x1000});
    auto found = nv::FindInterruptedWrite(journal, spare);
    // The assertion comes first, so that below both optionals are known to hold a value when one
    // does.
    ASSERT_EQ(found.has_value(), c.target.has_value()) << c.what;
    if (found) EXPECT_EQ(found->target_address, *c.target) << c.what;
  }
  // The working block itself was being replaced and its copy lies at the top of the spare.
  Bytes copy_in_spare(nv::kSpareSize, 0xFF);
  const auto header = nv::ValidWorkspaceHeader();
  std::memcpy(&copy_in_spare[0x41000], &header, sizeof(header));
  // The journal itself is erased here, so the answer rests on the header found in the spare.
  auto found = nv::FindInterruptedWrite(Bytes(nv::kJournalSize, 0xFF), copy_in_spare);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->target_address, nv::kFlashBase);
}

TEST(FlashBlockDevice, FormatsBlankOrWrongSizedVolumesAndServesTheBlockMap) {
  sim::SimFlash flash;
  auto device = nv::FlashBlockDevice::Start(flash);
  ASSERT_TRUE(device.has_value());
  // A blank flash must end up byte for byte like the formatter's own output.
  EXPECT_EQ(flash.bytes(), FormattedVolume());

  // A volume header for 0x40000 bytes is replaced by the whole volume's.
  nv::VolumeHeader small = nv::VolumeHeaderTemplate();
  // The length and the block count agree, 0x40 blocks of 0x1000 bytes, and the checksum is made
  // right below. The header is then valid in itself, and just its size can lead to a new format.
  small.Header.FvLength = 0x40000;
  small.Header.BlockMap[0].NumBlocks = 0x40;
  // The field is part of the sum, so it is zeroed before the sum is taken. Its final value brings
  // the 16-bit sum of the header to 0.
  small.Header.Checksum = 0;
  small.Header.Checksum = static_cast<UINT16>(0 - nv::Sum16(BytesOf(small)));
  std::fill(flash.bytes().begin(), flash.bytes().end(), 0xFF);
  std::memcpy(flash.bytes().data(), &small, sizeof(small));
  // A programmed byte far behind the header shows that the format replaces the contents too, not
  // the header alone.
  flash.bytes()[0x20000] = 0x00;
  device = nv::FlashBlockDevice::Start(flash);
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(flash.bytes(), FormattedVolume());

  auto& blocks = **device;
  EXPECT_EQ(blocks.GetBlockSize(0x80)->block_size, 0x1000u);
  // The volume has 0x84 blocks, so 4 are left from block 0x80 on, and 0x84 is the first number
  // that is refused.
  EXPECT_EQ(blocks.GetBlockSize(0x80)->blocks, 4u);
  EXPECT_EQ(blocks.GetBlockSize(0x84).error(), EFI_INVALID_PARAMETER);
  flash.bytes()[0x80000] = 0;
  // The second range starts inside the volume and ends one block past it. The byte set to 0 above
  // lies in block 0x80 and would read 0xFF if the blocks that do exist had been erased.
  const ::EraseRange too_far[] = {{0x10, 1}, {0x80, 5}};
  EXPECT_EQ(blocks.EraseBlocks(too_far).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(flash.bytes()[0x80000], 0);
  // The block number is checked even when no bytes are asked for.
  EXPECT_EQ(blocks.Read(0x400, 0, MutableByteView()).error(), EFI_INVALID_PARAMETER);
  // The volume cannot disable writes (no WRITE_DISABLED_CAP) and its capabilities are fixed.
  EXPECT_EQ(*blocks.SetAttributes(nv::kVolumeAttributes), nv::kVolumeAttributes);
  EXPECT_EQ(blocks.SetAttributes(nv::kVolumeAttributes & ~EFI_FVB2_WRITE_STATUS).error(),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(blocks.SetAttributes(nv::kVolumeAttributes ^ EFI_FVB2_MEMORY_MAPPED).error(),
            EFI_INVALID_PARAMETER);
  // A memory-mapped node takes 24 bytes and the end node 4. The leading 1 is the type of a
  // hardware node.
  EXPECT_EQ(blocks.DevicePath().size(), 28u);
  EXPECT_EQ(blocks.DevicePath()[0], 1);
}

TEST(FlashBlockDevice, AFailedAllocationStopsTheStartCleanly) {
  sim::SimFlash flash;
  // Runs the start again and again with an allocation failing, and hands over the result together
  // with whether memory was refused in that run.
  ForEachAllocationFailure([&] { return nv::FlashBlockDevice::Start(flash); },
                           [](const auto& device, bool starved) {
                             if (starved) EXPECT_EQ(device.error(), EFI_OUT_OF_RESOURCES);
                           });
  // A start that broke off halfway must have given back what it had already taken.
  EXPECT_EQ(TheTestAllocator().LiveBlocks(), 0u);
}

TEST(FlashBlockDevice, LeavesAHalfFinishedStoreRebuildForTheJournalToFinish) {
  sim::SimFlash flash;
  flash.bytes() = FormattedVolume();
  // The journal says the spare holds the new store and the copy to the first block is due; the
  // first block was already erased.
  Bytes journal = Journal();
  // The distance leads from the spare to the first block, and the record's state says that the
  // copy there is still to come.
  AddGroup(journal, 32, kOpen, {kSpareDone}, {-INT64{nv::kSpareOffset}});
  std::memcpy(&flash.bytes()[nv::kJournalOffset], journal.data(), journal.size());
  // This takes the volume header with it, so the flash looks like the blank one that the start
  // formats. The journal has to be consulted first, or the format would wipe the new store out of
  // the spare.
  std::fill_n(flash.bytes().begin(), nv::kBlockSize, 0xFF);
  flash.bytes()[nv::kSpareOffset + 0x100] = 0x12;
  const Bytes before = flash.bytes();
  auto device = nv::FlashBlockDevice::Start(flash);
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(flash.bytes(), before);
  // The header in flash is erased, so the length must come from somewhere else.
  EXPECT_EQ((*device)->VolumeHeader().FvLength, nv::kVolumeSize);
}

// The library's entropy: each byte the timer's low byte, read at least three ticks after the
// one before, also where the 24-bit counter wraps; seeding takes its bytes from the timer it
// names.
TEST(TimerEntropy, EachByteIsReadThreeTicksAfterTheLast) {
  sim::ScopedMachine machine;
  sim::PmTimer timer(*machine, 0x600);
  // This is 16 ticks before the 24-bit counter wraps. The 20 gaps between the 21 bytes take at
  // least 60 ticks, so the wrap falls inside the run.
  timer.counter = 0x00FFFFF0;
  std::vector<uint8_t> noise(21, 0);
  crypto::GatherTimerNoise(0x608, noise);
  for (size_t at = 1; at < noise.size(); ++at) {
    // The difference is cut back to 8 bits, so it also holds where the low byte wraps: from 0xFE
    // to 0x02 is 4.
    EXPECT_GE(uint8_t(noise[at] - noise[at - 1]), 3) << "byte " << at;
  }
  // The first byte is read at once, without a wait before it.
  EXPECT_EQ(noise[0], 0xF0);

  const uint32_t before = timer.counter;
  crypto::SeedFromTimer(0x608);
  EXPECT_EQ(crypto::TimerEntropyPort(), 0x608);
  EXPECT_GE(timer.counter - before, crypto::kTimerSeedBytes * 4) << "a read and a wait a byte";
}

TEST(CryptoMemory, RefusesSizesThatWrapAndKeepsThePrefixOnShrinking) {
  const size_t before = TheTestAllocator().LiveBlocks();
  // Anything added to this size beyond 5 bytes wraps to a tiny one, and the caller would get a
  // block far too small.
  EXPECT_EQ(nv::CryptoMalloc(SIZE_MAX - 5), nullptr);
  auto* block = static_cast<uint8_t*>(nv::CryptoMalloc(8));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 8; ++i) block[i] = static_cast<uint8_t>(i + 1);
  auto* smaller = static_cast<uint8_t*>(nv::CryptoRealloc(block, 3));
  ASSERT_NE(smaller, nullptr);
  EXPECT_EQ(smaller[2], 3);
  // A new size of 0 frees the block and returns null. The count of live blocks at the end shows
  // that it was really released.
  EXPECT_EQ(nv::CryptoRealloc(smaller, 0), nullptr);
  nv::CryptoFree(nullptr);
  EXPECT_EQ(TheTestAllocator().LiveBlocks(), before);
}

TEST(SmramBufferGuard, KeepsBuffersOutOfSmramAndLaterInsideTheCapturedMap) {
  nv::SmramBufferGuard guard;
  const nv::MemoryRange smram[] = {{0x7F000000, 0x1000000}};
  ASSERT_TRUE(guard.Start(smram, 52).has_value());  // capped at 48 bits
  // The last address that 48 bits can reach. With the 52 bits asked for, two bytes from here would
  // still be accepted.
  const UINT64 top = (UINT64{1} << 48) - 1;
  struct Case {
    UINT64 address, length;
    bool outside;
  };
  // Before the lock a buffer has to stay clear of SMRAM and below the address limit. Both limits
  // are tested to the byte: 0x7EFFF000 + 0x1000 ends exactly where SMRAM begins, and one byte more
  // reaches into it.
  const Case before_lock[] = {
      {top, 0, true},
      {top, 1, true},
      {top, 2, false},
      {0x7EFFF000, 0x1000, true},
      {0x7EFFF000, 0x1001, false},
      {0x7F800000, 16, false},
      {0x100000, 0x1000, true},
  };
  for (const Case& c : before_lock) {
    EXPECT_EQ(guard.IsOutsideSmram(c.address, c.length), c.outside) << std::hex << c.address;
  }
  const nv::MemoryRange map[] = {{0x200000, 0x10000}, {0x300000, 0x1000}};
  const nv::MemoryRange read_only[] = {{0x300000, 0x1000}};
  ASSERT_TRUE(guard.CaptureMemoryMap(map, {}, read_only).has_value());
  // From here on a buffer must also lie inside the captured map. The range at 0x100000 was
  // accepted above and is refused now.
  guard.NoteReadyToLock();
  EXPECT_FALSE(guard.IsOutsideSmram(0x100000, 0x1000)) << "in no captured entry";
  EXPECT_TRUE(guard.IsOutsideSmram(0x200000, 0x10000));
  // The entry ends at 0x210000 and this buffer one byte later.
  EXPECT_FALSE(guard.IsOutsideSmram(0x20F000, 0x1001));
  EXPECT_FALSE(guard.IsOutsideSmram(0x300000, 16)) << "read-only runtime memory";
}

// Firmware maps as the end of DXE reports them, built up by a test.
class TestMemoryMaps final : public nv::FirmwareMemoryMaps {
 public:
  static constexpr size_t kDescriptorSize = 48;  // wider than the record, as firmware may report

  void AddEntry(UINT32 type, UINT64 start, UINT64 pages, UINT64 attributes = 0) {
    // The 0xEE filling stays in the padding, the virtual address at offset 16 and the 8 bytes
    // behind the record. Code that steps by its own 40-byte record size instead of the reported 48
    // would read it as data.
    Bytes entry(kDescriptorSize, 0xEE);
    std::memcpy(entry.data(), &type, 4);
    std::memcpy(entry.data() + 8, &start, 8);
    std::memcpy(entry.data() + 24, &pages, 8);
    std::memcpy(entry.data() + 32, &attributes, 8);
    map.insert(map.end(), entry.begin(), entry.end());
  }

  Result<Buffer> MemoryMap(size_t& descriptor_size) override {
    // This lets a test play firmware that cannot deliver its map.
    if (map_fails) return Failure(EFI_DEVICE_ERROR);
    descriptor_size = kDescriptorSize;
    return Buffer::CopyOf(map);
  }
  Result<Vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR>> MemorySpaceMap() override {
    Vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> copy;
    for (const auto& descriptor : memory_space) TRY(copy.Append(descriptor));
    return copy;
  }
  // Returns a view of the member, which stays good as long as the table is not changed.
  ByteView MemoryAttributesTable() override { return attributes_table; }

  Bytes map;
  std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> memory_space;
  Bytes attributes_table;
  bool map_fails = false;
};

TEST(MemoryMapCapture, KeepsRuntimeAndReservedMemoryLessUntestedAndReadOnlyRanges) {
  // These are the bits of the memory space map that say a range is present, initialized and
  // tested.
  constexpr UINT64 kPresent = UINT64{1} << 56, kInitialized = UINT64{1} << 57,
                   kTested = UINT64{1} << 58;
  TestMemoryMaps maps;
  maps.AddEntry(7, 0x100000, 0x100);               // conventional: not kept
  maps.AddEntry(6, 0x200000, 0x10);                // runtime data
  maps.AddEntry(5, 0x300000, 0x1, EFI_MEMORY_RO);  // runtime code, read-only
  maps.AddEntry(10, 0x400000, 0x4);                // ACPI NVS
  // The entry covers 0x500000 to 0x510000; the memory space map below cuts the untested page at
  // 0x508000 out of it.
  maps.AddEntry(0, 0x500000, 0x10);                // reserved, partly untested
  maps.AddEntry(6, 0xFFFFFFFFFFFFF000, 0x2);       // passes 2^64: left out
  // The first range lacks the tested bit and is taken away. The second has all three, so the
  // runtime data at 0x200000 stays although the two maps overlap.
  maps.memory_space = {
      {0x508000, 0x1000, kPresent | kInitialized, 0, EfiGcdMemoryTypeReserved, nullptr, nullptr},
      {0x200000, 0x1000, kPresent | kInitialized | kTested, 0, EfiGcdMemoryTypeReserved, nullptr,
       nullptr},
  };
  // The attributes table lists the read-only entry, then claims entries it does not hold.
  const UINT32 header[4] = {1, 5, TestMemoryMaps::kDescriptorSize, 0};
  // The header claims five entries of 48 bytes, but one follows. The reader has to stop where the
  // bytes end, whatever the count says.
  maps.attributes_table.assign(reinterpret_cast<const uint8_t*>(header),
                               reinterpret_cast<const uint8_t*>(header) + sizeof(header));
  // Entry 2 of the map is the runtime code at 0x300000, copied with its full 48 bytes.
  maps.attributes_table.insert(maps.attributes_table.end(),
                               maps.map.begin() + 2 * TestMemoryMaps::kDescriptorSize,
                               maps.map.begin() + 3 * TestMemoryMaps::kDescriptorSize);

  nv::SmramBufferGuard guard;
  // There is no SMRAM here, so a refusal below comes from the captured maps.
  ASSERT_TRUE(guard.Start({}, 48).has_value());
  nv::CaptureMemoryMaps(maps, guard);
  // The maps are captured before the lock, which is when the guard begins to hold buffers against
  // them.
  guard.NoteReadyToLock();
  struct Case {
    UINT64 address, length;
    bool outside;
  };
  // The buffers go right up to the edges of what was kept. 0x403000 + 0x1000 is the last page of
  // the ACPI entry. 0x500000 + 0x8000 ends where the untested page begins, while 0x507000 + 0x2000
  // runs into it.
  const Case cases[] = {
      {0x100000, 0x10, false},   {0x200000, 0x10000, true}, {0x20F000, 0x1001, false},
      {0x300000, 0x10, false},   {0x403000, 0x1000, true},  {0x500000, 0x8000, true},
      {0x507000, 0x2000, false}, {0x200000, 0x1000, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(guard.IsOutsideSmram(c.address, c.length), c.outside) << std::hex << c.address;
  }

  // The range at 0x200000 was accepted a moment ago. A new capture replaces the old one even when
  // it fails, so the guard then refuses buffers and does not rely on an outdated map.
  maps.map_fails = true;
  nv::CaptureMemoryMaps(maps, guard);
  EXPECT_FALSE(guard.IsOutsideSmram(0x200000, 0x10)) << "a map that failed keeps nothing";
}

}  // namespace
