// The DXE core module. The DXE loader enters it with the HOB list on a stack of its own; it
// builds the core from what the list describes, loads images with the PE loader, publishes the
// HOB list and the DXE services, connects the architectural protocols as their drivers install
// them, runs the dispatcher over the volumes of the list and hands over to boot-device
// selection. None of it returns.
#include <cstring>

#include "base/debug/serial_log.h"
#include "base/formats/pe_image.h"
#include "base/hardware.h"
#include "base/hob_list.h"
#include "base/placed.h"
#include "platform/dxe_core/counter_time.h"
#include "platform/dxe_core/dispatcher.h"
#include "platform/dxe_core/dxe_core.h"
#include "platform/dxe_core/hand_off.h"
#include "platform/dxe_core/image_authority.h"
#include "platform/dxe_core/image_files.h"
#include "platform/dxe_core/pe_loader.h"
#include "platform/dxe_core/runtime_records.h"
#include "platform/dxe_core/table_seal.h"
#include "uefi/pi/bds_arch.h"
#include "uefi/pi/cpu_arch.h"
#include "uefi/pi/hob.h"
#include "uefi/pi/runtime_arch.h"
#include "uefi/pi/timer_arch.h"

namespace {

// Room for what the HOB list describes. The early phase of these machines gives a few dozen
// of each; a list that needs more stops the boot with a message.
constexpr size_t kMaxResources = 128;
constexpr size_t kMaxAllocations = 1024;
constexpr size_t kMaxVolumes = 16;
constexpr size_t kMaxBins = EfiMaxMemoryType + 1;

constinit dxe::Resource g_resources[kMaxResources] = {};
constinit dxe::EarlyAllocation g_allocations[kMaxAllocations] = {};
constinit EFI_MEMORY_TYPE_INFORMATION g_bins[kMaxBins] = {};
constinit dxe::VolumeLocation g_volumes[kMaxVolumes] = {};

constinit dxe::IdentityMemory g_memory;
constinit Placed<dxe::DxeCore> g_core;
constinit Placed<dxe::RuntimeRecords> g_runtime_records;
constinit Placed<dxe::PeLoader> g_loader;
constinit Placed<dxe::ImageFiles> g_files;
constinit Placed<dxe::ImageAuthorityGate> g_authority;
constinit Placed<dxe::Dispatcher> g_dispatcher;

// The legacy interrupt controller's mask registers. The processor driver programs the
// controller; until then no device may interrupt, whatever the early phase left behind.
constexpr uint16_t kPrimaryPicMask = 0x21;
constexpr uint16_t kSecondaryPicMask = 0xA1;
constexpr uint8_t kAllMasked = 0xFF;

constexpr EFI_PHYSICAL_ADDRESS kImageScanLimit = 16 << 20;
constexpr uint16_t kDosSignature = 0x5A4D;  // "MZ"
constexpr size_t kOptionalHeaderOffset = sizeof(UINT32) + sizeof(IMAGE_FILE_HEADER);
constexpr size_t kSizeOfImageOffset = offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfImage);
static_assert(kSizeOfImageOffset == offsetof(IMAGE_OPTIONAL_HEADER64, SizeOfImage));

[[noreturn]] void Stop() {
  for (;;) {
    hw::DisableInterrupts();
    hw::Halt();
  }
}

EFI_PHYSICAL_ADDRESS OwnAddress() {
  return hw::PhysicalAddressOf(reinterpret_cast<const void*>(&Stop));
}

// Without an allocation HOB around it, the core finds its own headers: the image is one piece,
// and its first page holds them.
std::optional<dxe::CoreImage> ScanForOwnImage() {
  const EFI_PHYSICAL_ADDRESS inside = OwnAddress();
  for (EFI_PHYSICAL_ADDRESS page = inside & ~UINT64{EFI_PAGE_SIZE - 1};
       page + kImageScanLimit > inside && page >= EFI_PAGE_SIZE; page -= EFI_PAGE_SIZE) {
    const ByteView header = BytesAt(hw::PhysicalPointer(page), EFI_PAGE_SIZE);
    if (LoadFrom<uint16_t>(header) != kDosSignature) continue;
    const UINT32 pe = LoadFrom<IMAGE_DOS_HEADER>(header).e_lfanew;
    if (pe > EFI_PAGE_SIZE - kOptionalHeaderOffset - kSizeOfImageOffset - sizeof(UINT32) ||
        LoadFrom<UINT32>(header, pe) != IMAGE_NT_SIGNATURE) {
      continue;
    }
    const UINT32 size = LoadFrom<UINT32>(header, pe + kOptionalHeaderOffset + kSizeOfImageOffset);
    if (page + size <= inside) return std::nullopt;
    return dxe::CoreImage{page, size};
  }
  return std::nullopt;
}

// --- Runtime services until the runtime driver replaces them ---------------------------------

template <typename Function>
struct Unavailable;
template <typename... Args>
struct Unavailable<EFI_STATUS(EFIAPI*)(Args...)> {
  static EFI_STATUS EFIAPI Call(Args...) { return EFI_UNSUPPORTED; }
};
template <typename... Args>
struct Unavailable<void(EFIAPI*)(Args...)> {
  static void EFIAPI Call(Args...) {}
};
struct Placeholder {
  template <typename Function>
  constexpr operator Function() const {
    return &Unavailable<Function>::Call;
  }
};

// The table lives in runtime memory from the start, so that drivers can keep its address; the
// runtime driver fills in every entry before the operating system sees it.
Result<EFI_RUNTIME_SERVICES*> PlaceholderRuntimeServices(dxe::MemoryServices& memory) {
  void* block = nullptr;
  TRY(memory.AllocatePool(EfiRuntimeServicesData, sizeof(EFI_RUNTIME_SERVICES), &block));
  auto* table = static_cast<EFI_RUNTIME_SERVICES*>(block);
  *table = {
      .Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, kEfiSpecificationRevision,
              sizeof(EFI_RUNTIME_SERVICES), 0, 0},
      .GetTime = Placeholder{},
      .SetTime = Placeholder{},
      .GetWakeupTime = Placeholder{},
      .SetWakeupTime = Placeholder{},
      .SetVirtualAddressMap = Placeholder{},
      .ConvertPointer = Placeholder{},
      .GetVariable = Placeholder{},
      .GetNextVariableName = Placeholder{},
      .SetVariable = Placeholder{},
      .GetNextHighMonotonicCount = Placeholder{},
      .ResetSystem = Placeholder{},
      .UpdateCapsule = Placeholder{},
      .QueryCapsuleCapabilities = Placeholder{},
      .QueryVariableInfo = Placeholder{},
  };
  dxe::SealTable(*table);
  return table;
}

// --- Architectural protocols -----------------------------------------------------------------

constinit EFI_TIMER_ARCH_PROTOCOL* g_timer = nullptr;
constinit EFI_CPU_ARCH_PROTOCOL* g_cpu = nullptr;

// Stall's clock: the processor driver's time-stamp counter, whose tick it has measured.
class CpuCounterClock final : public dxe::TimeSource {
 public:
  UINT64 Nanoseconds() override {
    UINT64 value = 0;
    if (EFI_ERROR(g_cpu->GetTimerValue(g_cpu, 0, &value, nullptr))) return 0;
    return dxe::CounterNanoseconds(value, femtoseconds_);
  }
  void SetTick(UINT64 femtoseconds) { femtoseconds_ = femtoseconds; }

 private:
  UINT64 femtoseconds_ = 0;
};
constinit CpuCounterClock g_clock;

void EFIAPI TimerTick(UINT64 elapsed) { g_core->Events().Tick(elapsed); }

// The core's time moves on at each interrupt, so a timer set between two would count from the
// last one and could fire up to a period early. The timer first tells the core how much of the
// period has passed, as a soft interrupt, and the timer counts from now.
EFI_STATUS EFIAPI SetTimerFromNow(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger) {
  if (type != TimerCancel) g_timer->GenerateSoftInterrupt(g_timer);
  return StatusOf(g_core->Events().SetTimer(event, type, trigger));
}

template <typename Protocol>
Protocol* Locate(const EFI_GUID& guid) {
  void* interface = nullptr;
  if (!g_core->Handles().LocateProtocol(&guid, nullptr, &interface)) return nullptr;
  return static_cast<Protocol*>(interface);
}

void EFIAPI OnTimerArch(EFI_EVENT, void*) {
  if (g_timer != nullptr) return;
  auto* timer = Locate<EFI_TIMER_ARCH_PROTOCOL>(EFI_TIMER_ARCH_PROTOCOL_GUID);
  if (timer == nullptr) return;
  if (const EFI_STATUS status = timer->RegisterHandler(timer, TimerTick); EFI_ERROR(status)) {
    return serial_log::Print("Zera: the timer refused the DXE core's handler: %r\n", status);
  }
  g_timer = timer;
  EFI_BOOT_SERVICES& boot = *g_core->BootServices();
  boot.SetTimer = SetTimerFromNow;
  dxe::SealTable(boot);
}

void EFIAPI OnCpuArch(EFI_EVENT, void*) {
  if (g_cpu != nullptr) return;
  auto* cpu = Locate<EFI_CPU_ARCH_PROTOCOL>(EFI_CPU_ARCH_PROTOCOL_GUID);
  if (cpu == nullptr) return;
  UINT64 value = 0;
  UINT64 femtoseconds = 0;
  if (EFI_ERROR(cpu->GetTimerValue(cpu, 0, &value, &femtoseconds)) || femtoseconds == 0) {
    return serial_log::Print(
        "Zera: the processor offers no time-stamp counter; Stall is unavailable\n");
  }
  g_cpu = cpu;
  g_clock.SetTick(femtoseconds);
  g_core->Events().SetTimeSource(&g_clock);
}

void EFIAPI OnRuntimeArch(EFI_EVENT, void*) {
  if (auto* runtime = Locate<EFI_RUNTIME_ARCH_PROTOCOL>(EFI_RUNTIME_ARCH_PROTOCOL_GUID)) {
    g_runtime_records->Attach(runtime);
  }
}

Result<> WatchFor(const EFI_GUID& protocol, EFI_EVENT_NOTIFY notify) {
  dxe::DxeCore& core = *g_core;
  const EFI_EVENT event =
      TRY(core.Events().Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, notify, nullptr, nullptr));
  void* registration = nullptr;
  TRY(core.Handles().RegisterProtocolNotify(&protocol, event, &registration));
  // One that is installed already counts too.
  return core.Events().Signal(event);
}

// When boot services end, the timer stops and the runtime driver is at runtime.
class EndOfBootServices final : public dxe::BootServicesEndObserver {
 public:
  void BootServicesEnding() override {
    if (g_timer != nullptr) g_timer->SetTimerPeriod(g_timer, 0);
    g_runtime_records->EnterRuntime();
  }
};
constinit EndOfBootServices g_end_of_boot_services;

// --- Start --------------------------------------------------------------------------------

Result<> StartCore(void* hob_list) {
  const ByteView list = TRY(HobListAt(hob_list));
  const dxe::HandOffStorage storage = {g_resources, g_allocations, g_bins, g_volumes};
  const dxe::HandOff hand_off =
      TRY(dxe::ReadHandOff(list, hw::PhysicalAddressOf(hob_list), OwnAddress(), storage));

  const UINT8 bits = std::min<UINT8>(hand_off.memory.address_bits, 64);
  const UINT64 top = bits == 64 ? ~UINT64{0} : (UINT64{1} << bits) - 1;
  dxe::DxeCore& core = g_core.Emplace(g_memory, std::min<UINT64>(top, UINTPTR_MAX));
  TRY(core.InitializeMemory(hand_off.memory));
  InstallAllocator(core.Memory());
  const auto own_image = hand_off.core_image ? hand_off.core_image : ScanForOwnImage();
  if (!own_image.has_value()) return Failure(EFI_NOT_FOUND);
  TRY(core.InitializeTables(*own_image));
  TRY(core.InstallConfigurationTable(&EFI_HOB_LIST_GUID, hob_list));
  core.SetRuntimeServices(TRY(PlaceholderRuntimeServices(core.Memory())));

  dxe::RuntimeRecords& records = g_runtime_records.Emplace(core.Memory());
  core.Events().SetRuntimeEventObserver(&records);
  core.Images().SetLoader(&g_loader.Emplace(g_memory, records));
  core.Images().SetFileReader(&g_files.Emplace(core.Handles(), core.Memory()));
  core.Images().SetAuthority(
      &g_authority.Emplace(core.Handles(), core.Events(), core.SystemTable()));
  core.SetBootServicesEndObserver(&g_end_of_boot_services);
  TRY(WatchFor(EFI_TIMER_ARCH_PROTOCOL_GUID, OnTimerArch));
  TRY(WatchFor(EFI_CPU_ARCH_PROTOCOL_GUID, OnCpuArch));
  TRY(WatchFor(EFI_RUNTIME_ARCH_PROTOCOL_GUID, OnRuntimeArch));

  dxe::Dispatcher& dispatcher = g_dispatcher.Emplace(core);
  dispatcher.InstallServices();
  for (const dxe::VolumeLocation& volume : hand_off.volumes) {
    if (volume.extracted_from.has_value()) TRY(dispatcher.NoteExtracted(*volume.extracted_from));
  }
  for (const dxe::VolumeLocation& volume : hand_off.volumes) {
    if (const auto added = dispatcher.AddVolume(volume.base, volume.length); !added) {
      serial_log::Print("Zera: the volume at %lx cannot be read: %r\n", volume.base, added.error());
    }
  }
  return {};
}

}  // namespace

extern "C" [[noreturn]] void EFIAPI ZeraModuleEntry(void* hob_list) {
  serial_log::Initialize();
  hw::Out8(kPrimaryPicMask, kAllMasked);
  hw::Out8(kSecondaryPicMask, kAllMasked);
  if (const auto started = StartCore(hob_list); !started) {
    serial_log::Print("Zera: the DXE core cannot start: %r\n", started.error());
    Stop();
  }
  (void)g_dispatcher->Dispatch();
  if (auto* bds = Locate<EFI_BDS_ARCH_PROTOCOL>(EFI_BDS_ARCH_PROTOCOL_GUID)) bds->Entry(bds);
  serial_log::Print("Zera: no boot device selection is present; the machine stops here\n");
  Stop();
}
