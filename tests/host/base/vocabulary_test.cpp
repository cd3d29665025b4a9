// The shared vocabulary: results, views and the owning types whose allocation can fail.
#include <gtest/gtest.h>

#include "base/buffer.h"
#include "base/bytes.h"
#include "base/protocol.h"
#include "base/vector.h"
#include "base/wide_string.h"
#include "tests/host/support/test_allocator.h"

namespace {

// Exercises bounds-checked reading, containers under failing allocations, buffer ownership and
// protocol tables bound to C++ objects. LengthAfterSignature chains two reads so that a failure in
// either comes back through TRY, and Counter serves as a small protocol owner called only through
// its table. The allocation tests work through the test allocator, whose live block count reveals
// leaks.
struct [[gnu::packed]] Header {
  uint32_t signature;
  uint16_t length;
};

Result<uint16_t> LengthAfterSignature(ByteView bytes) {
  ByteReader reader(bytes);
  auto header = TRY(reader.Read<Header>());
  // The bytes Z, E, R, K read as a little-endian number.
  if (header.signature != 0x4B52455A) return Failure(EFI_NOT_FOUND);
  TRY(reader.Take(header.length));
  return header.length;
}

TEST(ByteReader, RefusesEveryReadPastTheEnd) {
  const uint8_t good[] = {'Z', 'E', 'R', 'K', 2, 0, 0xAA, 0xBB};
  EXPECT_EQ(LengthAfterSignature(good), 2);
  // Cuts of 0 to 5 bytes fail while reading the 6-byte header; cuts of 6 and 7 leave the header
  // whole but fall short of the 2 bytes it announces.
  for (size_t cut = 0; cut < sizeof(good); ++cut) {
    EXPECT_FALSE(LengthAfterSignature(ByteView(good, cut)).has_value()) << "cut at " << cut;
  }
  const uint8_t wrong[] = {'N', 'O', 'P', 'E', 0, 0};
  EXPECT_EQ(LengthAfterSignature(wrong).error(), EFI_NOT_FOUND);
}

TEST(ByteReader, WideStringNeedsItsTerminatorInsideTheView) {
  const uint8_t text[] = {'h', 0, 'i', 0, 0, 0, 7};
  ByteReader reader(text);
  auto string = reader.ReadWideString();
  ASSERT_TRUE(string.has_value());
  EXPECT_EQ(string->size(), 2u);
  EXPECT_EQ(reader.Remaining(), 1u);
  // The first four bytes hold both letters but no terminator, so the read must fail and not run
  // on.
  EXPECT_FALSE(ByteReader(ByteView(text, 4)).ReadWideString().has_value());
}

TEST(OwningTypes, AFailedAllocationLeavesTheOldContentsAndLeaksNothing) {
  const size_t before = TheTestAllocator().LiveBlocks();
  ForEachAllocationFailure(
      [] {
        Vector<int> numbers;
        WideString text;
        for (int i = 0; i < 40; ++i) {
          const size_t size_before = numbers.size();
          // A refused append must leave the size as it was; the result tells the check below
          // whether it did.
          if (!numbers.Append(i).has_value()) return numbers.size() == size_before;
          // Each of the i earlier rounds added two characters, so a failure in round i must leave
          // 2 * i.
          if (!text.Append(u"ab").has_value()) return text.size() == 2 * size_t(i);
        }
        return numbers.size() == 40 && text.size() == 80;
      },
      [](bool consistent, bool) { EXPECT_TRUE(consistent); });
  EXPECT_EQ(TheTestAllocator().LiveBlocks(), before);
}

TEST(Buffer, CopyOfAndReleaseHandOwnershipOn) {
  const uint8_t bytes[] = {1, 2, 3};
  auto buffer = Buffer::CopyOf(bytes);
  ASSERT_TRUE(buffer.has_value());
  EXPECT_EQ(buffer->View()[2], 3);
  // Release empties the buffer and passes ownership to the caller, so the test has to free the
  // block through the allocator.
  uint8_t* raw = buffer->Release();
  EXPECT_TRUE(buffer->empty());
  CurrentAllocator().Release(raw);
}

// Declared ahead because the function pointer type names the table that in turn contains it.
struct EFI_COUNTER_PROTOCOL;
using COUNTER_ADD = EFI_STATUS(EFIAPI*)(EFI_COUNTER_PROTOCOL* This, UINTN amount, UINTN* total);
struct EFI_COUNTER_PROTOCOL {
  UINT64 Revision;
  COUNTER_ADD Add;
};

class Counter {
 public:
  Result<> Add(UINTN amount, UINTN* total) {
    // Checked before the addition, so a refused call leaves the running total unchanged.
    if (total == nullptr) return Failure(EFI_INVALID_PARAMETER);
    *total = total_ += amount;
    return {};
  }
  // Ties the table to this object. A caller passes only the table pointer; the thunk reaches the
  // owner from it and turns the Result into an EFI_STATUS.
  ProtocolInstance<EFI_COUNTER_PROTOCOL> protocol{this,
                                                  {.Revision = 1, .Add = Thunk<&Counter::Add>{}}};

 private:
  UINTN total_ = 0;
};

TEST(ProtocolAdapter, TableEntriesReachTheirOwnerAndReturnItsStatus) {
  Counter counter;
  EFI_COUNTER_PROTOCOL* table = counter.protocol.get();
  UINTN total = 0;
  EXPECT_EQ(table->Add(table, 2, &total), EFI_SUCCESS);
  EXPECT_EQ(table->Add(table, 3, &total), EFI_SUCCESS);
  EXPECT_EQ(total, 5u);
  EXPECT_EQ(table->Add(table, 1, nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
