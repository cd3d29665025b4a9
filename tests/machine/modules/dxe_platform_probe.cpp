// A DXE driver for the test image that waits, by its dependency expression, for the processor,
// timer and runtime architectural protocols, and then says from its entry point what it finds:
// that Stall waits, that a timer event fires while the processor halts in WaitForEvent, that
// the clock reads, that CopyMem moves overlapping bytes either way, and that the runtime services
// answer for the variables that do not exist yet.
#include "base/debug/serial_log.h"
#include "base/entry/module_entry.h"
#include "base/services.h"
#include "uefi/pi/cpu_arch.h"

namespace {

constexpr UINTN kStallMicroseconds = 20000;
constexpr UINT64 kTimerPeriod = 200000;  // 20 ms, in 100 ns

// The time-stamp counter in microseconds, by the processor protocol's own tick.
UINT64 Microseconds(EFI_CPU_ARCH_PROTOCOL* cpu) {
  UINT64 value = 0;
  UINT64 femtoseconds = 0;
  cpu->GetTimerValue(cpu, 0, &value, &femtoseconds);
  return value / 1000 * femtoseconds / 1000000;
}

// CopyMem of every length up to a few words, between buffers that overlap by every shift either
// way, against a copy made a byte at a time; how many of those cases came out right.
struct CopyCases {
  UINT32 right = 0;
  UINT32 all = 0;
};

CopyCases CheckOverlappingCopies(EFI_BOOT_SERVICES* boot) {
  constexpr size_t kLongest = 40;
  constexpr size_t kShift = 10;
  CopyCases cases;
  for (size_t length = 0; length <= kLongest; ++length) {
    for (size_t shift = 0; shift <= kShift; ++shift) {
      for (const bool up : {true, false}) {
        UINT8 bytes[kLongest + kShift];
        UINT8 expected[kLongest + kShift];
        for (size_t i = 0; i < sizeof(bytes); ++i) bytes[i] = expected[i] = static_cast<UINT8>(i);
        const size_t from = up ? 0 : shift;
        const size_t to = up ? shift : 0;
        UINT8 original[kLongest];
        for (size_t i = 0; i < length; ++i) original[i] = expected[from + i];
        for (size_t i = 0; i < length; ++i) expected[to + i] = original[i];
        boot->CopyMem(bytes + to, bytes + from, length);
        bool same = true;
        for (size_t i = 0; i < sizeof(bytes); ++i) same = same && bytes[i] == expected[i];
        cases.right += same ? 1 : 0;
        ++cases.all;
      }
    }
  }
  return cases;
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE* system) {
  EFI_BOOT_SERVICES* boot = system->BootServices;
  serial_log::Print("Zera test: DXE driver dispatched after the architectural protocols\n");

  auto* cpu = FindProtocol<EFI_CPU_ARCH_PROTOCOL>(EFI_CPU_ARCH_PROTOCOL_GUID);
  if (cpu == nullptr) return EFI_NOT_FOUND;
  const UINT64 before = Microseconds(cpu);
  const EFI_STATUS stalled = boot->Stall(kStallMicroseconds);
  const UINT64 stall = Microseconds(cpu) - before;
  serial_log::Print("Zera test: Stall(%u) %r after %lu us\n", kStallMicroseconds, stalled, stall);

  EFI_EVENT timer = nullptr;
  boot->CreateEvent(EVT_TIMER, TPL_APPLICATION, nullptr, nullptr, &timer);
  boot->SetTimer(timer, TimerRelative, kTimerPeriod);
  UINTN index = 0;
  const UINT64 start = Microseconds(cpu);
  const EFI_STATUS waited = boot->WaitForEvent(1, &timer, &index);
  serial_log::Print("Zera test: a 20 ms timer fired: %r after %lu us\n", waited,
                    Microseconds(cpu) - start);
  boot->CloseEvent(timer);

  const CopyCases copies = CheckOverlappingCopies(boot);
  serial_log::Print("Zera test: CopyMem over overlapping bytes: %u of %u cases right\n",
                    copies.right, copies.all);

  EFI_TIME now = {};
  const EFI_STATUS time = system->RuntimeServices->GetTime(&now, nullptr);
  serial_log::Print("Zera test: GetTime %r, year %u\n", time, now.Year);
  UINTN size = 0;
  CHAR16 name[] = u"Boot0000";
  EFI_GUID vendor = {};
  serial_log::Print("Zera test: GetVariable %r\n",
                    system->RuntimeServices->GetVariable(name, &vendor, nullptr, &size, nullptr));
  return EFI_SUCCESS;
}
