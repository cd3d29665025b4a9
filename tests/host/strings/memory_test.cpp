// Memory, GUID, list, sort and port primitives.
#include "base/memory.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "base/big_endian.h"
#include "base/bytes.h"
#include "base/divide.h"
#include "base/list.h"
#include "base/pages.h"
#include "base/port_io.h"
#include "base/sort.h"
#include "tests/host/sim/machine.h"
#include "tests/host/support/test_allocator.h"

namespace {

std::array<UINT8, 16> Counting() {
  std::array<UINT8, 16> bytes;
  std::iota(bytes.begin(), bytes.end(), 0);
  return bytes;
}

TEST(CopyBuffer, OverlappingRangesComeOutRightEitherWay) {
  auto up = Counting();
  CopyBuffer(up.data() + 3, up.data(), 10);
  EXPECT_EQ(std::vector<UINT8>(up.begin() + 3, up.begin() + 13),
            std::vector<UINT8>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  auto down = Counting();
  CopyBuffer(down.data(), down.data() + 3, 10);
  EXPECT_EQ(std::vector<UINT8>(down.begin(), down.begin() + 10),
            std::vector<UINT8>({3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(down[10], 10);
  EXPECT_EQ(CopyBuffer(nullptr, nullptr, 0), nullptr);
}

TEST(CompareBuffers, GivesTheDifferenceOfTheFirstUnequalBytes) {
  const UINT8 low[] = {7, 0x01, 0};
  const UINT8 high[] = {7, 0xFF, 0};
  EXPECT_EQ(CompareBuffers(low, high, 3), -254);
  EXPECT_EQ(CompareBuffers(high, low, 3), 254);
  EXPECT_EQ(CompareBuffers(low, high, 1), 0);
  EXPECT_EQ(CompareBuffers(low, high, 0), 0);
  // The same range is equal without being read.
  EXPECT_EQ(CompareBuffers(nullptr, nullptr, 16), 0);
}

TEST(FillBuffer, FillsBytesAndWholeSixteenBitValues) {
  UINT8 bytes[6] = {9, 9, 9, 9, 9, 9};
  FillBuffer16(bytes, 5, 0xA1B2);
  EXPECT_EQ(std::vector<UINT8>(bytes, bytes + 6),
            std::vector<UINT8>({0xB2, 0xA1, 0xB2, 0xA1, 9, 9}));
  FillBuffer(bytes + 1, 3, 0x55);
  ZeroBuffer(bytes, 1);
  EXPECT_EQ(std::vector<UINT8>(bytes, bytes + 6), std::vector<UINT8>({0, 0x55, 0x55, 0x55, 9, 9}));
}

TEST(Unaligned, LoadsStoresAndGuidsWorkAtAnyAddress) {
  alignas(8) UINT8 bytes[40] = {};
  StoreUnaligned64(bytes + 1, 0x1122334455667788);
  EXPECT_EQ(LoadUnaligned64(bytes + 1), 0x1122334455667788u);
  EXPECT_EQ(LoadUnaligned32(bytes + 3), 0x33445566u);
  EXPECT_EQ(ReverseBytes32(0x11223344), 0x44332211u);

  const EFI_GUID guid = {
      0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
  EXPECT_EQ(CopyGuidValue(bytes + 3, &guid), bytes + 3);
  EXPECT_TRUE(IsSameGuid(bytes + 3, &guid));
  CopyGuidValue(bytes + 21, bytes + 3);
  EXPECT_TRUE(IsSameGuid(bytes + 21, &guid));
  bytes[21 + 15] ^= 1;
  EXPECT_FALSE(IsSameGuid(bytes + 21, &guid));
}

TEST(Divide, The32BitWayGivesWhatTheProcessorGives) {
  const UINT64 values[] = {0,           1,
                           9,           10,
                           65535,       65536,
                           0xFFFFFFFF,  0x100000000,
                           0x10000FFFF, 1234567890123456789,
                           1ull << 63,  ~UINT64{0} - 1,
                           ~UINT64{0}};
  const UINT64 divisors[] = {1,          3,           10,         16,
                             255,        65535,       65536,      0x12345,
                             0xFFFFFFFF, 0x100000000, 1ull << 63, (1ull << 63) + 1,
                             ~UINT64{0}};
  for (UINT64 divisor : divisors) {
    for (UINT64 dividend : values) {
      const Division division = DivideIn32Bits(dividend, divisor);
      EXPECT_EQ(division.Quotient, dividend / divisor) << dividend << " / " << divisor;
      EXPECT_EQ(division.Remainder, dividend % divisor) << dividend << " % " << divisor;
    }
  }
  EXPECT_EQ(DivideRoundingUp(0x10001, 0x1000), 17u);
  EXPECT_EQ(DivideRoundingUp(0x10000, 0x1000), 16u);
}

TEST(PagesFor, CountsAPartPageAndDoesNotOverflowNearTheTop) {
  const struct {
    UINT64 bytes;
    UINT64 pages;
  } cases[] = {{0, 0},
               {1, 1},
               {EFI_PAGE_SIZE, 1},
               {EFI_PAGE_SIZE + 1, 2},
               {UINT64{1} << 32, UINT64{1} << 20},
               {~UINT64{0}, UINT64{1} << 52}};
  for (const auto& c : cases) EXPECT_EQ(PagesFor(c.bytes), c.pages) << c.bytes;
  // A mask from the page constants keeps the high half of an address on IA32 as well.
  EXPECT_EQ(AlignDown(0x123456789ABCull, EFI_PAGE_SIZE), 0x123456789000ull);
  EXPECT_EQ(0x123456789ABCull & ~EFI_PAGE_MASK, 0x123456789000ull);
}

TEST(BigEndian, TheMostSignificantByteComesFirst) {
  uint8_t bytes[6] = {};
  StoreBig16(bytes, 0x0102);
  StoreBig32(bytes + 2, 0x03040506);
  const uint8_t expected[] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(std::memcmp(bytes, expected, sizeof(expected)), 0);
  EXPECT_EQ(LoadBig16(bytes), 0x0102);
  EXPECT_EQ(LoadBig32(bytes + 2), 0x03040506u);
}

// Lists: records with their node first, and a check that a list is a consistent ring.
struct Item {
  ListNode Link;
  int value;
};

class TestList {
 public:
  explicit TestList(int count = 5) : items(count) {
    InitListHead(&head);
    for (int i = 0; i < count; ++i) {
      items[i].value = i;
      AppendListNode(&head, &items[i].Link);
    }
  }

  // The values forwards; fails the test when a backward link disagrees.
  std::vector<int> Values() const {
    std::vector<int> values;
    for (const ListNode* node = FirstListNode(&head); node != &head;
         node = NextListNode(&head, node)) {
      EXPECT_EQ(node->Forward->Back, node);
      EXPECT_EQ(node->Back->Forward, node);
      values.push_back(reinterpret_cast<const Item*>(node)->value);
    }
    EXPECT_EQ(head.Forward->Back, &head);
    return values;
  }

  ListNode head;
  std::vector<Item> items;
};

TEST(List, WalksBothWaysAndUnlinksLeavingTheNodeAsItWas) {
  TestList list;
  EXPECT_EQ(list.Values(), std::vector<int>({0, 1, 2, 3, 4}));
  std::vector<int> backwards;
  for (ListNode* node = list.head.Back; node != &list.head;
       node = PreviousListNode(&list.head, node)) {
    backwards.push_back(reinterpret_cast<Item*>(node)->value);
  }
  EXPECT_EQ(backwards, std::vector<int>({4, 3, 2, 1, 0}));

  ListNode* removed = &list.items[2].Link;
  EXPECT_EQ(UnlinkListNode(removed), &list.items[3].Link);
  EXPECT_EQ(removed->Forward, &list.items[3].Link);
  EXPECT_EQ(removed->Back, &list.items[1].Link);
  EXPECT_EQ(list.Values(), std::vector<int>({0, 1, 3, 4}));

  ListNode empty;
  InitListHead(&empty);
  EXPECT_TRUE(IsEmptyList(&empty));
  EXPECT_EQ(FirstListNode(&empty), &empty);
  EXPECT_FALSE(IsEmptyList(&list.head));
}

TEST(List, ExchangeSwapsAnyTwoNodesOfOneList) {
  for (int first = 0; first < 5; ++first) {
    for (int second = 0; second < 5; ++second) {
      TestList list;
      std::vector<int> expected = {0, 1, 2, 3, 4};
      std::swap(expected[first], expected[second]);
      EXPECT_EQ(ExchangeListNodes(&list.items[first].Link, &list.items[second].Link),
                &list.items[second].Link);
      EXPECT_EQ(list.Values(), expected) << first << " with " << second;
    }
  }
}

INTN CompareInts(const void* a, const void* b) {
  return INTN{*static_cast<const int*>(a)} - INTN{*static_cast<const int*>(b)};
}

INTN NeverCalled(const void*, const void*) {
  ADD_FAILURE() << "compared";
  return 0;
}

TEST(QuickSort, SortsEveryShapeOfInput) {
  std::vector<int> shuffled(1000);
  std::iota(shuffled.begin(), shuffled.end(), 0);
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  std::vector<int> descending(300);
  std::iota(descending.rbegin(), descending.rend(), 0);
  const std::vector<std::vector<int>> inputs = {
      {3, 1, 2}, {1, 2, 3}, {2, 2, 1, 1, 2}, {5, -5}, shuffled, descending,
  };
  for (std::vector<int> values : inputs) {
    std::vector<int> expected = values;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(QuickSortElements(values.data(), values.size(), sizeof(int), CompareInts),
              EFI_SUCCESS);
    EXPECT_EQ(values, expected);
  }
  int one = 1;
  EXPECT_EQ(QuickSortElements(&one, 1, sizeof(int), NeverCalled), EFI_SUCCESS);
  EXPECT_EQ(QuickSortElements(nullptr, 0, sizeof(int), NeverCalled), EFI_SUCCESS);
}

TEST(QuickSort, WithoutScratchMemoryLeavesTheArrayAndSaysSo) {
  int values[] = {3, 1, 2};
  TheTestAllocator().FailAfter(0);
  EXPECT_EQ(QuickSortElements(values, 3, sizeof(int), CompareInts), EFI_OUT_OF_RESOURCES);
  TheTestAllocator().Reset();
  EXPECT_EQ(values[0], 3);
}

// Input in order puts every pivot at the end; the sort must still fit a firmware-sized stack.
TEST(QuickSort, InputInOrderFitsASmallStack) {
  static std::vector<int> values(6000);
  std::iota(values.begin(), values.end(), 0);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, size_t{128} * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void*) -> void* {
                  int scratch;
                  QuickSortRange(values.data(), values.size(), sizeof(int), CompareInts, &scratch);
                  return nullptr;
                },
                nullptr),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
}

// A port device that records each access.
class RecordingPorts : public sim::PortDevice {
 public:
  uint32_t ReadPort(uint16_t port, int width) override {
    accesses.push_back({port, width, 0});
    return 0x89ABCDEF;
  }
  void WritePort(uint16_t port, int width, uint32_t value) override {
    accesses.push_back({port, width, value});
  }
  struct Access {
    uint16_t port;
    int width;
    uint32_t value;
    bool operator==(const Access&) const = default;
  };
  std::vector<Access> accesses;
};

TEST(PortAccess, EachWidthIsOneAccessAndThereIsNo64BitPort) {
  sim::ScopedMachine machine;
  RecordingPorts ports;
  machine->MapPorts(0x80, 8, ports);
  EXPECT_EQ(ReadPort8(0x80), 0xEF);
  EXPECT_EQ(ReadPort16(0x82), 0xCDEF);
  EXPECT_EQ(ReadPort32(0x84), 0x89ABCDEFu);
  EXPECT_EQ(WritePort16(0x86, 0x1234), 0x1234);
  EXPECT_EQ(ReadPort64(0x80), 0u);
  using Access = RecordingPorts::Access;
  EXPECT_EQ(ports.accesses,
            std::vector<Access>({{0x80, 1, 0}, {0x82, 2, 0}, {0x84, 4, 0}, {0x86, 2, 0x1234}}));
}

TEST(MmioAccess, ReachesTheRegisterAtEachWidth) {
  sim::ScopedMachine machine;
  machine->AddRam(0x1000, 0x100);
  auto* base = reinterpret_cast<volatile UINT8*>(0x1000);
  EXPECT_EQ(WriteMmio64(base + 8, 0x0102030405060708), 0x0102030405060708u);
  EXPECT_EQ(ReadMmio32(base + 8), 0x05060708u);
  EXPECT_EQ(WriteMmio16(base + 8, 0xAAAA), 0xAAAA);
  EXPECT_EQ(WriteMmio8(base + 15, 0xBB), 0xBB);
  EXPECT_EQ(WriteMmio32(base + 16, 7), 7u);
  EXPECT_EQ(ReadMmio64(base + 8), 0xBB0203040506AAAAu);
  EXPECT_EQ(ReadMmio16(base + 14), 0xBB02);
  EXPECT_EQ(ReadMmio8(base + 16), 7);
}

}  // namespace
