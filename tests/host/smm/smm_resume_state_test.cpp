// The records the SMM processor driver leaves for others: the resume state is found through its
// HOB and written whole, return path cleared; the hot-plug table gives every slot its SMBASE,
// marks free slots by both halves of the APIC id, and opens only when its arrays lie inside it.
#include "cpu/lib/smm_resume_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/hob_list.h"
#include "uefi/pi/mm_ppis.h"

namespace {

// Builds a hand-off list holding one SMRAM HOB and returns the memory it lies in. The copy takes
// the smaller of the HOB's data and the 32-byte descriptor, so a data_size of 16 leaves a HOB that
// ends right after CpuStart.
std::vector<uint8_t> HobListWith(size_t data_size, UINT64 cpu_start) {
  std::vector<uint8_t> memory(0x400);
  auto builder = *HobListBuilder::Start(memory, 0x11);
  auto data = *builder.AppendGuid(smm::S3_SMRAM_HOB_GUID, data_size);
  EFI_SMRAM_DESCRIPTOR descriptor = {0x7F000000, cpu_start, 0x1000, EFI_ALLOCATED};
  std::memcpy(data.data(), &descriptor, std::min(data.size(), sizeof(descriptor)));
  return memory;
}

TEST(ResumeState, IsFoundAtTheLowHalfOfTheHobsCpuStart) {
  // The upper half is dropped: 0x1'7F000000 cut to 32 bits is 0x7F000000.
  EXPECT_EQ(*smm::FindResumeState(HobListWith(32, 0x1'7F000000)), 0x7F000000u);
  // Sixteen bytes would still hold CpuStart, yet the HOB is refused because the descriptor is not
  // complete.
  EXPECT_EQ(smm::FindResumeState(HobListWith(16, 0x7F000000)).error(), EFI_VOLUME_CORRUPTED);
  std::vector<uint8_t> empty(0x100);
  (void)*HobListBuilder::Start(empty, 0x11);
  EXPECT_EQ(smm::FindResumeState(empty).error(), EFI_NOT_FOUND);
}

TEST(ResumeState, IsWrittenWholeWithTheReturnPathCleared) {
  smm::SMM_RESUME_STATE state;
  // A nonzero pattern goes in first, so a field the writer skips keeps 0xA5 bytes and fails its
  // check below.
  std::memset(&state, 0xA5, sizeof(state));
  smm::WriteResumeState(state, {0x7F001000, 0x7F100000, 0x33, 0x7F200000, 0x640, 0x7F300000});
  EXPECT_EQ(std::memcmp(&state.Signature, "SMMS3_32", 8), 0);
  EXPECT_EQ(UINT64{state.ResumeEntry}, 0x7F001000u);
  EXPECT_EQ(UINT64{state.ResumeStackBase}, 0x7F100000u);
  EXPECT_EQ(UINT64{state.ResumeStackSize}, 0x8000u);
  EXPECT_EQ(UINT64{state.ResumeCr0}, 0x33u);
  EXPECT_EQ(UINT64{state.ResumeCr3}, 0x7F200000u);
  EXPECT_EQ(UINT64{state.ResumeCr4}, 0x640u);
  EXPECT_EQ(UINT64{state.Smst}, 0x7F300000u);
  EXPECT_EQ(UINT16{state.BackCs}, 0);
  EXPECT_EQ(state.BackEntry | state.BackContext1 | state.BackContext2 | state.BackStack, 0u);

  // The state still holds the first call's stack, base 0x7F100000 and size 0x8000, so the zeros
  // below must have been written by this call.
  smm::WriteResumeState(state, {0x7F001000, 0, 0x33, 0x7F200000, 0x640, 0x7F300000});
  EXPECT_EQ(UINT64{state.ResumeStackBase}, 0u);
  EXPECT_EQ(UINT64{state.ResumeStackSize}, 0u) << "no stack, no size";
  EXPECT_EQ(UINT64{state.Smst}, 0x7F300000u) << "the rest is still written";
}

TEST(HotplugTable, SlotsKeepTheirSmbasesAndFreeSlotsNeedBothHalvesAllOnes) {
  constexpr UINT32 kAddress = 0x7F400000;
  constexpr UINT32 kTiles = 0x7F500000;
  std::vector<uint8_t> memory(smm::HotplugCpuTable::SizeFor(4));
  const UINT32 present[] = {0, 2};
  // Slot and APIC id differ on purpose: slot 1 holds id 2, so code that mixes up the two fails
  // below.
  auto table = *smm::HotplugCpuTable::Create(memory, kAddress, 4, present, kTiles);

  const auto header = LoadFrom<smm::HOTPLUG_CPU_TABLE>(memory);
  EXPECT_EQ(header.Revision, 1u);
  EXPECT_EQ(header.ArrayLength, 4u);
  // The ids start behind the 16-byte header at 0x7F400010. Four ids of 8 bytes follow, which puts
  // the SMBASE array at 0x7F400030.
  EXPECT_EQ(header.ApicIds, kAddress + 16);
  EXPECT_EQ(header.SmBases, kAddress + 16 + 4 * 8);
  for (UINT32 slot = 0; slot < 4; ++slot) {
    // The processor enters SMM at SMBASE + 0x8000, so a slot's SMBASE lies 0x8000 below its tile:
    // slot 0 gets 0x7F4F8000 and slot 1 gets 0x7F4FA000. Free slots have theirs too.
    EXPECT_EQ(table.SmBase(slot), kTiles - 0x8000 + slot * 0x2000) << slot;
  }
  EXPECT_EQ(table.ApicId(1), 2u);
  EXPECT_EQ(table.SlotOf(2), 1u);
  EXPECT_EQ(table.FreeSlotFrom(0), 2u);

  // Half ones is an APIC id like any other.
  table.SetApicId(2, 0x00000000FFFFFFFF);
  // Slot 2 now holds an id whose upper half is 0, which makes it taken, and the search goes on to
  // slot 3.
  EXPECT_EQ(table.FreeSlotFrom(0), 3u);
  table.SetApicId(3, 7);
  EXPECT_EQ(table.FreeSlotFrom(0), std::nullopt);
  table.FreeSlot(1);
  EXPECT_EQ(table.FreeSlotFrom(0), 1u);
  EXPECT_EQ(table.FreeSlotFrom(2), std::nullopt) << "only at or after the hint";

  // The second view reads the same bytes, so it must see the id 7 that the first view stored in
  // slot 3.
  auto reopened = *smm::HotplugCpuTable::Open(memory, kAddress);
  EXPECT_EQ(reopened.Slots(), 4u);
  EXPECT_EQ(reopened.ApicId(3), 7u);
  EXPECT_EQ(reopened.SmBase(3), table.SmBase(3));
}

TEST(HotplugTable, RefusesWhatDoesNotFitOrRepeats) {
  std::vector<uint8_t> memory(smm::HotplugCpuTable::SizeFor(2));
  const UINT32 twice[] = {5, 5};
  const UINT32 three[] = {1, 2, 3};
  EXPECT_EQ(smm::HotplugCpuTable::Create(memory, 0x1000, 2, twice, 0x2000).error(),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(smm::HotplugCpuTable::Create(memory, 0x1000, 2, three, 0x2000).error(),
            EFI_INVALID_PARAMETER);
  // The memory was sized for two slots and three are asked for.
  EXPECT_EQ(smm::HotplugCpuTable::Create(memory, 0x1000, 3, {}, 0x2000).error(),
            EFI_BUFFER_TOO_SMALL);

  ASSERT_TRUE(smm::HotplugCpuTable::Create(memory, 0x1000, 2, {}, 0x2000).has_value());
  // The stored array addresses belong to a table at 0x1000. Opened as if it lay at 0x0FF8, both
  // arrays sit 8 bytes further in.
  EXPECT_EQ(smm::HotplugCpuTable::Open(memory, 0x0FF8).error(), EFI_VOLUME_CORRUPTED)
      << "arrays that would end past the memory";
  auto header = LoadFrom<smm::HOTPLUG_CPU_TABLE>(memory);
  // This is 16 bytes below the table's base, where an unsigned offset taken without a comparison
  // would wrap.
  header.ApicIds = 0x0FF0;
  std::memcpy(memory.data(), &header, sizeof(header));
  EXPECT_EQ(smm::HotplugCpuTable::Open(memory, 0x1000).error(), EFI_VOLUME_CORRUPTED)
      << "an array before the table";
}

}  // namespace
