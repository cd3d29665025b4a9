// ProcessorAdder: lets processors be added while the system runs. At start-up it places the
// handler of a new processor's first SMI at the default SMI entry and closes the gate beside it,
// takes a page below 1 MB for the pen in which new processors wait for the operating system, and
// registers a root SMI handler that adds every processor the emulator reports as plugged.
//
// It starts in SMM after the processor driver and the CPU I/O service, and before SMRAM is locked:
// it needs boot services, and the default SMBASE's RAM is out of reach once the lock is set.
#include ZERA_CONFIG_HEADER

#include <cstring>
#include <optional>

#include "base/debug/serial_log.h"
#include "base/entry/module_entry.h"
#include "base/hardware.h"
#include "base/services.h"
#include "cpu/lib/processor_vendor.h"
#include "cpu/lib/smm_processor_service.h"
#include "cpu/processor_adder/hot_add.h"
#include "pcd/lib/token.h"
#include "pei/lib/local_apic.h"
#include "pei/lib/pm_timer.h"
#include "uefi/pi/smm.h"
#include "uefi/pi/smm_cpu_io2.h"

extern "C" {
extern uint8_t ZeraHotAddFirstSmi[], ZeraHotAddFirstSmiEnd[], ZeraHotAddPen[], ZeraHotAddPenEnd[];
}

namespace {

constexpr UINT64 kBelow1Mb = 0xFFFFF;

class Hardware final : public hot_add::HotAddHardware {
 public:
  Hardware(EFI_SMM_CPU_IO2_PROTOCOL& io, SMM_PROCESSOR_SERVICE_PROTOCOL& service, uint16_t pm_timer)
      : io_(io), service_(service), pm_timer_(pm_timer) {}

  Result<uint8_t> In8(uint16_t port) override { return Read<uint8_t>(port, SMM_IO_UINT8); }
  Result<uint32_t> In32(uint16_t port) override { return Read<uint32_t>(port, SMM_IO_UINT32); }
  Result<> Out8(uint16_t port, uint8_t value) override {
    return FromStatus(io_.Io.Write(&io_, SMM_IO_UINT8, port, 1, &value));
  }
  Result<> Out32(uint16_t port, uint32_t value) override {
    return FromStatus(io_.Io.Write(&io_, SMM_IO_UINT32, port, 1, &value));
  }
  void SendIpi(uint32_t apic_id, uint32_t command) override { pei::DeliverIpi(apic_id, command); }
  void Stall(uint32_t microseconds) override {
    const uint64_t ticks = uint64_t{microseconds} * pei::kPmTimerFrequency / 1000000;
    uint32_t last = hw::In32(pm_timer_) & pei::kPmTimerMask;
    uint64_t passed = 0;
    while (passed < ticks) {
      const uint32_t now = hw::In32(pm_timer_) & pei::kPmTimerMask;
      passed += (now - last) & pei::kPmTimerMask;
      last = now;
      hw::CpuPause();
    }
  }
  bool IsAmd() override { return cpu::IsAmdProcessor(); }
  void Pause() override { hw::CpuPause(); }
  EFI_STATUS RegisterCpu(UINT64 apic_id) override {
    UINTN index = 0;
    return service_.RegisterHotAddedCpu(&service_, apic_id, &index);
  }

 private:
  template <typename T>
  Result<T> Read(uint16_t port, EFI_SMM_IO_WIDTH width) {
    T value = 0;
    TRY(FromStatus(io_.Io.Read(&io_, width, port, 1, &value)));
    return value;
  }

  EFI_SMM_CPU_IO2_PROTOCOL& io_;
  SMM_PROCESSOR_SERVICE_PROTOCOL& service_;
  uint16_t pm_timer_;
};

constinit std::optional<Hardware> g_hardware;
constinit std::optional<hot_add::HotAdder> g_adder;

[[noreturn]] void Stop(const char* what, EFI_STATUS status) {
  serial_log::Print("Zera: processor hot-add stopped: %a: %r\n", what, status);
  for (;;) hw::Halt();
}

EFI_STATUS EFIAPI AtSmi(EFI_HANDLE, const void*, void*, UINTN*) {
  const auto handled = g_adder->HandleSmi();
  if (!handled) Stop("a hot-plug event could not be handled", handled.error());
  return *handled;
}

ByteView FirstSmiHandler() {
  return {ZeraHotAddFirstSmi, static_cast<size_t>(ZeraHotAddFirstSmiEnd - ZeraHotAddFirstSmi)};
}
ByteView PenCode() {
  return {ZeraHotAddPen, static_cast<size_t>(ZeraHotAddPenEnd - ZeraHotAddPen)};
}

template <typename T>
T* LocateSmm(EFI_SMM_SYSTEM_TABLE2& smst, const EFI_GUID& guid) {
  void* interface = nullptr;
  if (EFI_ERROR(smst.SmmLocateProtocol(const_cast<EFI_GUID*>(&guid), nullptr, &interface))) {
    return nullptr;
  }
  return static_cast<T*>(interface);
}

struct Found {
  EFI_SMM_SYSTEM_TABLE2* smst;
  EFI_SMM_CPU_IO2_PROTOCOL* io;
  SMM_PROCESSOR_SERVICE_PROTOCOL* service;
  UINT64 table;
};

// What the driver cannot run without; a machine that lacks any of it is broken, not unable.
Result<Found> FindServices(const PCD_TOKEN_PROTOCOL& tokens) {
  Found found = {};
  auto* base = FindProtocol<EFI_SMM_BASE2_PROTOCOL>(EFI_SMM_BASE2_PROTOCOL_GUID);
  if (base == nullptr) return Failure(EFI_NOT_FOUND);
  TRY(FromStatus(base->GetSmstLocation(base, &found.smst)));
  found.io = LocateSmm<EFI_SMM_CPU_IO2_PROTOCOL>(*found.smst, EFI_SMM_CPU_IO2_PROTOCOL_GUID);
  found.service =
      LocateSmm<SMM_PROCESSOR_SERVICE_PROTOCOL>(*found.smst, SMM_PROCESSOR_SERVICE_PROTOCOL_GUID);
  found.table = Get(tokens, tokens::kCpuHotplugTableAddress);
  if (found.io == nullptr || found.service == nullptr || found.table == 0) {
    return Failure(EFI_NOT_FOUND);
  }
  return found;
}

Result<smm::HotplugCpuTable> OpenTable(UINT64 address) {
  // The header first, for the size of the arrays behind it.
  smm::HOTPLUG_CPU_TABLE header;
  std::memcpy(&header, hw::PhysicalPointer(address), sizeof(header));
  const size_t bytes = smm::HotplugCpuTable::SizeFor(header.ArrayLength);
  return smm::HotplugCpuTable::Open({static_cast<uint8_t*>(hw::PhysicalPointer(address)), bytes},
                                    static_cast<UINT32>(address));
}

// Everything that start-up allocates, given back when it fails.
struct Allocations {
  EFI_SMM_SYSTEM_TABLE2* smst = nullptr;
  UINT32* plugged = nullptr;
  UINT32* unplugged = nullptr;
  EFI_PHYSICAL_ADDRESS pen = 0;
  void Free() {
    if (plugged != nullptr) smst->SmmFreePool(plugged);
    if (unplugged != nullptr) smst->SmmFreePool(unplugged);
    if (pen != 0) TheBootServices()->FreePages(pen, 1);
  }
};

Result<> Prepare(const Found& found, const smm::HotplugCpuTable& table, UINT32 count,
                 Allocations& memory) {
  const size_t bytes = count * sizeof(UINT32);
  void* plugged = nullptr;
  void* unplugged = nullptr;
  TRY(FromStatus(found.smst->SmmAllocatePool(EfiRuntimeServicesData, bytes, &plugged)));
  memory.plugged = static_cast<UINT32*>(plugged);
  TRY(FromStatus(found.smst->SmmAllocatePool(EfiRuntimeServicesData, bytes, &unplugged)));
  memory.unplugged = static_cast<UINT32*>(unplugged);
  if (PenCode().size() > hot_add::kPenFlagOffset) return Failure(EFI_OUT_OF_RESOURCES);
  memory.pen = kBelow1Mb;
  if (const EFI_STATUS status = TheBootServices()->AllocatePages(
          AllocateMaxAddress, EfiReservedMemoryType, 1, &memory.pen);
      EFI_ERROR(status)) {
    memory.pen = 0;
    return Failure(status);
  }

  const uint16_t pm_timer = TRY(pei::SetUpPmTimerBase());
  Hardware& hardware = g_hardware.emplace(*found.io, *found.service, pm_timer);
  TRY(hot_add::CheckRegisterBlock(hardware));
  auto& context = *static_cast<volatile hot_add::HOTADD_SMI_CONTEXT*>(
      hw::PhysicalPointer(hot_add::kContextAddress));
  const MutableByteView pen_page{static_cast<uint8_t*>(hw::PhysicalPointer(memory.pen)),
                                 EFI_PAGE_SIZE};
  g_adder.emplace(hardware, table, std::span<UINT32>(memory.plugged, count),
                  std::span<UINT32>(memory.unplugged, count), context, PenCode(), pen_page,
                  static_cast<UINT32>(memory.pen));
  EFI_HANDLE handle = nullptr;
  TRY(FromStatus(found.smst->SmiHandlerRegister(AtSmi, nullptr, &handle)));

  const ByteView handler = FirstSmiHandler();
  std::memcpy(hw::PhysicalPointer(hot_add::kFirstSmiEntry), handler.data(), handler.size());
  hw::Write32(hot_add::kContextAddress, 0xFFFFFFFF);
  hw::Write32(hot_add::kContextAddress + 4, 0xFFFFFFFF);
  return {};
}

EFI_STATUS Start() {
  void* interface = nullptr;
  if (EFI_ERROR(TheBootServices()->LocateProtocol(const_cast<EFI_GUID*>(&PCD_TOKEN_PROTOCOL_GUID),
                                                  nullptr, &interface))) {
    Stop("no configuration service", EFI_NOT_FOUND);
  }
  const auto& tokens = *static_cast<PCD_TOKEN_PROTOCOL*>(interface);
  if (!Get(tokens, tokens::kDefaultSmbaseRam)) return EFI_UNSUPPORTED;
  const auto found = FindServices(tokens);
  if (!found) Stop("the SMM processor services are missing", found.error());
  const auto table = OpenTable(found->table);
  if (!table) Stop("the hot-plug table is damaged", table.error());
  const auto capacity = hot_add::ListCapacity(table->Slots());
  if (!capacity && capacity.error() == EFI_UNSUPPORTED) return EFI_UNSUPPORTED;
  if (!capacity) Stop("the hot-plug table has no room", capacity.error());
  Allocations memory{.smst = found->smst};
  if (const auto prepared = Prepare(*found, *table, *capacity, memory); !prepared) {
    memory.Free();
    Stop("start-up failed", prepared.error());
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return Start(); }
