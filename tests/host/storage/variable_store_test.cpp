// The variable store on flash: every write path keeps the old or the new value across a power
// cut at any step, a full store is rebuilt without losing anything, and the start copes with
// what a power cut left.
#include <gtest/gtest.h>

#include "storage/lib/guids.h"
#include "tests/host/storage/storage_machine.h"

namespace storage_test {
namespace {

// Fills the store with obsolete copies until fewer than `room` bytes are left, so that the next
// write needs a rebuild while the live variables stay few. Each copy fits, so none rebuilds.
void FillWithGarbage(StorageMachine& machine, size_t room) {
  const auto& store = machine.service->Store();
  constexpr size_t kOverhead = sizeof(nv::AuthRecordHeader) + sizeof(u"Churn") + 4;
  for (int round = 0;; ++round) {
    const size_t left = store.CommonLimit() - store.CommonUsed();
    if (left < room || left <= kOverhead) break;
    const size_t size = std::min<size_t>(8000, left - kOverhead);
    ASSERT_TRUE(machine.Set(u"Churn", Fill(size, static_cast<uint8_t>(round))).has_value());
  }
  const UINT32 used = store.CommonUsed();
  ASSERT_TRUE(machine.Set(u"Churn", {}).has_value());
  ASSERT_EQ(store.CommonUsed(), used) << "no rebuild while filling";
}

struct Scenario {
  const char* what;
  bool nearly_full;
  std::optional<Bytes> new_value;  // none: delete
  UINT32 attributes;
};

class PowerCut : public ::testing::TestWithParam<StartOrder> {};

TEST_P(PowerCut, AtAnyStepKeepsTheOldOrTheNewValue) {
  const Bytes old_value = Fill(300, 1);
  const Scenario scenarios[] = {
      {"update", false, Fill(500, 2), kNvBsRt},
      {"append", false, Fill(40, 3), kNvBsRt | EFI_VARIABLE_APPEND_WRITE},
      {"delete", false, std::nullopt, kNvBsRt},
      {"update that rebuilds the store", true, Fill(400, 4), kNvBsRt},
  };
  for (const Scenario& scenario : scenarios) {
    StorageMachine prepared;
    ASSERT_TRUE(prepared.Boot().has_value());
    ASSERT_TRUE(prepared.Set(u"Other1", Fill(20, 9)).has_value());
    ASSERT_TRUE(prepared.Set(u"Target", old_value).has_value());
    ASSERT_TRUE(prepared.Set(u"Other2", Fill(30, 8)).has_value());
    if (scenario.nearly_full) FillWithGarbage(prepared, 300);
    prepared.Shutdown();
    const Bytes snapshot = prepared.flash.bytes();

    std::optional<Bytes> expected_new = scenario.new_value;
    if (scenario.attributes & EFI_VARIABLE_APPEND_WRITE) {
      expected_new = old_value;
      expected_new->insert(expected_new->end(), scenario.new_value->begin(),
                           scenario.new_value->end());
    }
    size_t steps_with_a_cut = 0;
    for (size_t step = 0;; ++step) {
      StorageMachine machine;
      machine.flash.bytes() = snapshot;
      ASSERT_TRUE(machine.Boot().has_value());
      machine.flash.CutPowerAfter(step);
      const bool finished =
          machine.Set(u"Target", scenario.new_value.value_or(Bytes{}), scenario.attributes)
              .has_value();
      machine.flash.RestorePower();
      const std::string where = std::string(scenario.what) + ", step " + std::to_string(step);
      // PEI reads the flash as the cut left it, before anything repairs it.
      const auto early = machine.EarlyGet(u"Target");
      ASSERT_TRUE(early == old_value || early == expected_new) << where << " (early)";
      ASSERT_EQ(machine.EarlyGet(u"Other2"), Fill(30, 8)) << where << " (early)";
      ASSERT_TRUE(machine.Boot(GetParam()).has_value()) << where;
      const auto now = machine.Get(u"Target");
      ASSERT_TRUE(now == old_value || now == expected_new) << where;
      ASSERT_EQ(machine.Get(u"Other1"), Fill(20, 9)) << where;
      ASSERT_EQ(machine.Get(u"Other2"), Fill(30, 8)) << where;
      if (finished) {
        ASSERT_EQ(now, expected_new) << where;
        break;
      }
      ++steps_with_a_cut;
      // A rebuild keeps exactly one copy, whatever state the cut left them in; and the store
      // takes the next write.
      ASSERT_TRUE(machine.service->Store().Reclaim(nv::StoreKind::kFlash).has_value()) << where;
      ASSERT_EQ(machine.Get(u"Target"), now) << where;
      ASSERT_TRUE(machine.Set(u"Target", Fill(10, 7)).has_value()) << where;
      ASSERT_TRUE(machine.Boot().has_value()) << where;
      ASSERT_EQ(machine.Get(u"Target"), Fill(10, 7)) << where;
      ASSERT_EQ(machine.List().size(), 3u) << where;
    }
    EXPECT_GT(steps_with_a_cut, 0u) << scenario.what;
  }
}

// A second cut while the start after the first one repairs the flash: a rebuild of the store is
// cut at a few points of its course, and the recovery is then cut at every step of its own.
TEST(PowerCut, DuringTheRecoveryStillKeepsTheOldOrTheNewValue) {
  const Bytes old_value = Fill(300, 1), new_value = Fill(400, 4);
  StorageMachine prepared;
  ASSERT_TRUE(prepared.Boot().has_value());
  ASSERT_TRUE(prepared.Set(u"Target", old_value).has_value());
  ASSERT_TRUE(prepared.Set(u"Other", Fill(30, 8)).has_value());
  FillWithGarbage(prepared, 300);
  prepared.Shutdown();
  const Bytes snapshot = prepared.flash.bytes();

  size_t total = 0;  // the steps of the whole update
  {
    StorageMachine machine;
    machine.flash.bytes() = snapshot;
    ASSERT_TRUE(machine.Boot().has_value());
    machine.flash.ResetCounts();
    ASSERT_TRUE(machine.Set(u"Target", new_value).has_value());
    total = machine.flash.programmed() + machine.flash.erased();
  }
  size_t recovery_steps = 0;
  for (size_t fifth = 1; fifth < 5; ++fifth) {
    const size_t first_cut = total * fifth / 5;
    StorageMachine cut;
    cut.flash.bytes() = snapshot;
    ASSERT_TRUE(cut.Boot().has_value());
    cut.flash.CutPowerAfter(first_cut);
    ASSERT_FALSE(cut.Set(u"Target", new_value).has_value());
    cut.Shutdown();
    const Bytes after_first_cut = cut.flash.bytes();
    for (size_t step = 0;; ++step) {
      StorageMachine machine;
      machine.flash.bytes() = after_first_cut;
      machine.flash.CutPowerAfter(step);
      const bool recovered = machine.Boot().has_value() && !machine.flash.PowerCut();
      machine.flash.RestorePower();
      const std::string where =
          "first cut " + std::to_string(first_cut) + ", recovery step " + std::to_string(step);
      const auto early = machine.EarlyGet(u"Target");
      ASSERT_TRUE(early == old_value || early == new_value) << where;
      ASSERT_TRUE(machine.Boot().has_value()) << where;
      const auto now = machine.Get(u"Target");
      ASSERT_TRUE(now == old_value || now == new_value) << where;
      ASSERT_EQ(machine.Get(u"Other"), Fill(30, 8)) << where;
      if (recovered) {
        recovery_steps += step;
        break;
      }
    }
  }
  EXPECT_GT(recovery_steps, 100u) << "the cuts fell where the recovery has work to do";
}

INSTANTIATE_TEST_SUITE_P(BothStartOrders, PowerCut,
                         ::testing::Values(StartOrder::kVariablesFirst, StartOrder::kJournalFirst));

TEST(VariableStore, ReadsListsAndRewritesOnlyWhatChanged) {
  StorageMachine machine;
  ASSERT_TRUE(machine.Boot().has_value());
  ASSERT_TRUE(machine.Set(u"A", Fill(5, 1)).has_value());
  ASSERT_TRUE(machine.Set(u"B", Fill(6, 2), kBsRt).has_value());
  ASSERT_TRUE(machine.Set(u"C", Fill(7, 3)).has_value());
  machine.flash.ResetCounts();
  ASSERT_TRUE(machine.Set(u"A", Fill(5, 1)).has_value());
  EXPECT_EQ(machine.flash.programmed(), 0u) << "an unchanged value is not written again";

  auto listed = machine.List();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].first, u"B");  // the volatile store comes first

  UINT32 attributes = 0;
  UINTN size = 0;
  auto too_small = machine.service->GetVariable(Name(u"C"), kVendor, &attributes, size, nullptr);
  EXPECT_EQ(too_small.error(), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(attributes, kNvBsRt);

  // Different attributes are refused; the same plus APPEND is accepted.
  EXPECT_EQ(machine.Set(u"A", Fill(1, 1), kBsRt).error(), EFI_INVALID_PARAMETER);
  ASSERT_TRUE(machine.Set(u"A", Fill(2, 9), kNvBsRt | EFI_VARIABLE_APPEND_WRITE).has_value());
  EXPECT_EQ(machine.Get(u"A")->size(), 7u);
  ASSERT_TRUE(machine.Set(u"A", {}).has_value());
  EXPECT_FALSE(machine.Get(u"A").has_value());
  EXPECT_EQ(machine.Set(u"A", {}).error(), EFI_NOT_FOUND);

  // A name that is not terminated inside the given size is refused.
  Bytes unterminated = {'C', 0};
  UINTN name_size = unterminated.size();
  EFI_GUID guid = kVendor;
  EXPECT_EQ(machine.service->GetNextVariableName(name_size, unterminated, guid).error(),
            EFI_INVALID_PARAMETER);

  ASSERT_TRUE(machine.Boot().has_value());
  EXPECT_EQ(machine.Get(u"C"), Fill(7, 3));
  EXPECT_FALSE(machine.Get(u"B").has_value()) << "volatile variables do not outlive a restart";
}

TEST(VariableStore, ARebuildProgramsLittleMoreThanTheLiveBytesTwice) {
  StorageMachine machine;
  ASSERT_TRUE(machine.Boot().has_value());
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(
        machine.Set(u"Live" + std::u16string(1, char16_t(u'A' + i)), Fill(1000, i)).has_value());
  }
  FillWithGarbage(machine, 2000);
  const size_t live = machine.service->Store().CommonUsed();  // before the rebuild
  machine.flash.ResetCounts();
  ASSERT_TRUE(machine.service->Store().Reclaim(nv::StoreKind::kFlash).has_value());
  const size_t kept = machine.service->Store().CommonUsed();
  EXPECT_LT(kept, live);
  // The spare and the target each take the live records once; erased space costs nothing.
  EXPECT_LE(machine.flash.programmed(), 3 * kept + 8192);
  ASSERT_TRUE(machine.Boot().has_value());
  EXPECT_EQ(machine.List().size(), 20u);
}

TEST(VariableStore, AFullStoreOfLiveRecordsIsNotRebuiltBeforeEachBoot) {
  StorageMachine machine;
  ASSERT_TRUE(machine.Boot().has_value());
  // Live records until the largest record no longer fits: the rebuild before boot is due, but
  // could free nothing.
  for (int i = 0; machine.service->Store().CommonUsed() + nv::kMaxRecordSize <=
                  machine.service->QueryVariableInfo(kNvBsRt)->maximum_storage_size;
       ++i) {
    ASSERT_TRUE(
        machine.Set(u"Full" + std::u16string(1, char16_t(u'A' + i)), Fill(0x4000, i)).has_value());
  }
  machine.service->EndOfDxe();
  machine.flash.ResetCounts();
  ASSERT_TRUE(machine.service->ReadyToBoot().has_value());
  EXPECT_EQ(machine.flash.programmed(), 0u);

  // With a deleted record among them the rebuild is worth its writes.
  ASSERT_TRUE(machine.Set(u"FullA", {}).has_value());
  ASSERT_TRUE(machine.Boot().has_value());
  const size_t before = machine.service->Store().CommonUsed();
  ASSERT_TRUE(machine.service->ReadyToBoot().has_value());
  EXPECT_LT(machine.service->Store().CommonUsed(), before);
}

TEST(VariableStore, QueryCountsWhatARebuildCannotFree) {
  StorageMachine machine;
  ASSERT_TRUE(machine.Boot().has_value());
  ASSERT_TRUE(machine.Set(u"Old", Fill(1000, 1)).has_value());
  ASSERT_TRUE(machine.Set(u"Old", {}).has_value());
  const auto boot_time = machine.service->QueryVariableInfo(kNvBsRt);
  ASSERT_TRUE(boot_time.has_value());
  EXPECT_EQ(boot_time->remaining_storage_size, boot_time->maximum_storage_size);
  machine.service->ExitBootServices();
  const auto runtime = machine.service->QueryVariableInfo(kNvBsRt);
  ASSERT_TRUE(runtime.has_value());
  EXPECT_LT(runtime->remaining_storage_size, boot_time->remaining_storage_size - 1000)
      << "at runtime nothing is rebuilt, so deleted records still take their room";
  EXPECT_EQ(machine.service->QueryVariableInfo(EFI_VARIABLE_BOOTSERVICE_ACCESS).error(),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(machine.service->QueryVariableInfo(0).error(), EFI_INVALID_PARAMETER);
}

TEST(VariableStore, ARebuildForANewCopyStillRetiresTheOldOneInAnotherStore) {
  StorageMachine machine;
  ASSERT_TRUE(machine.Boot().has_value());
  const auto set = [&](const char16_t* name, const char* text, UINT32 attributes) {
    return machine.Set(name, Bytes(text, text + strlen(text) + 1), attributes, EFI_GLOBAL_VARIABLE);
  };
  // Before the end of DXE nothing stops a volatile Lang; the language follower then writes the
  // non-volatile one, and this time only a rebuild of the flash store makes room for it.
  ASSERT_TRUE(set(u"Lang", "eng", kBsRt).has_value());
  ASSERT_TRUE(set(u"PlatformLangCodes", "en;fr", kBsRt).has_value());
  ASSERT_TRUE(set(u"LangCodes", "engfra", kBsRt).has_value());
  FillWithGarbage(machine, 80);
  const UINT32 used = machine.service->Store().CommonUsed();
  ASSERT_TRUE(set(u"PlatformLang", "fr", kNvBsRt).has_value());
  ASSERT_LT(machine.service->Store().CommonUsed(), used) << "the store was rebuilt";
  EXPECT_EQ(machine.Get(u"Lang", EFI_GLOBAL_VARIABLE), Bytes({'f', 'r', 'a', 0}));
}

TEST(VariableStore, AnAppendPastTheRecordLimitLeavesTheOldValue) {
  StorageMachine machine;
  ASSERT_TRUE(machine.Boot().has_value());
  ASSERT_TRUE(machine.Set(u"Log", Fill(0x4000, 1)).has_value());
  EXPECT_EQ(machine.Set(u"Log", Fill(0x4400, 2), kNvBsRt | EFI_VARIABLE_APPEND_WRITE).error(),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(machine.Get(u"Log"), Fill(0x4000, 1));
}

TEST(VariableStore, AFullStoreAtRuntimeRefusesAndRaisesTheErrorFlag) {
  StorageMachine machine;
  ASSERT_TRUE(machine.Boot().has_value());
  ASSERT_TRUE(machine.Set(u"Keep", Fill(100, 1)).has_value());
  machine.service->EndOfDxe();
  FillWithGarbage(machine, 200);
  machine.service->ExitBootServices();
  EXPECT_EQ(machine.Set(u"Big", Fill(1000, 2)).error(), EFI_OUT_OF_RESOURCES);
  const EFI_GUID error_flag = {
      0x04B37FE8, 0xF6AE, 0x480B, {0xBD, 0xD5, 0x37, 0xD9, 0x8C, 0x5E, 0x89, 0xAA}};
  EXPECT_EQ(machine.Get(u"VarErrorFlag", error_flag), Bytes{0xEF});
  ASSERT_TRUE(machine.Boot().has_value());
  EXPECT_EQ(machine.Get(u"VarErrorFlag", error_flag), Bytes{0xEF});
  EXPECT_EQ(machine.Get(u"Keep"), Fill(100, 1));
  // At boot time the same write rebuilds the store and fits.
  ASSERT_TRUE(machine.Set(u"Big", Fill(1000, 2)).has_value());
}

// The used part of a machine's flash store, as a store of its own small enough for a HOB, as
// KnobStoreEarly hands one over.
Bytes HobSizedStore(StorageMachine& source) {
  const ByteView store = ByteView(source.flash.bytes()).subspan(nv::kStoreOffset, nv::kStoreSize);
  size_t used = store.size();
  while (used > sizeof(nv::StoreHeader) && store[used - 1] == 0xFF) --used;
  Bytes hob(store.data(), store.data() + ((used + 3) & ~size_t{3}));
  auto header = LoadFrom<nv::StoreHeader>(hob);
  header.Size = static_cast<UINT32>(hob.size());
  std::memcpy(hob.data(), &header, sizeof(header));
  return hob;
}

TEST(VariableStore, TheHandOffStoreMovesToFlashOnceWritable) {
  // A plain-layout store from PEI with two variables.
  StorageMachine source(false);
  ASSERT_TRUE(source.Boot().has_value());
  ASSERT_TRUE(source.Set(u"FromPei", Fill(12, 1)).has_value());
  ASSERT_TRUE(source.Set(u"AlsoPei", Fill(13, 2)).has_value());
  Bytes hob = HobSizedStore(source);

  StorageMachine machine;
  machine.hob_store = hob;
  ASSERT_TRUE(machine.Boot().has_value());
  EXPECT_EQ(machine.List().size(), 2u);
  machine.hob_store.clear();
  ASSERT_TRUE(machine.Boot().has_value());
  EXPECT_EQ(machine.Get(u"FromPei"), Fill(12, 1));
  EXPECT_EQ(machine.Get(u"AlsoPei"), Fill(13, 2));
}

// Which HOB the service takes: the one named by the flash store's layout, for the
// authenticated layout else the plain one; the layout is the flash store's as its readers see
// it, with the range of an interrupted write read from the spare.
TEST(HandOff, TheStoreIsTheOneNamedByTheFlashStoresLayout) {
  const Bytes authenticated_store(8, 1), plain_store(16, 2);  // HOBs come in multiples of 8
  Bytes authenticated_volume(nv::kVolumeSize, 0xFF), plain_volume(nv::kVolumeSize, 0xFF);
  ASSERT_TRUE(nv::FormatVolume(authenticated_volume, true).has_value());
  ASSERT_TRUE(nv::FormatVolume(plain_volume, false).has_value());
  const ByteView authenticated_region =
      ByteView(authenticated_volume).first(nv::kVariableRegionSize);
  const ByteView plain_region = ByteView(plain_volume).first(nv::kVariableRegionSize);
  struct Case {
    const char* what;
    bool authenticated_hob, plain_hob;
    ByteView region;
    std::optional<nv::InterruptedWrite> last_write;
    const Bytes* expected;
  };
  const nv::InterruptedWrite whole_region = {nv::kFlashBase, nv::kSpareAddress, nv::kSpareSize};
  const Case cases[] = {
      {"authenticated flash, both", true, true, authenticated_region, {}, &authenticated_store},
      {"authenticated flash, plain only", false, true, authenticated_region, {}, &plain_store},
      {"plain flash, both", true, true, plain_region, {}, &plain_store},
      {"plain flash, authenticated only", true, false, plain_region, {}, nullptr},
      {"the store's new copy in the spare", true, true, plain_region, whole_region,
       &authenticated_store},
  };
  for (const Case& c : cases) {
    Bytes memory(0x1000);
    auto hobs = *HobListBuilder::Start(memory, BOOT_WITH_FULL_CONFIGURATION);
    if (c.authenticated_hob) {
      auto data = *hobs.AppendGuid(nv::kAuthenticatedStoreGuid, authenticated_store.size());
      std::memcpy(data.data(), authenticated_store.data(), authenticated_store.size());
    }
    if (c.plain_hob) {
      auto data = *hobs.AppendGuid(nv::kPlainStoreGuid, plain_store.size());
      std::memcpy(data.data(), plain_store.data(), plain_store.size());
    }
    if (c.last_write) {
      auto data = *hobs.AppendGuid(nv::kSafeWriteLastWriteGuid, sizeof(*c.last_write));
      std::memcpy(data.data(), &*c.last_write, sizeof(*c.last_write));
    }
    nv::ServiceSetup setup;
    setup.region = c.region;
    setup.spare = ByteView(authenticated_volume).first(nv::kSpareSize);
    nv::TakeHandOff(hobs.List(), false, setup);
    const Bytes taken(setup.hob_store.begin(), setup.hob_store.end());
    EXPECT_EQ(taken, c.expected != nullptr ? *c.expected : Bytes{}) << c.what;
    EXPECT_EQ(setup.last_write.has_value(), c.last_write.has_value()) << c.what;
    nv::TakeHandOff(hobs.List(), true, setup);
    EXPECT_FALSE(setup.last_write.has_value()) << c.what << ": once the journal has recovered";
  }
}

TEST(VariableStore, AFailedAllocationFailsTheStartCleanly) {
  StorageMachine machine;
  ASSERT_TRUE(machine.Boot().has_value());
  ASSERT_TRUE(machine.Set(u"A", Fill(5, 1)).has_value());
  machine.Shutdown();
  const size_t before = TheTestAllocator().LiveBlocks();
  ForEachAllocationFailure([&] { return machine.Boot(); },
                           [&](const Result<>& booted, bool starved) {
                             if (starved) EXPECT_EQ(booted.error(), EFI_OUT_OF_RESOURCES);
                             machine.Shutdown();
                           });
  EXPECT_EQ(TheTestAllocator().LiveBlocks(), before);
  ASSERT_TRUE(machine.Boot().has_value());
  EXPECT_EQ(machine.Get(u"A"), Fill(5, 1));
}

TEST(VariableStore, BeforeTheJournalExistsOnlyVolatileWritesWork) {
  StorageMachine machine;
  nv::ServiceSetup setup;
  setup.region = ByteView(machine.flash.bytes()).first(nv::kVariableRegionSize);
  auto service = nv::VariableService::Create(setup);
  ASSERT_TRUE(service.has_value());
  const Bytes name = Name(u"X");
  const uint8_t data = 1;
  EXPECT_EQ((*service)->SetVariableCore(name, &kVendor, kNvBsRt, 1, &data).error(),
            nv::EFI_NOT_AVAILABLE_YET);
  EXPECT_TRUE((*service)->SetVariableCore(name, &kVendor, kBsRt, 1, &data).has_value());
}

}  // namespace
}  // namespace storage_test
