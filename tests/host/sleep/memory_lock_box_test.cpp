// The lock-box area: what a saver records is what a resume finds, and a restore copies exactly
// one box to the place asked for.
#include "pei/lib/memory_lock_box.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "tests/host/sim/machine.h"

namespace {

constexpr EFI_GUID kFirst = {
    0xAF9FFD67, 0xEC10, 0x488A, {0x9D, 0xFC, 0x6C, 0xBF, 0x5E, 0xE2, 0x2C, 0x2E}};
constexpr EFI_GUID kSecond = {
    0x0EF98D3A, 0x3E33, 0x497A, {0xA4, 0x01, 0x77, 0xBE, 0x3E, 0xB7, 0x4F, 0x38}};
// A box's home is where an in-place restore puts its bytes; the copy is where Save is told to find
// them.
constexpr uint64_t kHome = 0x10000;
constexpr uint64_t kCopy = 0x20000;

// The area lives in host memory, while homes and copies lie in simulated RAM. `page` has to be
// declared before `area`, because members are built in declaration order and `area` views its
// bytes.
struct LockBoxTest : testing::Test {
  LockBoxTest()
      : page(pei::kMemoryLockBoxAreaSize), area(MutableByteView(page.data(), page.size())) {
    machine->AddRam(0, 0x100000);
    area.Prepare();
  }
  // The text must fit in the RAM added above, as RamPointer gives null for anything outside it.
  void Fill(uint64_t address, std::string_view text) {
    std::memcpy(machine->RamPointer(address, text.size()), text.data(), text.size());
  }
  std::string At(uint64_t address, size_t size) {
    return std::string(reinterpret_cast<char*>(machine->RamPointer(address, size)), size);
  }

  sim::ScopedMachine machine;
  std::vector<uint8_t> page;
  pei::MemoryLockBoxArea area;
};

TEST_F(LockBoxTest, PrepareWritesTheSignatureOnceAndKeepsEntries) {
  uint32_t signature = 0;
  std::memcpy(&signature, page.data(), 4);
  EXPECT_EQ(signature, pei::kMemoryLockBoxSignature);
  Fill(kCopy, "saved");
  ASSERT_TRUE(area.Save(kFirst, kHome, kCopy, 5, 0));
  // A second call finds the signature already there and must leave the saved entry alone, which
  // the restore below proves.
  area.Prepare();
  char out[5] = {};
  uint64_t length = sizeof(out);
  EXPECT_TRUE(area.Restore(kFirst, out, &length));
  EXPECT_EQ(std::string(out, 5), "saved");
}

TEST_F(LockBoxTest, RestoreChecksItsArgumentsAndTheAttribute) {
  Fill(kCopy, "copy-of-home");
  ASSERT_TRUE(area.Save(kFirst, kHome, kCopy, 12, 0));
  ASSERT_TRUE(area.Save(kSecond, kHome + 0x100, kCopy, 12, pei::kLockBoxRestoreInPlace));
  // The same GUID cannot be saved twice, even with identical arguments.
  EXPECT_EQ(area.Save(kFirst, kHome, kCopy, 12, 0).error(), EFI_ALREADY_STARTED);

  char small[4];
  uint64_t length = sizeof(small);
  EXPECT_EQ(area.Restore(kFirst, small, &length).error(), EFI_BUFFER_TOO_SMALL);
  // The length works both ways: it goes in as the buffer's 4 bytes and comes back as the 12 the
  // box needs.
  EXPECT_EQ(length, 12u);
  // Buffer and length must be given together or both left out. Leaving out both asks for a restore
  // in place, which kFirst refuses because it was saved without that attribute.
  EXPECT_EQ(area.Restore(kFirst, small, nullptr).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(area.Restore(kFirst, nullptr, &length).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(area.Restore(kFirst, nullptr, nullptr).error(), EFI_WRITE_PROTECTED);
  // The home still holds the zeros RAM started with, so the refused restore wrote nothing.
  EXPECT_EQ(At(kHome, 12), std::string(12, '\0'));
  EXPECT_TRUE(area.Restore(kSecond, nullptr, nullptr));
  EXPECT_EQ(At(kHome + 0x100, 12), "copy-of-home");
  constexpr EFI_GUID kAbsent = {1, 2, 3, {}};
  EXPECT_EQ(area.Restore(kAbsent, nullptr, nullptr).error(), EFI_NOT_FOUND);
}

TEST_F(LockBoxTest, AnEntryOfSizeZeroEndsTheListAndRestoreAllTakesOnlyInPlaceBoxes) {
  Fill(kCopy, "AAAA");
  Fill(kCopy + 4, "BBBB");
  ASSERT_TRUE(area.Save(kFirst, kHome, kCopy, 4, 0));
  ASSERT_TRUE(area.Save(kSecond, kHome + 4, kCopy + 4, 4, pei::kLockBoxRestoreInPlace));
  area.RestoreAllInPlace();
  // The two homes are adjacent, so one read covers both: the first four bytes stay zero and only
  // the second box is copied.
  EXPECT_EQ(At(kHome, 8), std::string(4, '\0') + "BBBB");

  // A zeroed first slot hides what follows it, as an area from a damaged save would.
  std::memset(page.data() + pei::kMemoryLockBoxHeaderSize, 0, sizeof(pei::MemoryLockBoxEntry));
  // kSecond's own slot is untouched, but the search stops at the empty slot before it.
  EXPECT_EQ(area.Restore(kSecond, nullptr, nullptr).error(), EFI_NOT_FOUND);
}

TEST_F(LockBoxTest, TheAreaHoldsNinetyTwoEntries) {
  for (uint32_t index = 0; index < 92; ++index) {
    // Each index makes a different GUID, since a repeated one would be refused as already saved.
    const EFI_GUID guid = {index, 0, 0, {}};
    ASSERT_TRUE(area.Save(guid, kHome, kCopy, 1, 0)) << index;
  }
  // Indexes 0 to 91 fill the area, so this new GUID would be entry 93 and fails for lack of room.
  const EFI_GUID one_more = {92, 0, 0, {}};
  EXPECT_EQ(area.Save(one_more, kHome, kCopy, 1, 0).error(), EFI_OUT_OF_RESOURCES);
}

}  // namespace
