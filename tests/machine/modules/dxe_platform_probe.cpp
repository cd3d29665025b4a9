// A DXE driver for the test image that waits, by its dependency expression, for the processor,
// timer and runtime architectural protocols, and then says from its entry point what it finds:
// that Stall waits, that a timer event fires while the processor halts in WaitForEvent, that
// the clock reads and that the runtime services answer for the variables that do not exist yet.
#include "base/debug/serial_log.h"
#include "base/entry/module_entry.h"
#include "base/print/format.h"
#include "base/services.h"
#include "uefi/pi/cpu_arch.h"

namespace {

constexpr UINTN kStallMicroseconds = 20000;
constexpr UINT64 kTimerPeriod = 200000;  // 20 ms, in 100 ns

template <typename... Args>
void Say(const char* format, const Args&... args) {
  char line[160];
  FormatAscii(line, sizeof(line), format, args...);
  serial_log::Write(line);
}

// The time-stamp counter in microseconds, by the processor protocol's own tick.
UINT64 Microseconds(EFI_CPU_ARCH_PROTOCOL* cpu) {
  UINT64 value = 0;
  UINT64 femtoseconds = 0;
  cpu->GetTimerValue(cpu, 0, &value, &femtoseconds);
  return value / 1000 * femtoseconds / 1000000000;
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE* system) {
  EFI_BOOT_SERVICES* boot = system->BootServices;
  Say("Zera test: DXE driver dispatched after the architectural protocols\n");

  auto* cpu = FindProtocol<EFI_CPU_ARCH_PROTOCOL>(EFI_CPU_ARCH_PROTOCOL_GUID);
  if (cpu == nullptr) return EFI_NOT_FOUND;
  const UINT64 before = Microseconds(cpu);
  const EFI_STATUS stalled = boot->Stall(kStallMicroseconds);
  const UINT64 stall = Microseconds(cpu) - before;
  Say("Zera test: Stall(%u) %r after %lu us\n", kStallMicroseconds, stalled, stall);

  EFI_EVENT timer = nullptr;
  boot->CreateEvent(EVT_TIMER, TPL_APPLICATION, nullptr, nullptr, &timer);
  boot->SetTimer(timer, TimerRelative, kTimerPeriod);
  UINTN index = 0;
  const UINT64 start = Microseconds(cpu);
  const EFI_STATUS waited = boot->WaitForEvent(1, &timer, &index);
  Say("Zera test: a 20 ms timer fired: %r after %lu us\n", waited, Microseconds(cpu) - start);
  boot->CloseEvent(timer);

  EFI_TIME now = {};
  const EFI_STATUS time = system->RuntimeServices->GetTime(&now, nullptr);
  Say("Zera test: GetTime %r, year %u\n", time, now.Year);
  UINTN size = 0;
  CHAR16 name[] = u"Boot0000";
  EFI_GUID vendor = {};
  Say("Zera test: GetVariable %r\n",
      system->RuntimeServices->GetVariable(name, &vendor, nullptr, &size, nullptr));
  return EFI_SUCCESS;
}
