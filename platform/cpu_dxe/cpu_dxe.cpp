// The processor driver of DXE. It measures the time-stamp counter, loads an interrupt table for
// all 256 vectors with the processor library's exception handlers, programs the interrupt
// controllers and the interval timer, parks the other processors in reserved memory, and
// installs the CPU and timer architectural protocols and CPU I/O 2.
//
// The timer is the 8254's channel 0 on line 0 of the 8259, at vector 0x20: both are there on
// every machine this firmware runs on, the 8254's rate is known without measuring it, and the
// operating system finds the controllers in the state a PC firmware leaves them.
#include "base/debug/serial_log.h"
#include "base/entry/module_entry.h"
#include "base/hardware.h"
#include "base/pages.h"
#include "base/placed.h"
#include "base/services.h"
#include "pei/lib/pm_timer.h"
#include "platform/cpu_dxe/ap_parking.h"
#include "platform/cpu_dxe/cpu_io.h"
#include "platform/cpu_dxe/cpu_protocol.h"
#include "platform/cpu_dxe/interrupt_table.h"
#include "platform/cpu_dxe/legacy_pic.h"
#include "platform/cpu_dxe/timer_protocol.h"
#include "platform/cpu_dxe/tsc_clock.h"
#include "platform/cpu_dxe/virtual_wire.h"

extern "C" {
// Laid out by interrupt_entry.S; every stub has one size.
extern const uint8_t ZeraInterruptStubs[], ZeraInterruptStubsEnd[];
}

namespace {

constexpr uint8_t kLegacyVectorBase = 0x20;

constinit uint64_t g_tsc_frequency = 0;
constinit cpu_dxe::LegacyPic g_pic;
constinit cpu_dxe::InterruptTable g_interrupts;
constinit Placed<cpu_dxe::TimerProtocol> g_timer;
constinit Placed<cpu_dxe::CpuProtocol> g_cpu;
constinit Placed<cpu_dxe::CpuIo> g_cpu_io;

void DispatchInterrupt(uint32_t vector, cpu::NativeArch::Context& context) {
  g_interrupts.Dispatch(vector, context);
}

void EFIAPI TimerInterrupt(EFI_EXCEPTION_TYPE, EFI_SYSTEM_CONTEXT) { g_timer->Interrupt(); }

void Wait(uint64_t microseconds) { cpu_dxe::WaitMicroseconds(microseconds, g_tsc_frequency); }

Result<EFI_PHYSICAL_ADDRESS> AllocatePages(EFI_ALLOCATE_TYPE how, EFI_MEMORY_TYPE type, UINTN pages,
                                           EFI_PHYSICAL_ADDRESS where = 0) {
  EFI_PHYSICAL_ADDRESS address = where;
  TRY_STATUS(TheBootServices()->AllocatePages(how, type, pages, &address));
  return address;
}

Result<> LoadInterruptTable() {
  constexpr UINTN kPages = PagesFor(cpu_dxe::InterruptTable::kBytes);
  const EFI_PHYSICAL_ADDRESS table =
      TRY(AllocatePages(AllocateAnyPages, EfiBootServicesData, kPages));
  const auto stubs = reinterpret_cast<uintptr_t>(ZeraInterruptStubs);
  const auto end = reinterpret_cast<uintptr_t>(ZeraInterruptStubsEnd);
  g_interrupts.Install(
      {static_cast<uint8_t*>(hw::PhysicalPointer(table)), cpu_dxe::InterruptTable::kBytes},
      {stubs, (end - stubs) / (cpu_dxe::kVectorCount - cpu_dxe::kFirstInterruptVector)});
  cpu::TheExceptionHandlers().SetInterruptHandler(DispatchInterrupt);
  return cpu::InstallExceptionHandlers({});
}

Result<> StartTimer() {
  g_pic.Initialize(kLegacyVectorBase);
  cpu_dxe::EnableVirtualWire();
  cpu_dxe::TimerProtocol& timer = g_timer.Emplace(g_pic, *TheBootServices());
  TRY(g_interrupts.Register(g_pic.VectorOf(cpu_dxe::LegacyPic::kTimerLine), TimerInterrupt));
  return timer.SetTimerPeriod(cpu_dxe::kDefaultTimerPeriod);
}

Result<> ParkProcessors() {
  const EFI_PHYSICAL_ADDRESS page =
      TRY(AllocatePages(AllocateMaxAddress, EfiReservedMemoryType, 1, cpu_dxe::kParkingPageLimit));
  return cpu_dxe::ParkApplicationProcessors(
      {static_cast<uint8_t*>(hw::PhysicalPointer(page)), EFI_PAGE_SIZE}, page, Wait);
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  UINT64 femtoseconds = 0;
  const auto pm_timer = pei::SetUpPmTimerBase();
  const auto frequency =
      pm_timer.has_value() ? cpu_dxe::MeasureTscFrequency(*pm_timer) : Failure(pm_timer.error());
  if (frequency.has_value()) {
    g_tsc_frequency = *frequency;
    femtoseconds = cpu_dxe::FemtosecondsPerTick(*frequency);
  } else {
    serial_log::Print("Zera: the time-stamp counter cannot be measured: %r\n", frequency.error());
  }

  if (const auto loaded = LoadInterruptTable(); !loaded) return loaded.error();
  if (const auto started = StartTimer(); !started) return started.error();
  // Processors left where they are would run the early phase's code again at the next SMI,
  // from memory the operating system owns by then.
  if (g_tsc_frequency != 0) {
    if (const auto parked = ParkProcessors(); !parked) {
      serial_log::Print("Zera: the other processors could not be parked: %r\n", parked.error());
    }
  }

  g_cpu.Emplace(g_interrupts, femtoseconds);
  g_cpu_io.Emplace();
  EFI_HANDLE handle = nullptr;
  return TheBootServices()->InstallMultipleProtocolInterfaces(
      &handle, &EFI_CPU_ARCH_PROTOCOL_GUID, g_cpu->Interface(), &EFI_TIMER_ARCH_PROTOCOL_GUID,
      g_timer->Interface(), &EFI_CPU_IO2_PROTOCOL_GUID, g_cpu_io->Interface(), nullptr);
}
