// The status-code router's handler tables and the memory log, over a HOB list in host memory.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "base/hob_list.h"
#include "pei/status_code/handler_tables.h"
#include "pei/status_code/memory_log.h"

namespace {

using status_code::HandlerTables;
using status_code::MemoryLog;

// Both classes under test reach HOBs only through this access object. Its two overrides go to one
// builder, so a test can read back from the same list what the tables or the log stored there.
class ListInMemory final : public status_code::HobAccess {
 public:
  ListInMemory() : memory_(0x4000), builder_(*HobListBuilder::Start(memory_, 0)) {}
  MutableByteView HobList() override { return builder_.MutableList(); }
  Result<MutableByteView> CreateGuidHob(const EFI_GUID& name, size_t size) override {
    return builder_.AppendGuid(name, size);
  }
  // `count` doubles as the index of the next match to ask for. With two HOBs of the name, the
  // calls ask for 0, 1 and 2, and the last finds nothing. A lookup that fails ends the count as
  // well.
  size_t Count(const EFI_GUID& name) {
    size_t count = 0;
    while (auto hob = FindGuidHob(builder_.List(), name, count)) {
      if (!*hob) break;
      ++count;
    }
    return count;
  }

 private:
  // Must stay declared before `builder_`: members are initialised in declaration order, and the
  // builder is started on these bytes.
  std::vector<uint8_t> memory_;
  HobListBuilder builder_;
};

// Handlers are told apart by their address: a table of distinct functions.
std::vector<int> g_called;

// The callback type carries no context of the caller's, so a handler can only report through the
// global `g_called`. Each N gives a separate function that leaves its own number there.
template <int N>
EFI_STATUS EFIAPI Handler(const EFI_PEI_SERVICES**, EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE,
                          UINT32, const EFI_GUID*, const EFI_STATUS_CODE_DATA*) {
  g_called.push_back(N);
  return EFI_SUCCESS;
}

// The pack expands in order, so the handler at index i is the one that records i. The tests rely
// on this when they compare numbers with positions.
template <int... N>
std::vector<EFI_PEI_RSC_HANDLER_CALLBACK> HandlersOf(std::integer_sequence<int, N...>) {
  return {&Handler<N>...};
}

const std::vector<EFI_PEI_RSC_HANDLER_CALLBACK>& Handlers() {
  static const auto handlers = HandlersOf(std::make_integer_sequence<int, 70>{});
  return handlers;
}

// Clears the record first, so the result covers this walk alone, and returns a copy that a later
// walk does not change.
std::vector<int> Routed(HandlerTables& tables) {
  g_called.clear();
  tables.ForEach([](EFI_PEI_RSC_HANDLER_CALLBACK handler) {
    handler(nullptr, EFI_PROGRESS_CODE, 0, 0, nullptr, nullptr);
  });
  return g_called;
}

TEST(StatusCodeHandlers, RegisterFillsTablesInOrderAndRefusesDuplicates) {
  ListInMemory hobs;
  HandlerTables tables(hobs);
  ASSERT_TRUE(tables.Start().has_value());
  for (int i = 0; i < 65; ++i) ASSERT_TRUE(tables.Register(Handlers()[i]).has_value()) << i;
  EXPECT_EQ(hobs.Count(status_code::kHandlerTableGuid), 2u);  // the 65th opened a second one
  std::vector<int> all(65);
  for (int i = 0; i < 65; ++i) all[i] = i;
  EXPECT_EQ(Routed(tables), all);
  // Handler 64 sits in the second table and handler 3 in the first, so the search for duplicates
  // has to cover both.
  EXPECT_EQ(tables.Register(Handlers()[64]).error(), EFI_ALREADY_STARTED);
  EXPECT_EQ(tables.Register(Handlers()[3]).error(), EFI_ALREADY_STARTED);
  EXPECT_EQ(tables.Register(nullptr).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(tables.Unregister(nullptr).error(), EFI_INVALID_PARAMETER);
}

TEST(StatusCodeHandlers, AGapIsReusedOnlyOnceItsTableIsFull) {
  ListInMemory hobs;
  HandlerTables tables(hobs);
  ASSERT_TRUE(tables.Start().has_value());
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(tables.Register(Handlers()[i]).has_value());
  ASSERT_TRUE(tables.Unregister(Handlers()[3]).has_value());
  EXPECT_EQ(tables.Unregister(Handlers()[3]).error(), EFI_NOT_FOUND);
  ASSERT_TRUE(tables.Register(Handlers()[5]).has_value());
  EXPECT_EQ(Routed(tables), (std::vector<int>{0, 1, 2, 4, 5}));  // at index 5, not 3

  // Indexes 0 to 5 are used up, so these 58 handlers take 6 to 63 and leave index 3 as the one
  // free entry.
  for (int i = 6; i < 64; ++i) ASSERT_TRUE(tables.Register(Handlers()[i]).has_value());
  ASSERT_TRUE(tables.Register(Handlers()[64]).has_value());  // the table is full: the gap
  EXPECT_EQ(hobs.Count(status_code::kHandlerTableGuid), 1u);
  const auto routed = Routed(tables);
  ASSERT_EQ(routed.size(), 64u);
  EXPECT_EQ(routed[3], 64);
}

TEST(StatusCodeHandlers, AHandlerRegisteredDuringTheWalkIsCalledInIt) {
  ListInMemory hobs;
  HandlerTables tables(hobs);
  ASSERT_TRUE(tables.Start().has_value());
  ASSERT_TRUE(tables.Register(Handlers()[1]).has_value());
  g_called.clear();
  // Handler 1's turn appends 9. On 9's own turn the same registration is a duplicate, and its
  // refusal is dropped, so the walk ends after two calls.
  tables.ForEach([&](EFI_PEI_RSC_HANDLER_CALLBACK handler) {
    handler(nullptr, 0, 0, 0, nullptr, nullptr);
    (void)tables.Register(Handlers()[9]);  // as a handler could
  });
  EXPECT_EQ(g_called, (std::vector<int>{1, 9}));
}

TEST(StatusCodeMemoryLog, RecordsWrapAfterEightyFiveAndCountThePackets) {
  ListInMemory hobs;
  MemoryLog log(hobs);
  ASSERT_TRUE(log.Start().has_value());
  // Records 0 to 84 fill the packet. The one with i = 85 goes back to entry 0, which leaves the
  // next index at 1 and the packet count at 1.
  for (UINT32 i = 0; i < 86; ++i) log.Record(EFI_PROGRESS_CODE, 0x1000 + i, i);
  const auto hob = FindGuidHob(hobs.HobList(), status_code::kMemoryLogGuid);
  ASSERT_TRUE(hob.has_value() && hob->has_value());
  const auto packet = LoadFrom<status_code::StatusCodeMemoryPacket>((*hob)->data);
  EXPECT_EQ(packet.PacketIndex, 1);
  EXPECT_EQ(packet.RecordIndex, 1);
  EXPECT_EQ(packet.RecordCapacity, 85u);
  EXPECT_EQ(packet.Records[0].Value, 0x1000u + 85);  // the 86th
  EXPECT_EQ(packet.Records[84].Value, 0x1000u + 84);
  EXPECT_EQ(packet.Records[1].Instance, 1u);
}

TEST(StatusCodeMemoryLog, AnIndexDamagedInTheHobStaysInsideThePacket) {
  ListInMemory hobs;
  MemoryLog log(hobs);
  ASSERT_TRUE(log.Start().has_value());
  const auto hob = *FindGuidHob(hobs.HobList(), status_code::kMemoryLogGuid);
  // A view into the HOB itself, not a copy: the damage written through it is what the log meets at
  // its next record.
  MutableByteView data = WritableData(hobs.HobList(), *hob);
  const UINT16 wild = 0x7777;
  std::memcpy(data.data() + offsetof(status_code::StatusCodeMemoryPacket, RecordIndex), &wild, 2);
  log.Record(EFI_ERROR_CODE, 5, 0);
  // Loaded only after the record is made, since this takes a copy. The wild index, far past the 85
  // entries, has been replaced: the record went to entry 0 and the next index is 1.
  const auto packet = LoadFrom<status_code::StatusCodeMemoryPacket>(data);
  EXPECT_EQ(packet.Records[0].Value, 5u);
  EXPECT_EQ(packet.RecordIndex, 1);
}

}  // namespace
