#include "cpu/multicore/mp_core.h"

#include <cstring>

#include "base/hardware.h"
#include "base/hob_list.h"
#include "base/pages.h"
#include "cpu/lib/local_apic_setup.h"
#include "cpu/lib/processor_vendor.h"
#include "cpu/multicore/physical.h"
#include "pei/lib/local_apic.h"
#include "pei/lib/mtrr.h"

namespace cpu {
namespace {

constexpr uint32_t kEnumerationWaitUs = 50000;
constexpr uint32_t kInitToSipiUs = 10000;
constexpr uint32_t kSipiToSipiUs = 200;
constexpr uint64_t k1Mb = 0x100000;
constexpr uint32_t kPmTimerMask = 0x00FFFFFF;
constexpr uint32_t kLargestXApicCount = 255;
constexpr uint32_t kLargestXApicId = 254;

constexpr uint32_t kCpuidFeatures = 1;
constexpr uint32_t kX2ApicSupported = 1u << 21;  // ECX
constexpr uint32_t kCpuidExtendedFeatures = 0x80000001;
constexpr uint32_t kExecuteDisableSupported = 1u << 20;  // EDX
constexpr uint32_t kEferMsr = 0xC0000080;
constexpr uint64_t kEferNoExecute = 1u << 11;
constexpr uintptr_t kCr4La57 = uintptr_t{1} << 12;

// The SEV-ES start of an AP: a far jump at 0x80B000 through the pointer at 0x80B008.
constexpr uint64_t kSevEsStub = 0x80B000;
constexpr uint8_t kSevEsJump[] = {0x2E, 0xFF, 0x2E, 0x08, 0xB0};
constexpr uint64_t kSevEsStubPointer = 0x80B008;

constexpr EFI_RESOURCE_ATTRIBUTE_TYPE kProtected = EFI_RESOURCE_ATTRIBUTE_READ_PROTECTED |
                                                   EFI_RESOURCE_ATTRIBUTE_WRITE_PROTECTED |
                                                   EFI_RESOURCE_ATTRIBUTE_EXECUTION_PROTECTED;

// GDT descriptor bits: a present code segment of 32-bit default size, not 64-bit.
constexpr uint64_t kDescriptorPresent = uint64_t{1} << 47;
constexpr uint64_t kDescriptorCode = uint64_t{3} << 43;  // S and the code bit
constexpr uint64_t kDescriptorLong = uint64_t{1} << 53;
constexpr uint64_t kDescriptorDefault32 = uint64_t{1} << 54;
constexpr uint16_t kFallbackCode32Selector = 0x10;

void Lock(ApRecord& record) {
  while (__atomic_exchange_n(&record.Lock, 0, __ATOMIC_ACQUIRE) == 0) hw::CpuPause();
}
void Unlock(ApRecord& record) { __atomic_store_n(&record.Lock, 1, __ATOMIC_RELEASE); }

// The selector of the first 32-bit code segment of the running GDT, through which the start-up
// code enters protected mode.
uint16_t FirstCode32Selector() {
  const hw::DescriptorTableRegister gdtr = hw::ReadGdtr();
  for (uint32_t offset = 8; offset + 8 <= uint32_t{gdtr.limit} + 1; offset += 8) {
    const uint64_t descriptor = hw::Read64(gdtr.base + offset);
    if ((descriptor &
         (kDescriptorPresent | kDescriptorCode | kDescriptorLong | kDescriptorDefault32)) ==
        (kDescriptorPresent | kDescriptorCode | kDescriptorDefault32)) {
      return static_cast<uint16_t>(offset);
    }
  }
  return kFallbackCode32Selector;
}

// The first present descriptor of `gdtr` whose bits under `mask` are `bits`, or `fallback`.
uint64_t FirstDescriptor(const DescriptorRegister& gdtr, uint64_t mask, uint64_t bits,
                         uint64_t fallback) {
  for (uint32_t offset = 8; offset + 8 <= uint32_t{gdtr.Limit} + 1; offset += 8) {
    const uint64_t descriptor = hw::Read64(gdtr.Base + offset);
    if ((descriptor & mask) == bits) return descriptor;
  }
  return fallback;
}

void EFIAPI EnableX2Apic(void*) {
  if ((hw::Cpuid(kCpuidFeatures).ecx & kX2ApicSupported) == 0) return;
  if (pei::ReadApicMode() != pei::ApicMode::kXApic) return;
  hw::WriteMsr(pei::kApicBaseMsr, hw::ReadMsr(pei::kApicBaseMsr) | pei::kApicBaseX2ApicEnable);
}

// Every AP takes the BSP's microcode and MTRRs.
void EFIAPI SynchronizeProcessor(void* argument) {
  auto& core = *static_cast<MpCore*>(argument);
  const auto self = core.WhoAmI();
  if (!self.has_value()) return;
  MP_CORE_DATA& data = core.Data();
  ApRecord& record = core.Record(*self);
  ProcessorMicrocode mine = core.MicrocodeOf(*self);
  const ProcessorMicrocode bsp = core.MicrocodeOf(core.Bsp());
  const MicrocodeRegion region = {
      data.MicrocodeRegionBase,
      BytesAt(hw::PhysicalPointer(data.MicrocodeRegionBase),
              data.MicrocodeRegionBase == 0 ? 0 : static_cast<size_t>(data.MicrocodeRegionBytes))};
  if (!region.bytes.empty() && region.bytes.data() != nullptr) {
    LoadMicrocode(region, LocationOf(core.Info(*self).ApicId).thread == 0, &bsp, mine);
    record.MicrocodeEntry = mine.header_address;
    record.MicrocodeRevision = mine.revision;
  }
  if (pei::HasMtrrSupport()) pei::WriteMtrrSnapshot(data.Mtrrs);
}

}  // namespace

uint64_t FindWakeUpBuffer(ByteView hob_list, uint64_t size) {
  uint64_t best = ~uint64_t{0};
  const auto overlaps_allocation = [&](uint64_t start) {
    HobReader reader(hob_list);
    while (auto hob = reader.Next()) {
      if (!hob->has_value()) return false;
      if ((*hob)->type != EFI_HOB_TYPE_MEMORY_ALLOCATION) continue;
      const auto allocation = (*hob)->As<EFI_HOB_MEMORY_ALLOCATION>();
      if (!allocation.has_value()) continue;
      const uint64_t base = allocation->AllocDescriptor.MemoryBaseAddress;
      const uint64_t length = allocation->AllocDescriptor.MemoryLength;
      if (base < start + size && start < base + length) return true;
    }
    return false;
  };
  HobReader reader(hob_list);
  while (auto hob = reader.Next()) {
    if (!hob->has_value()) break;
    if ((*hob)->type != EFI_HOB_TYPE_RESOURCE_DESCRIPTOR) continue;
    const auto resource = (*hob)->As<EFI_HOB_RESOURCE_DESCRIPTOR>();
    if (!resource.has_value() || resource->ResourceType != EFI_RESOURCE_SYSTEM_MEMORY ||
        resource->PhysicalStart >= k1Mb || (resource->ResourceAttribute & kProtected) != 0) {
      continue;
    }
    const uint64_t start = resource->PhysicalStart;
    const uint64_t end = std::min(start + resource->ResourceLength, k1Mb);
    if (end < start + size) continue;
    for (uint64_t candidate = (end - size) & ~EFI_PAGE_MASK; candidate >= start;
         candidate -= size) {
      if (!overlaps_allocation(candidate)) {
        if (best == ~uint64_t{0} || candidate > best) best = candidate;
        break;
      }
      if (candidate < size) break;
    }
  }
  return best;
}

ResetHoldGdt ResetHoldGdtFor(const AP_WAKE_EXCHANGE& exchange, uint64_t at) {
  constexpr uint64_t kSegment = uint64_t{1} << 44;
  constexpr uint64_t kCodeBit = uint64_t{1} << 43;
  constexpr uint64_t kKind = kDescriptorPresent | kSegment | kCodeBit | kDescriptorLong;
  constexpr uint64_t kBaseBits = 0xFF000000FFFF0000ull;
  const DescriptorRegister gdtr = exchange.Gdtr;
  const uint64_t code32 = FirstDescriptor(
      gdtr, kKind | kDescriptorDefault32,
      kDescriptorPresent | kDescriptorCode | kDescriptorDefault32, 0x00CF9B000000FFFFull);
  const uint64_t code16 =
      FirstDescriptor(gdtr, kKind | kDescriptorDefault32, kDescriptorPresent | kDescriptorCode,
                      0x00009B000000FFFFull);
  const uint64_t data =
      FirstDescriptor(gdtr, kKind | kDescriptorDefault32,
                      kDescriptorPresent | kSegment | kDescriptorDefault32, 0x00CF93000000FFFFull);
  const uint64_t buffer = exchange.BufferStart;
  const uint64_t based =
      (code16 & ~kBaseBits) | ((buffer & 0xFFFFFF) << 16) | (((buffer >> 24) & 0xFF) << 56);
  ResetHoldGdt gdt = {{0, code32, based, data}, {sizeof(gdt.Descriptors) - 1, at}};
  return gdt;
}

Result<> MpCore::Allocate(uint32_t max_processors, const MpSettings& settings) {
  const uint32_t m = max_processors == 0 ? 1 : max_processors;
  const StartupCode startup = hardware_.Startup();
  startup_size_ = AlignUp(startup.code.size(), 8) + sizeof(AP_WAKE_EXCHANGE);
  reset_stacks_size_ = settings.sev_es ? uint64_t{m} * kSevEsResetStackSize : 0;
  const hw::DescriptorTableRegister idt = hw::ReadIdtr();
  // The copy's size keeps MP_CORE_DATA aligned behind it.
  const uint64_t idt_size = AlignUp(uint64_t{idt.limit} + 1, 8);

  const uint64_t stacks = 0;
  const uint64_t signals = stacks + uint64_t{m} * kApStackSize;
  const uint64_t save_area = AlignUp(signals + uint64_t{m} * sizeof(UINT32), 8);
  // The 8 bytes below the IDT copy hold the PEI services pointer, as below every IDT.
  const uint64_t idt_copy = AlignUp(save_area + startup_size_, 8) + 8;
  const uint64_t core = idt_copy + idt_size;
  const uint64_t records = core + sizeof(MP_CORE_DATA);
  const uint64_t infos = records + uint64_t{m} * sizeof(ApRecord);
  const uint64_t size = infos + uint64_t{m} * sizeof(CpuInfoRecord);

  const uint64_t base = pages_.AllocatePages(pei::PageType::kBootServicesData, PagesFor(size));
  void* memory = base == 0 ? nullptr : hw::PhysicalPointer(base);
  if (memory == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
  std::memset(memory, 0, static_cast<size_t>(size));
  if (const void* source = hw::PhysicalPointer(idt.base)) {
    std::memcpy(At<uint8_t>(base + idt_copy), source, size_t{idt.limit} + 1);
  }
  // The pointer is pointer-sized, directly below the IDT: in 32-bit builds it fills half the slot.
  if (idt.base >= sizeof(uintptr_t)) {
    if (const void* slot = hw::PhysicalPointer(idt.base - sizeof(uintptr_t))) {
      std::memcpy(At<uint8_t>(base + idt_copy - sizeof(uintptr_t)), slot, sizeof(uintptr_t));
    }
  }

  max_processors_ = m;
  core_address_ = base + core;
  core_ = At<MP_CORE_DATA>(core_address_);
  records_ = At<ApRecord>(base + records);
  info_ = At<CpuInfoRecord>(base + infos);

  MP_CORE_DATA& data = *core_;
  data.CpuInfo = base + infos;
  data.CpuCount = 1;
  data.CurrentBsp = 0;
  data.Lock = 1;
  data.ApStackBase = base + stacks;
  data.ApStackSize = kApStackSize;
  data.StartupVectorBase = ~uint64_t{0};
  data.VectorSaveArea = base + save_area;
  data.VectorSaveSize = startup_size_;
  data.Phase = StartupPhase::kDone;
  data.ParkMode = ApParkMode::kHalt;
  data.CpuData = base + records;
  data.AlwaysInitSipiWake = TRUE;
  data.SevEsInUse = settings.sev_es ? TRUE : FALSE;
  data.SevEsApArea = ~uint64_t{0};
  data.GhcbArea = settings.ghcb_area;
  for (uint32_t n = 0; n < m; ++n) {
    records_[n].Lock = 1;
    records_[n].SignalWord = base + signals + uint64_t{n} * sizeof(UINT32);
  }

  info_[0] = {hardware_.InitialApicId(), hardware_.ApicId(), 0,
              data.ApStackBase + data.ApStackSize};
  ApRecord& bsp = records_[0];
  bsp.Healthy = TRUE;
  hardware_.CaptureRegisters(bsp.Registers);
  // The APs load this record's registers: their IDT is the copy with MP_CORE_DATA behind it.
  bsp.Registers.Idtr = {static_cast<UINT16>(idt_size - 1), base + idt_copy};
  const ProcessorIdentity identity = ReadProcessorIdentity();
  bsp.ProcessorSignature = identity.signature;
  bsp.PlatformId = identity.platform_id;
  return {};
}

void MpCore::Adopt(const MP_CORE_DATA& previous) {
  const uint32_t count = std::min(previous.CpuCount, max_processors_);
  const auto* old_info = At<CpuInfoRecord>(previous.CpuInfo);
  if (old_info != nullptr) std::memcpy(info_, old_info, count * sizeof(CpuInfoRecord));
  core_->CpuCount = count;
  core_->CurrentBsp = previous.CurrentBsp < count ? previous.CurrentBsp : 0;
  for (uint32_t n = 0; n < count; ++n) records_[n].Healthy = info_[n].Health == 0;
}

uint32_t MpCore::Count() const { return __atomic_load_n(&core_->CpuCount, __ATOMIC_ACQUIRE); }

CpuState MpCore::StateOf(uint32_t n) const {
  return static_cast<CpuState>(
      __atomic_load_n(reinterpret_cast<const UINT32*>(&records_[n].State), __ATOMIC_ACQUIRE));
}

void MpCore::SetState(uint32_t n, CpuState state) const {
  Lock(records_[n]);
  __atomic_store_n(reinterpret_cast<UINT32*>(&records_[n].State), static_cast<UINT32>(state),
                   __ATOMIC_RELEASE);
  Unlock(records_[n]);
}

Result<uint32_t> MpCore::WhoAmI() const {
  const uint32_t apic_id = hardware_.ApicId();
  for (uint32_t n = 0; n < Count(); ++n) {
    if (info_[n].ApicId == apic_id) return n;
  }
  return Failure(EFI_NOT_FOUND);
}

uint64_t MpCore::TicksFor(uint64_t microseconds) {
  if (microseconds == 0) return 0;
  if (microseconds > UINT64_MAX / kPmTimerHz)
    return uint64_t{kPmTimerHz} * (microseconds / 1000000);
  return microseconds * kPmTimerHz / 1000000;
}

void MpCore::StartTimer(uint64_t& last, uint64_t& total) const {
  last = hardware_.ReadTimer();
  total = 0;
}

bool MpCore::Expired(uint64_t expected, uint64_t& last, uint64_t& total) const {
  if (expected == 0) return false;
  const uint32_t now = hardware_.ReadTimer();
  // The counter only counts up, and wraps at 24 bits.
  total += (now - static_cast<uint32_t>(last)) & kPmTimerMask;
  last = now;
  return total > expected;
}

ProcessorMicrocode MpCore::MicrocodeOf(uint32_t n) const {
  const ApRecord& record = records_[n];
  return {{record.ProcessorSignature, record.PlatformId},
          record.MicrocodeEntry,
          record.MicrocodeRevision};
}

void MpCore::PlaceStartupCode() {
  MP_CORE_DATA& data = *core_;
  if (wake_up_buffer_ == ~uint64_t{0}) {
    wake_up_buffer_ =
        FindWakeUpBuffer(hob_list_, AlignUp(startup_size_ + reset_stacks_size_, EFI_PAGE_SIZE));
    data.StartupVectorBase = wake_up_buffer_;
  }
  if (wake_up_buffer_ == ~uint64_t{0}) return;
  uint8_t* buffer = At<uint8_t>(wake_up_buffer_);
  uint8_t* save = At<uint8_t>(data.VectorSaveArea);
  if (buffer == nullptr || save == nullptr) {
    wake_up_buffer_ = ~uint64_t{0};
    return;
  }
  std::memcpy(save, buffer, static_cast<size_t>(startup_size_));
  const StartupCode startup = hardware_.Startup();
  std::memcpy(buffer, startup.code.data(), startup.code.size());
  const uint64_t exchange_offset = AlignUp(startup.code.size(), 8);
  std::memset(buffer + startup.code.size(), 0, exchange_offset - startup.code.size());

  AP_WAKE_EXCHANGE exchange = {};
  exchange.StackStart = data.ApStackBase;
  exchange.StackSize = data.ApStackSize;
  exchange.CEntry = hardware_.ApEntry();
  const hw::DescriptorTableRegister gdtr = hw::ReadGdtr();
  exchange.Gdtr = {gdtr.limit, gdtr.base};
  exchange.Idtr = records_[0].Registers.Idtr;
  exchange.BufferStart = wake_up_buffer_;
  exchange.LongModeEntryOffset = startup.long_mode_entry;
  exchange.CodeSelector = hw::ReadCs();
  exchange.DataSelector = hw::ReadDs();
  exchange.ExecuteDisable =
      (hw::Cpuid(kCpuidExtendedFeatures).edx & kExecuteDisableSupported) != 0 &&
      (hw::ReadMsr(kEferMsr) & kEferNoExecute) != 0;
  exchange.Cr3 = hw::ReadCr3();
  exchange.Phase = static_cast<UINT64>(data.Phase);
  exchange.CpuInfo = data.CpuInfo;
  exchange.CoreData = core_address_;
  exchange.ProtectedModeEntry = static_cast<UINT32>(wake_up_buffer_ + startup.protected_mode_entry);
  exchange.ProtectedModeSelector = FirstCode32Selector();
  exchange.LongModeEntry = static_cast<UINT32>(wake_up_buffer_ + startup.long_mode_entry);
  exchange.LongModeSelector = hw::ReadCs();
  exchange.La57 = (hw::ReadCr4() & kCr4La57) != 0;
  exchange.SevEs = data.SevEsInUse;
  exchange.GhcbArea = data.GhcbArea;
  exchange.MaxProcessors = max_processors_;
  std::memcpy(buffer + exchange_offset, &exchange, sizeof(exchange));
  data.ApHandshakeArea = wake_up_buffer_ + exchange_offset;
  data.SevEsApResetStacks = wake_up_buffer_ + startup_size_ + reset_stacks_size_;
  data.SevEsApArea = 0;
  data.Timer = ReadTimerSetting();
}

void MpCore::RestoreWakeUpBuffer() {
  auto* exchange = At<AP_WAKE_EXCHANGE>(core_->ApHandshakeArea);
  // Every processor that entered the start-up code, a disabled one too, must have left it.
  while (__atomic_load_n(ExecutingCountOf(exchange), __ATOMIC_ACQUIRE) != 0) hw::CpuPause();
  std::memcpy(At<uint8_t>(wake_up_buffer_), At<uint8_t>(core_->VectorSaveArea),
              static_cast<size_t>(startup_size_));
}

void MpCore::SendStartup(bool broadcast, uint32_t apic_id) {
  if (core_->SevEsInUse) {
    for (size_t i = 0; i < sizeof(kSevEsJump); ++i) hw::Write8(kSevEsStub + i, kSevEsJump[i]);
    hw::Write16(kSevEsStubPointer, 0);
    hw::Write16(kSevEsStubPointer + 2, static_cast<uint16_t>(wake_up_buffer_ >> 4));
  }
  const uint32_t vector = static_cast<uint32_t>(wake_up_buffer_ >> EFI_PAGE_SHIFT);
  const uint32_t all = broadcast ? kIpiAllExcludingSelf : 0;
  hardware_.SendIpi(apic_id, all | kIpiInit);
  hardware_.Stall(kInitToSipiUs);
  hardware_.SendIpi(apic_id, all | kIpiStartup | vector);
  if (!IsAmdProcessor()) {
    hardware_.Stall(kSipiToSipiUs);
    hardware_.SendIpi(apic_id, all | kIpiStartup | vector);
  }
}

void MpCore::Wake(bool broadcast, uint32_t processor, uint64_t procedure, uint64_t argument,
                  bool include_disabled) {
  MP_CORE_DATA& data = *core_;
  __atomic_store_n(&data.DoneCount, 0, __ATOMIC_RELEASE);
  const bool first_enumeration = data.Phase == StartupPhase::kFirstEnumeration;
  const bool needs_code = data.AlwaysInitSipiWake || data.Phase != StartupPhase::kDone;
  if (needs_code) PlaceStartupCode();
  const bool placed = needs_code && wake_up_buffer_ != ~uint64_t{0};

  const auto hand_over = [&](uint32_t n) {
    ApRecord& record = records_[n];
    Lock(record);
    record.Procedure = procedure;
    record.Argument = argument;
    __atomic_store_n(reinterpret_cast<UINT32*>(&record.State),
                     static_cast<UINT32>(CpuState::kReady), __ATOMIC_RELEASE);
    Unlock(record);
    if (!first_enumeration) {
      __atomic_store_n(At<UINT32>(record.SignalWord), kWakeUpSignal, __ATOMIC_RELEASE);
    }
  };
  if (broadcast) {
    for (uint32_t n = 0; n < Count(); ++n) {
      if (n == data.CurrentBsp) continue;
      if (StateOf(n) == CpuState::kDisabled && !include_disabled) continue;
      hand_over(n);
    }
    if (placed) SendStartup(true, 0);
  } else {
    hand_over(processor);
    if (placed) SendStartup(false, info_[processor].ApicId);
  }

  // The first enumeration waits for the processors itself, and then gives the buffer back.
  if (first_enumeration) return;
  WaitForSignals(broadcast, processor, include_disabled);
  if (placed && !data.SevEsInUse) RestoreWakeUpBuffer();
  data.AlwaysInitSipiWake = data.ParkMode == ApParkMode::kHalt;
}

void MpCore::WaitForSignals(bool broadcast, uint32_t processor, bool include_disabled) {
  const auto wait = [&](uint32_t n) {
    const UINT32* signal = At<UINT32>(records_[n].SignalWord);
    while (__atomic_load_n(signal, __ATOMIC_ACQUIRE) == kWakeUpSignal) hw::CpuPause();
  };
  if (!broadcast) return wait(processor);
  for (uint32_t n = 0; n < Count(); ++n) {
    if (n == core_->CurrentBsp) continue;
    if (StateOf(n) == CpuState::kDisabled && !include_disabled) continue;
    wait(n);
  }
}

void MpCore::WaitForEnumeration(const MpSettings& settings) {
  MP_CORE_DATA& data = *core_;
  const auto done = [&] { return __atomic_load_n(&data.DoneCount, __ATOMIC_ACQUIRE); };
  if (settings.boot_cpus != 0) {
    // More present than possible cannot all be counted: the surplus finds no stack.
    const uint32_t expected = std::min(settings.boot_cpus, max_processors_) - 1;
    while (done() < expected) hw::CpuPause();
  } else {
    uint64_t last = 0;
    uint64_t total = 0;
    StartTimer(last, total);
    const uint64_t limit = TicksFor(kEnumerationWaitUs);
    while (done() < max_processors_ - 1 && !Expired(limit, last, total)) hw::CpuPause();
    if (wake_up_buffer_ != ~uint64_t{0}) {
      auto* exchange = At<AP_WAKE_EXCHANGE>(data.ApHandshakeArea);
      while (__atomic_load_n(ExecutingCountOf(exchange), __ATOMIC_ACQUIRE) != 0) hw::CpuPause();
    }
  }
  while (done() + 1 < Count()) hw::CpuPause();
}

void MpCore::Number(const MpSettings& settings) {
  MP_CORE_DATA& data = *core_;
  if (max_processors_ > 1) {
    data.Phase = StartupPhase::kFirstEnumeration;
    Wake(true, 0, 0, 0, false);
    WaitForEnumeration(settings);
    if (wake_up_buffer_ != ~uint64_t{0} && !data.SevEsInUse) RestoreWakeUpBuffer();
    data.AlwaysInitSipiWake = data.ParkMode == ApParkMode::kHalt;
    data.Phase = StartupPhase::kDone;
  }
  bool needs_x2apic = Count() > kLargestXApicCount;
  for (uint32_t n = 0; n < Count(); ++n) needs_x2apic |= info_[n].InitialApicId > kLargestXApicId;
  if (needs_x2apic) SwitchToX2Apic();
  SortByApicId();
}

void MpCore::LoadMicrocodeAndSynchronize(uint64_t region_base, uint64_t region_size, bool adopted) {
  MP_CORE_DATA& data = *core_;
  data.MicrocodeRegionBase = region_base;
  data.MicrocodeRegionBytes = region_size;
  ProcessorMicrocode bsp = MicrocodeOf(data.CurrentBsp);
  if (data.MicrocodeRegionBase != 0 && data.MicrocodeRegionBytes != 0) {
    if (const void* region = hw::PhysicalPointer(data.MicrocodeRegionBase)) {
      LoadMicrocode({data.MicrocodeRegionBase,
                     BytesAt(region, static_cast<size_t>(data.MicrocodeRegionBytes))},
                    LocationOf(info_[data.CurrentBsp].ApicId).thread == 0, nullptr, bsp);
      records_[data.CurrentBsp].MicrocodeEntry = bsp.header_address;
      records_[data.CurrentBsp].MicrocodeRevision = bsp.revision;
    }
  }
  if (pei::HasMtrrSupport()) pei::TakeMtrrSnapshot(data.Mtrrs);
  if (Count() > 1) Synchronize(adopted);
}

void MpCore::Synchronize(bool adopted) {
  MP_CORE_DATA& data = *core_;
  data.Phase = adopted ? StartupPhase::kReinitialize : StartupPhase::kDone;
  Wake(true, 0, reinterpret_cast<uintptr_t>(&SynchronizeProcessor),
       reinterpret_cast<uintptr_t>(this), false);
  for (uint32_t n = 0; n < Count(); ++n) {
    if (n == data.CurrentBsp || StateOf(n) == CpuState::kDisabled) continue;
    while (StateOf(n) != CpuState::kFinished) hw::CpuPause();
  }
  data.Phase = StartupPhase::kDone;
  for (uint32_t n = 0; n < Count(); ++n) {
    if (n != data.CurrentBsp && StateOf(n) != CpuState::kDisabled) SetState(n, CpuState::kIdle);
  }
}

void MpCore::SwitchToX2Apic() {
  MP_CORE_DATA& data = *core_;
  Wake(true, 0, reinterpret_cast<uintptr_t>(&EnableX2Apic), 0, false);
  for (uint32_t n = 0; n < Count(); ++n) {
    if (n == data.CurrentBsp) continue;
    while (StateOf(n) != CpuState::kFinished) hw::CpuPause();
  }
  EnableX2Apic(nullptr);
  for (uint32_t n = 0; n < Count(); ++n) {
    if (n != data.CurrentBsp) SetState(n, CpuState::kIdle);
  }
}

void MpCore::SortByApicId() {
  const uint32_t count = Count();
  const uint32_t bsp_id = info_[core_->CurrentBsp].InitialApicId;
  for (uint32_t i = 0; i + 1 < count; ++i) {
    uint32_t least = i;
    for (uint32_t j = i + 1; j < count; ++j) {
      if (info_[j].ApicId < info_[least].ApicId) least = j;
    }
    if (least == i) continue;
    std::swap(info_[i], info_[least]);
    // What was learnt of each processor moves with it.
    ApRecord& a = records_[i];
    ApRecord& b = records_[least];
    std::swap(a.SignalWord, b.SignalWord);
    std::swap(a.Healthy, b.Healthy);
    std::swap(a.ProcessorSignature, b.ProcessorSignature);
    std::swap(a.PlatformId, b.PlatformId);
    // So that each processor reloads its own registers when it next wakes up.
    const VolatileRegisters registers = a.Registers;
    a.Registers = b.Registers;
    b.Registers = registers;
  }
  for (uint32_t n = 0; n < count; ++n) {
    if (info_[n].ApicId == bsp_id) core_->CurrentBsp = n;
  }
}

void MpCore::ResetToIdle(uint32_t n) {
  MP_CORE_DATA& data = *core_;
  data.Phase = StartupPhase::kReinitialize;
  Wake(false, n, 0, 0, true);
  while (__atomic_load_n(&data.DoneCount, __ATOMIC_ACQUIRE) == 0) hw::CpuPause();
  data.Phase = StartupPhase::kDone;
  SetState(n, CpuState::kIdle);
}

}  // namespace cpu
