// The multiprocessor core and its services with simulated application processors: the first
// enumeration and its numbering, the HOBs it leaves, procedures on all processors or one, time-
// outs, disabled processors, the services' argument checks and the self-test record.
#include <gtest/gtest.h>

#include <algorithm>

#include "cpu/multicore/multicore_early.h"
#include "tests/host/machine_init/fake_pei.h"
#include "tests/host/multicore/simulated_processors.h"
#include "uefi/pi/security_phase.h"

namespace {

using cpu::CpuState;
using test::SimulatedProcessors;

constexpr cpu::MultiCoreTokens kTokens = {{9}, {10}, {11}, {3}, {6}};
constexpr uint64_t kIdt = 0x5000;
constexpr uint16_t kIdtLimit = 0x1FF;
constexpr uint64_t kGdt = 0x6000;
constexpr uint64_t kServicesPointer = 0x1234567;
constexpr uint8_t kBufferPattern = 0x5A;

// A guest with the BSP and `ap_ids`, RAM below 1 MB and pages above 16 MB.
class Guest {
 public:
  Guest(uint32_t bsp_id, std::vector<uint32_t> ap_ids, uint32_t possible = 0, uint32_t boot = 0)
      : phase_(*machine_, 0x1000000, 0x1000000), processors_(bsp_id, std::move(ap_ids)) {
    machine_->AddRam(0, 0x100000);
    std::memset(hw::PhysicalPointer(0x90000), kBufferPattern, 0x10000);
    std::memcpy(hw::PhysicalPointer(kIdt - 8), &kServicesPointer, 8);
    for (int i = 0; i < 64; ++i) hw::Write8(kIdt + i, static_cast<uint8_t>(i));
    machine_->idtr = {kIdtLimit, kIdt};
    const uint64_t gdt[] = {0,
                            0,
                            0x00CF9B000000FFFFull,
                            0x00CF93000000FFFFull,
                            0,
                            0x00009B000000FFFFull,
                            0x000093000000FFFFull,
                            0x00AF9B000000FFFFull};
    std::memcpy(hw::PhysicalPointer(kGdt), gdt, sizeof(gdt));
    machine_->gdtr = {sizeof(gdt) - 1, kGdt};
    machine_->cs = 0x38;
    machine_->cpuid = [](uint32_t leaf, uint32_t) -> hw::CpuidResult {
      if (leaf == 0) return {1, 0x756E6547, 0x6C65746E, 0x49656E69};  // GenuineIntel
      if (leaf == 1) return {0x000806EA, 0, 0, 0};
      return {};
    };
    EXPECT_TRUE(pei::AddRamSpanHob(phase_, 0, 0xA0000).has_value());
    tokens_.SetDefault(kTokens.possible_cpu_count,
                       possible != 0 ? possible : processors_.processors.size());
    tokens_.SetDefault(kTokens.boot_cpu_count, boot);
  }

  Result<> Start() {
    early_ = std::make_unique<cpu::MultiCoreEarly>(processors_, phase_, phase_, phase_,
                                                   tokens_.Table(), kTokens);
    return early_->Start({mp_ppis_, &platform_information_, &s3_notify_});
  }

  cpu::MpCore& Core() { return early_->Core(); }
  cpu::MpServices Services() { return cpu::MpServices(Core()); }
  SimulatedProcessors& Processors() { return processors_; }
  fake::Phase& Phase() { return phase_; }
  fake::Tokens& Tokens() { return tokens_; }
  sim::Machine& Machine() { return *machine_; }
  std::optional<ByteView> GuidHob(const EFI_GUID& name) {
    for (const HobView& hob : phase_.Hobs()) {
      if (hob.type == EFI_HOB_TYPE_GUID_EXTENSION &&
          fake::SameGuid(hob.As<EFI_HOB_GUID_TYPE>()->Name, name)) {
        return hob.bytes.subspan(sizeof(EFI_HOB_GUID_TYPE));
      }
    }
    return std::nullopt;
  }
  std::vector<uint32_t> ApicIds() {
    std::vector<uint32_t> ids;
    ids.reserve(Core().Count());
    for (uint32_t n = 0; n < Core().Count(); ++n) ids.push_back(uint32_t{Core().Info(n).ApicId});
    return ids;
  }
  bool WakeUpBufferRestored() {
    const auto* bytes = static_cast<const uint8_t*>(hw::PhysicalPointer(0x90000));
    return std::all_of(bytes, bytes + 0x10000, [](uint8_t b) { return b == kBufferPattern; });
  }

  EFI_GUID platform_information_guid_ = EFI_SEC_PLATFORM_INFORMATION2_PPI_GUID;
  EFI_PEI_PPI_DESCRIPTOR platform_information_ = {
      EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
      &platform_information_guid_, nullptr};
  EFI_PEI_NOTIFY_DESCRIPTOR s3_notify_ = {};

 private:
  sim::ScopedMachine machine_;
  fake::Phase phase_;
  fake::Tokens tokens_;
  SimulatedProcessors processors_;
  EFI_GUID ex_guid_ = cpu::PEI_MP_SERVICES_EX_PPI_GUID;
  EFI_GUID mp_guid_ = EFI_PEI_MP_SERVICES_PPI_GUID;
  EFI_PEI_PPI_DESCRIPTOR mp_ppis_[2] = {
      {EFI_PEI_PPI_DESCRIPTOR_PPI, &ex_guid_, nullptr},
      {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &mp_guid_, nullptr}};
  std::unique_ptr<cpu::MultiCoreEarly> early_;
};

SimulatedProcessors* g_processors = nullptr;
void EFIAPI CountOnThisProcessor(void*) { g_processors->CountProcedure(); }

std::vector<int> ProceduresRun(SimulatedProcessors& processors) {
  std::vector<int> counts;
  counts.reserve(processors.processors.size());
  for (const auto& processor : processors.processors) counts.push_back(processor.procedures_run);
  return counts;
}

TEST(MultiCoreEarly, NumbersEveryProcessorByApicId) {
  Guest guest(2, {7, 0, 5, 3, 1, 6, 4});
  ASSERT_TRUE(guest.Start().has_value());
  cpu::MpCore& core = guest.Core();
  EXPECT_EQ(core.Count(), 8u);
  EXPECT_EQ(guest.ApicIds(), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(core.Bsp(), 2u);
  for (uint32_t n = 0; n < 8; ++n) {
    EXPECT_EQ(core.StateOf(n), CpuState::kIdle) << n;
    EXPECT_TRUE(core.Record(n).Healthy) << n;
  }
  // Each AP has its own stack, inside the allocation, in the order it arrived.
  std::vector<uint64_t> tops;
  tops.reserve(8);
  for (uint32_t n = 0; n < 8; ++n) tops.push_back(uint64_t{core.Info(n).StackTop});
  std::ranges::sort(tops);
  EXPECT_EQ(std::ranges::adjacent_find(tops), tops.end());

  // One INIT and two SIPIs to all but the BSP for the enumeration and one set for the
  // synchronisation, with the wake-up buffer's page as the vector.
  const auto& ipis = guest.Processors().ipis;
  ASSERT_GE(ipis.size(), 3u);
  const uint32_t vector = static_cast<uint32_t>(core.Data().StartupVectorBase >> 12);
  EXPECT_EQ(ipis[0].command, 0xC4500u);
  EXPECT_EQ(ipis[1].command, 0xC4600u | vector);
  EXPECT_EQ(ipis[2].command, 0xC4600u | vector);
  EXPECT_EQ(guest.Processors().stalls[0], 10000u);
  EXPECT_EQ(guest.Processors().stalls[1], 200u);
  // The buffer is the highest free 4 KB below the video hole, and was given back as it was.
  EXPECT_EQ(core.Data().StartupVectorBase, 0x9F000u);
  EXPECT_TRUE(guest.WakeUpBufferRestored());
  EXPECT_TRUE(guest.Processors().exceptions_installed);
  EXPECT_TRUE(std::ranges::find(guest.Phase().notifies, &guest.s3_notify_) !=
              guest.Phase().notifies.end());

  // The HOBs: MP_CORE_DATA, and the microcode record with no update for anyone.
  const auto mp = guest.GuidHob(cpu::MP_CORE_DATA_HOB_GUID);
  ASSERT_TRUE(mp.has_value());
  EXPECT_EQ(LoadFrom<uint64_t>(*mp), core.DataAddress());
  const auto patches = guest.GuidHob(cpu::MICROCODE_PATCH_HOB_GUID);
  ASSERT_TRUE(patches.has_value());
  EXPECT_EQ(LoadFrom<uint32_t>(*patches, 16), 8u);
  for (uint32_t n = 0; n < 8; ++n) EXPECT_EQ(LoadFrom<uint64_t>(*patches, 24 + 8 * n), ~0ull);
  // An AP finds MP_CORE_DATA right behind its IDT copy, and the services pointer below it.
  const cpu::DescriptorRegister idt = core.Record(0).Registers.Idtr;
  EXPECT_EQ(idt.Base + idt.Limit + 1, core.DataAddress());
  EXPECT_EQ(std::memcmp(hw::PhysicalPointer(idt.Base), hw::PhysicalPointer(kIdt), 64), 0);
  EXPECT_EQ(hw::Read64(idt.Base - 8), kServicesPointer);
}

TEST(MultiCoreEarly, ExchangeBlockDescribesTheBsp) {
  Guest guest(0, {1});
  ASSERT_TRUE(guest.Start().has_value());
  const cpu::AP_WAKE_EXCHANGE exchange = guest.Processors().last_exchange;
  EXPECT_EQ(uint64_t{exchange.Gdtr.Base}, kGdt);
  EXPECT_EQ(uint64_t{exchange.Idtr.Base}, uint64_t{guest.Core().Record(0).Registers.Idtr.Base});
  EXPECT_EQ(uint16_t{exchange.ProtectedModeSelector}, 0x10);
  EXPECT_EQ(uint16_t{exchange.LongModeSelector}, 0x38);
  EXPECT_EQ(uint64_t{exchange.DataSelector}, 0x18u);
  EXPECT_EQ(uint32_t{exchange.ProtectedModeEntry}, 0x9F000u + 0x41);
  EXPECT_EQ(uint32_t{exchange.LongModeEntry}, 0x9F000u + 0xA7);
  EXPECT_EQ(uint64_t{exchange.CoreData}, guest.Core().DataAddress());
  EXPECT_EQ(uint64_t{exchange.MaxProcessors}, 2u);
  EXPECT_EQ(uint64_t{exchange.CEntry}, 0xE000u);
  // Both processors left the start-up code, so the buffer could be given back.
  EXPECT_TRUE(guest.WakeUpBufferRestored());
}

TEST(MultiCoreEarly, WithoutABootCountTheEnumerationEndsOnItsOwn) {
  // Four of 16 possible arrive; the wait ends after its 50 ms.
  Guest guest(0, {1, 2, 3}, 16, 0);
  ASSERT_TRUE(guest.Start().has_value());
  EXPECT_EQ(guest.Core().Count(), 4u);
}

TEST(MultiCoreEarly, ProcessorsBeyondThePossibleCountFindNoStack) {
  Guest guest(0, {1, 2, 3, 4, 5}, 4, 4);
  ASSERT_TRUE(guest.Start().has_value());
  EXPECT_EQ(guest.Core().Count(), 4u);
  EXPECT_EQ(guest.Processors().surplus.size(), 2u);
  // The records behind the four are intact, and broadcasts still work.
  g_processors = &guest.Processors();
  EXPECT_TRUE(guest.Services().StartupAll(CountOnThisProcessor, false, 0, nullptr, true));
  EXPECT_EQ(std::ranges::count(ProceduresRun(guest.Processors()), 1), 3);
}

TEST(MultiCoreEarly, SortingKeepsWhatWasLearntOfEachProcessor) {
  Guest guest(3, {2, 1, 0});
  guest.Processors().processors[2].bist = 0xDEAD;  // APIC id 1
  ASSERT_TRUE(guest.Start().has_value());
  for (uint32_t n = 0; n < 4; ++n) {
    const bool failed = guest.Core().Info(n).ApicId == 1;
    EXPECT_EQ(guest.Core().Record(n).Healthy, !failed) << n;
    EXPECT_EQ(guest.Core().Info(n).Health, failed ? 0xDEADu : 0u) << n;
  }
  // Its failed self-test is reported, and the record for the next phase names it.
  ASSERT_EQ(guest.Phase().status_codes.size(), 0u);  // the previous phase reported nothing
  const auto record = guest.GuidHob(EFI_SEC_PLATFORM_INFORMATION2_PPI_GUID);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->size(), 72u + 64 * 4);
  EXPECT_EQ(LoadFrom<uint32_t>(*record), 4u);
}

TEST(MultiCoreEarly, StartupAllRunsOnEveryApOnceAndTheBspWhenAsked) {
  Guest guest(0, {1, 2, 3});
  ASSERT_TRUE(guest.Start().has_value());
  g_processors = &guest.Processors();
  cpu::MpServices services = guest.Services();
  ASSERT_TRUE(services.StartupAll(CountOnThisProcessor, false, 0, nullptr, true));
  EXPECT_EQ(ProceduresRun(guest.Processors()), (std::vector<int>{0, 1, 1, 1}));
  ASSERT_TRUE(services.StartupAll(CountOnThisProcessor, true, 0, nullptr, true));
  EXPECT_EQ(ProceduresRun(guest.Processors()), (std::vector<int>{0, 2, 2, 2}));
  ASSERT_TRUE(services.StartupAll(CountOnThisProcessor, false, 0, nullptr, false));
  EXPECT_EQ(ProceduresRun(guest.Processors()), (std::vector<int>{1, 3, 3, 3}));
  for (uint32_t n = 1; n < 4; ++n) EXPECT_EQ(guest.Core().StateOf(n), CpuState::kIdle);
  EXPECT_TRUE(guest.WakeUpBufferRestored());
  // Every wake-up reloads the registers the processor saved when it last halted.
  const auto& loads = guest.Processors().loads;
  EXPECT_TRUE(std::ranges::any_of(loads, [](const auto& load) { return load.second; }));
}

TEST(MultiCoreEarly, ASingleProcessorHasNoApsToStart) {
  Guest guest(0, {});
  ASSERT_TRUE(guest.Start().has_value());
  g_processors = &guest.Processors();
  EXPECT_EQ(guest.Services().StartupAll(CountOnThisProcessor, false, 0, nullptr, true).error(),
            EFI_NOT_STARTED);
  EXPECT_TRUE(guest.Services().StartupAll(CountOnThisProcessor, false, 0, nullptr, false));
  EXPECT_EQ(ProceduresRun(guest.Processors()), (std::vector<int>{1}));
  EXPECT_TRUE(guest.Processors().ipis.empty());
}

TEST(MultiCoreEarly, BroadcastsNeedEveryApIdleOrDisabled) {
  Guest guest(0, {1, 2});
  ASSERT_TRUE(guest.Start().has_value());
  cpu::MpServices services = guest.Services();
  g_processors = &guest.Processors();
  guest.Core().SetState(1, CpuState::kBusy);
  EXPECT_EQ(services.StartupAll(CountOnThisProcessor, false, 0, nullptr, true).error(),
            EFI_NOT_READY);
  guest.Core().SetState(1, CpuState::kIdle);
  ASSERT_TRUE(services.EnableDisableAP(1, false, nullptr));
  ASSERT_TRUE(services.EnableDisableAP(2, false, nullptr));
  EXPECT_EQ(services.StartupAll(CountOnThisProcessor, false, 0, nullptr, true).error(),
            EFI_NOT_STARTED);
  EXPECT_EQ(ProceduresRun(guest.Processors()), (std::vector<int>{0, 0, 0}));
}

TEST(MultiCoreEarly, ADisabledApWokenByTheBroadcastRunsNothingAndLeavesTheBuffer) {
  Guest guest(0, {1, 2, 3});
  ASSERT_TRUE(guest.Start().has_value());
  cpu::MpServices services = guest.Services();
  g_processors = &guest.Processors();
  ASSERT_TRUE(services.EnableDisableAP(2, false, nullptr));
  const int parks = guest.Processors().processors[2].parks;
  ASSERT_TRUE(services.StartupAll(CountOnThisProcessor, false, 0, nullptr, true));
  EXPECT_EQ(ProceduresRun(guest.Processors()), (std::vector<int>{0, 1, 0, 1}));
  // It did wake (INIT reaches every AP) and halted again, and stays disabled.
  EXPECT_EQ(guest.Processors().processors[2].parks, parks + 1);
  EXPECT_EQ(guest.Core().StateOf(2), CpuState::kDisabled);
  EXPECT_TRUE(guest.WakeUpBufferRestored());

  UINTN count = 0, enabled = 0;
  ASSERT_TRUE(services.GetNumberOfProcessors(&count, &enabled));
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(enabled, 3u);
  const UINT32 unhealthy = 0;
  ASSERT_TRUE(services.EnableDisableAP(2, true, &unhealthy));
  EXPECT_EQ(guest.Core().StateOf(2), CpuState::kIdle);
  EXPECT_FALSE(guest.Core().Record(2).Healthy);
  EXPECT_EQ(services.EnableDisableAP(0, false, nullptr).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(services.EnableDisableAP(9, false, nullptr).error(), EFI_NOT_FOUND);
}

TEST(MultiCoreEarly, AnApThatHangsInItsProcedureTimesOutAndIsResetToIdle) {
  Guest guest(0, {1, 2, 3});
  ASSERT_TRUE(guest.Start().has_value());
  cpu::MpServices services = guest.Services();
  g_processors = &guest.Processors();

  guest.Processors().processors[2].procedures_to_hang = 1;
  EXPECT_EQ(services.StartupThisAP(CountOnThisProcessor, 2, 10000, nullptr).error(), EFI_TIMEOUT);
  EXPECT_EQ(guest.Processors().hangs, 1);
  EXPECT_EQ(guest.Core().StateOf(2), CpuState::kIdle);
  // The reset was an INIT-SIPI-SIPI to that processor alone.
  EXPECT_EQ(guest.Processors().ipis.back().destination, 2u);
  EXPECT_EQ(guest.Processors().ipis.back().command & 0xFFFFFF00, 0x4600u);

  guest.Processors().processors[3].procedures_to_hang = 1;
  EXPECT_EQ(services.StartupAll(CountOnThisProcessor, false, 5000, nullptr, true).error(),
            EFI_TIMEOUT);
  EXPECT_EQ(ProceduresRun(guest.Processors()), (std::vector<int>{0, 1, 1, 0}));
  for (uint32_t n = 1; n < 4; ++n) EXPECT_EQ(guest.Core().StateOf(n), CpuState::kIdle);
  // And the next request reaches it again.
  EXPECT_TRUE(services.StartupThisAP(CountOnThisProcessor, 3, 0, nullptr));
  EXPECT_EQ(ProceduresRun(guest.Processors()), (std::vector<int>{0, 1, 1, 1}));
  EXPECT_TRUE(guest.WakeUpBufferRestored());
}

TEST(MultiCoreEarly, TimeoutsCountTimerTicks) {
  EXPECT_EQ(cpu::MpCore::TicksFor(0), 0u);
  EXPECT_EQ(cpu::MpCore::TicksFor(1000000), 3579545u);
  EXPECT_EQ(cpu::MpCore::TicksFor(~0ull), 3579545ull * (~0ull / 1000000));
}

TEST(MultiCoreEarly, ServicesCheckTheirArguments) {
  Guest guest(0, {1, 2});
  ASSERT_TRUE(guest.Start().has_value());
  cpu::MpServices services = guest.Services();
  UINTN count = 0;
  EXPECT_EQ(services.GetNumberOfProcessors(&count, nullptr).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(services.GetProcessorInfo(0, nullptr).error(), EFI_INVALID_PARAMETER);
  EFI_PROCESSOR_INFORMATION info = {};
  EXPECT_EQ(services.GetProcessorInfo(3, &info).error(), EFI_NOT_FOUND);
  EXPECT_EQ(services.StartupAll(nullptr, false, 0, nullptr, true).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(services.StartupThisAP(CountOnThisProcessor, 0, 0, nullptr).error(),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(services.StartupThisAP(nullptr, 1, 0, nullptr).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(services.StartupThisAP(CountOnThisProcessor, 5, 0, nullptr).error(), EFI_NOT_FOUND);
  ASSERT_TRUE(services.EnableDisableAP(2, false, nullptr));
  EXPECT_EQ(services.StartupThisAP(CountOnThisProcessor, 2, 0, nullptr).error(),
            EFI_INVALID_PARAMETER);

  // The BSP and two APs: the flags and the location (no hyper-threading: all zero).
  ASSERT_TRUE(services.GetProcessorInfo(0 | CPU_V2_EXTENDED_TOPOLOGY, &info));
  EXPECT_EQ(info.StatusFlag,
            PROCESSOR_AS_BSP_BIT | PROCESSOR_ENABLED_BIT | PROCESSOR_HEALTH_STATUS_BIT);
  EXPECT_EQ(info.ExtendedInformation.Location2.Die, 0u);
  ASSERT_TRUE(services.GetProcessorInfo(2, &info));
  EXPECT_EQ(info.ProcessorId, 2u);
  EXPECT_EQ(info.StatusFlag, PROCESSOR_HEALTH_STATUS_BIT);
  EXPECT_EQ(services.WhoAmI(), 0u);

  // Only the BSP may call.
  guest.Processors().As(1, [&] {
    EXPECT_EQ(services.WhoAmI(), 1u);
    EXPECT_EQ(services.GetNumberOfProcessors(&count, &count).error(), EFI_DEVICE_ERROR);
    EXPECT_EQ(services.StartupAll(CountOnThisProcessor, false, 0, nullptr, true).error(),
              EFI_DEVICE_ERROR);
  });
}

TEST(MultiCoreEarly, SwitchBspRefusesWhatItCannotDoAndPutsTheApicBack) {
  Guest guest(0, {1, 2});
  ASSERT_TRUE(guest.Start().has_value());
  cpu::MpServices services = guest.Services();
  guest.Machine().interrupts_enabled = true;
  ASSERT_TRUE(services.EnableDisableAP(2, false, nullptr));
  guest.Core().SetState(1, CpuState::kBusy);
  struct Case {
    UINTN number;
    EFI_STATUS status;
  };
  for (const Case& c : {Case{3, EFI_NOT_FOUND}, Case{0, EFI_INVALID_PARAMETER},
                        Case{2, EFI_INVALID_PARAMETER}, Case{1, EFI_NOT_READY}}) {
    EXPECT_EQ(services.SwitchBsp(c.number, true).error(), c.status) << c.number;
    EXPECT_TRUE(guest.Machine().interrupts_enabled);
  }
}

TEST(MultiCoreEarly, TopologyComesFromCpuid) {
  sim::ScopedMachine machine;
  // Leaf 0xB: one bit of thread, three more of core.
  machine->cpuid = [](uint32_t leaf, uint32_t subleaf) -> hw::CpuidResult {
    if (leaf == 0) return {0xB, 0, 0, 0};
    if (leaf == 1) return {0, 0, 0, 1u << 28};
    if (leaf == 0xB && subleaf == 0) return {1, 2, 1u << 8, 0};
    if (leaf == 0xB && subleaf == 1) return {4, 8, 2u << 8, 0};
    return {};
  };
  const cpu::ProcessorLocation location = cpu::LocationOf(0b1011011);
  EXPECT_EQ(location.thread, 1u);
  EXPECT_EQ(location.core, 0b101u);
  EXPECT_EQ(location.package, 0b101u);
  const cpu::ProcessorLocation2 extended = cpu::ExtendedLocationOf(0b1011011);
  EXPECT_EQ(extended.module, 0u);
  EXPECT_EQ(extended.core, 0b101u);
}

TEST(MultiCoreEarly, WakeUpBufferAvoidsAllocationsAndProtectedMemory) {
  std::vector<uint8_t> memory(4096);
  auto builder = HobListBuilder::Start(memory, BOOT_WITH_FULL_CONFIGURATION).value();
  struct Sink final : pei::HobSink {
    HobListBuilder& builder;
    explicit Sink(HobListBuilder& b) : builder(b) {}
    Result<MutableByteView> Append(UINT16 type, size_t length) override {
      return builder.Append(type, length);
    }
  } sink(builder);
  EXPECT_EQ(cpu::FindWakeUpBuffer(builder.List(), 0x1000), ~0ull);
  ASSERT_TRUE(pei::AddResourceHob(sink, EFI_RESOURCE_SYSTEM_MEMORY,
                                  0x3C07 | EFI_RESOURCE_ATTRIBUTE_READ_PROTECTED, 0, 0x80000));
  EXPECT_EQ(cpu::FindWakeUpBuffer(builder.List(), 0x1000), ~0ull);
  ASSERT_TRUE(pei::AddRamSpanHob(sink, 0x10000, 0x90000));
  ASSERT_TRUE(pei::AddAllocationHob(sink, 0x9E000, 0x2000, EfiBootServicesData));
  EXPECT_EQ(cpu::FindWakeUpBuffer(builder.List(), 0x1000), 0x9D000u);
  EXPECT_EQ(cpu::FindWakeUpBuffer(builder.List(), 0x2000), 0x9C000u);
}

}  // namespace

namespace {

// The previous phase's self-test record: four processors known, the one with APIC id 2 failed.
struct SecPlatformInformation {
  static EFI_STATUS EFIAPI Get(const EFI_PEI_SERVICES**, UINT64* size,
                               EFI_SEC_PLATFORM_INFORMATION_RECORD2* record) {
    std::vector<uint8_t> bytes(cpu::PlatformInfoSize(2), 0);
    const uint32_t count = 2, failed_id = 2, health = 0x55;
    std::memcpy(bytes.data(), &count, 4);
    std::memcpy(bytes.data() + 8 + 64, &failed_id, 4);
    std::memcpy(bytes.data() + 8 + 64 + 8, &health, 4);
    if (record == nullptr || *size < bytes.size()) {
      *size = bytes.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(record, bytes.data(), bytes.size());
    return EFI_SUCCESS;
  }
};

TEST(MultiCoreEarly, SelfTestFailuresOfThePreviousPhaseAreReportedAndPassedOn) {
  Guest guest(0, {1, 2, 3});
  EFI_SEC_PLATFORM_INFORMATION2_PPI ppi = {SecPlatformInformation::Get};
  EFI_GUID guid = EFI_SEC_PLATFORM_INFORMATION2_PPI_GUID;
  EFI_PEI_PPI_DESCRIPTOR descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI, &guid, &ppi};
  guest.Phase().available.push_back({guid, &descriptor});
  ASSERT_TRUE(guest.Start().has_value());

  ASSERT_EQ(guest.Phase().status_codes.size(), 1u);
  EXPECT_EQ(guest.Phase().status_codes[0].type, 0x80000002u);
  EXPECT_EQ(guest.Phase().status_codes[0].value, 0x00011004u);
  const auto record = guest.GuidHob(EFI_SEC_PLATFORM_INFORMATION2_PPI_GUID);
  ASSERT_TRUE(record.has_value());
  for (uint32_t n = 0; n < 4; ++n) {
    EXPECT_EQ(LoadFrom<uint32_t>(*record, 8 + 64 * n), n);
    EXPECT_EQ(LoadFrom<uint32_t>(*record, 8 + 64 * n + 8), n == 2 ? 0x55u : 0u);
  }
  // It knew fewer processors than there are: this module's record takes its place.
  ASSERT_EQ(guest.Phase().reinstalled.size(), 1u);
  EXPECT_EQ(guest.Phase().reinstalled[0].ppi, guest.platform_information_.Ppi);
}

TEST(MultiCoreEarly, AnApicIdAbove254SwitchesEveryProcessorToX2Apic) {
  Guest guest(0, {300, 1});
  guest.Machine().cpuid = [](uint32_t leaf, uint32_t) -> hw::CpuidResult {
    if (leaf == 0) return {1, 0x756E6547, 0x6C65746E, 0x49656E69};
    if (leaf == 1) return {0x000806EA, 0, 1u << 21, 0};
    return {};
  };
  ASSERT_TRUE(guest.Start().has_value());
  EXPECT_NE(guest.Machine().msrs[0x1B] & (1u << 10), 0u);
  EXPECT_EQ(guest.ApicIds(), (std::vector<uint32_t>{0, 1, 300}));
  for (uint32_t n = 1; n < 3; ++n) EXPECT_EQ(guest.Core().StateOf(n), CpuState::kIdle);
}

// One update for the simulated processors, revision 5, from the platform's copy.
struct ShadowMicrocode {
  static constexpr uint64_t kRegion = 0x80000;
  static EFI_STATUS EFIAPI Shadow(cpu::SHADOW_MICROCODE_PPI*, UINTN count, cpu::MicrocodeCpuId* ids,
                                  UINTN* size, void** buffer) {
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(ids[3].ProcessorSignature, 0x000806EAu);
    *size = 2048;
    *buffer = reinterpret_cast<void*>(static_cast<uintptr_t>(kRegion));
    return EFI_SUCCESS;
  }
  static void Write() {
    cpu::MicrocodeHeader header = {};
    header.HeaderVersion = 1;
    header.UpdateRevision = 5;
    header.ProcessorSignature = 0x000806EA;
    header.LoaderRevision = 1;
    header.ProcessorFlags = 1;
    uint32_t sum = 0;
    for (size_t i = 0; i < sizeof(header); i += 4) sum += LoadFrom<uint32_t>(BytesOf(header), i);
    header.Checksum = 0 - sum;
    std::memcpy(hw::PhysicalPointer(kRegion), &header, sizeof(header));
  }
};

TEST(MultiCoreEarly, EveryProcessorLoadsTheMicrocodeThatFitsIt) {
  Guest guest(0, {1, 2, 3});
  ShadowMicrocode::Write();
  cpu::SHADOW_MICROCODE_PPI ppi = {ShadowMicrocode::Shadow};
  EFI_GUID guid = cpu::SHADOW_MICROCODE_PPI_GUID;
  EFI_PEI_PPI_DESCRIPTOR descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI, &guid, &ppi};
  guest.Phase().available.push_back({guid, &descriptor});
  ASSERT_TRUE(guest.Start().has_value());
  EXPECT_EQ(guest.Machine().msrs[0x79], ShadowMicrocode::kRegion + 48);
  const auto patches = guest.GuidHob(cpu::MICROCODE_PATCH_HOB_GUID);
  ASSERT_TRUE(patches.has_value());
  EXPECT_EQ(LoadFrom<uint64_t>(*patches, 0), ShadowMicrocode::kRegion);
  EXPECT_EQ(LoadFrom<uint64_t>(*patches, 8), 2048u);
  for (uint32_t n = 0; n < 4; ++n) EXPECT_EQ(LoadFrom<uint64_t>(*patches, 24 + 8 * n), 0u) << n;
}

TEST(MultiCoreEarly, ProcessorsNumberedByAPreviousPhaseAreTakenAsTheyAre) {
  Guest first(0, {1, 2, 3});
  ASSERT_TRUE(first.Start().has_value());
  // The second start finds the first one's record and starts no AP for numbering.
  auto& phase = first.Phase();
  const size_t ipis = first.Processors().ipis.size();
  cpu::MultiCoreEarly again(first.Processors(), phase, phase, phase, first.Tokens().Table(),
                            kTokens);
  ASSERT_TRUE(again.Start({nullptr, nullptr, nullptr}).has_value());
  EXPECT_EQ(again.Core().Count(), 4u);
  // Only the synchronisation woke them: one INIT and two SIPIs.
  EXPECT_EQ(first.Processors().ipis.size(), ipis + 3);
}

}  // namespace

namespace {

TEST(MultiCoreEarly, SevEsApsStartThroughTheStubAndKeepTheirStartUpCode) {
  Guest guest(0, {1, 2});
  guest.Machine().AddRam(0x800000, 0x10000);
  guest.Tokens().SetDefault(kTokens.sev_es_active, 1);
  guest.Tokens().SetDefault(kTokens.ghcb_base, 0x1F00000);
  // An AMD processor takes one SIPI.
  guest.Machine().cpuid = [](uint32_t leaf, uint32_t) -> hw::CpuidResult {
    if (leaf == 0) return {1, 0x68747541, 0x444D4163, 0x69746E65};  // AuthenticAMD
    if (leaf == 1) return {0x00A00F11, 0, 0, 0};
    return {};
  };
  ASSERT_TRUE(guest.Start().has_value());
  EXPECT_EQ(guest.Core().Count(), 3u);
  const auto& ipis = guest.Processors().ipis;
  ASSERT_GE(ipis.size(), 2u);
  EXPECT_EQ(ipis[0].command, 0xC4500u);
  EXPECT_EQ(ipis[1].command, 0xC469Fu);
  EXPECT_EQ(ipis[2].command, 0xC4500u);  // the next wake-up, not a second SIPI
  // A far jump at 0x80B000 through the pointer at 0x80B008 to the buffer's segment.
  const uint8_t jump[] = {0x2E, 0xFF, 0x2E, 0x08, 0xB0};
  EXPECT_EQ(std::memcmp(hw::PhysicalPointer(0x80B000), jump, sizeof(jump)), 0);
  EXPECT_EQ(hw::Read16(0x80B008), 0);
  EXPECT_EQ(hw::Read16(0x80B00A), 0x9F00);
  // The APs come back to the start-up code from their reset hold: it stays in the buffer.
  EXPECT_FALSE(guest.WakeUpBufferRestored());
  EXPECT_EQ(uint64_t{guest.Processors().last_exchange.GhcbArea}, 0x1F00000u);
}

TEST(MultiCoreEarly, SevEsApsLeaveTheirResetHoldOnStacksAndSegmentsOfTheirOwn) {
  Guest guest(0, {1, 2, 3});
  guest.Machine().AddRam(0x800000, 0x10000);
  guest.Tokens().SetDefault(kTokens.sev_es_active, 1);
  guest.Tokens().SetDefault(kTokens.ghcb_base, 0x1F00000);
  ASSERT_TRUE(guest.Start().has_value());
  const cpu::MP_CORE_DATA& core = guest.Core().Data();
  const cpu::AP_WAKE_EXCHANGE& exchange = guest.Processors().last_exchange;
  const uint64_t buffer = exchange.BufferStart;
  ASSERT_EQ(buffer, 0x9F000u);
  // Every AP's reset stack lies behind the exchange block, none over the code the AP restarts.
  const uint64_t exchange_end = core.ApHandshakeArea + sizeof(cpu::AP_WAKE_EXCHANGE);
  const uint64_t lowest =
      core.SevEsApResetStacks - cpu::kSevEsResetStackSize * guest.Core().Count();
  EXPECT_GE(lowest, exchange_end);
  EXPECT_LE(core.SevEsApResetStacks, buffer + 0x1000);

  // The 16-bit code segment is the GDT's own (0x28) moved to the buffer, which a segment based at
  // 0 with a 64 KB limit could not reach; the 32-bit code and data are the first of their kinds.
  const uint64_t at = core.SevEsApResetStacks - 2 * cpu::kSevEsResetStackSize;
  const cpu::ResetHoldGdt gdt = cpu::ResetHoldGdtFor(exchange, at);
  EXPECT_EQ(gdt.Descriptors[0], 0u);
  EXPECT_EQ(gdt.Descriptors[cpu::kResetHoldCode32 / 8], 0x00CF9B000000FFFFull);
  EXPECT_EQ(gdt.Descriptors[cpu::kResetHoldCode16 / 8], 0x00009B09F000FFFFull);
  EXPECT_EQ(gdt.Descriptors[cpu::kResetHoldData / 8], 0x00CF93000000FFFFull);
  EXPECT_EQ(uint16_t{gdt.Gdtr.Limit}, 31);
  EXPECT_EQ(uint64_t{gdt.Gdtr.Base}, at);
}

}  // namespace
