// The timer architectural protocol over the 8254 and the 8259: the interrupt that drives the
// DXE core's timers. The interrupt runs at TPL_HIGH_LEVEL: it ends the interrupt at the
// controller, tells the core's handler how much time has passed, and lowers the level again,
// which runs whatever notifications the time made due.
#pragma once

#include "base/protocol.h"
#include "platform/cpu_dxe/interval_timer.h"
#include "platform/cpu_dxe/legacy_pic.h"
#include "uefi/pi/timer_arch.h"
#include "uefi/system_table.h"

namespace cpu_dxe {

// What the timer starts with: 10 ms, fine enough for the time-outs of consoles and disks.
inline constexpr UINT64 kDefaultTimerPeriod = 100000;

class TimerProtocol {
 public:
  TimerProtocol(LegacyPic& pic, EFI_BOOT_SERVICES& boot_services);
  TimerProtocol(const TimerProtocol&) = delete;
  TimerProtocol& operator=(const TimerProtocol&) = delete;

  EFI_TIMER_ARCH_PROTOCOL* Interface() { return protocol_.get(); }

  Result<> RegisterHandler(EFI_TIMER_NOTIFY notify);
  Result<> SetTimerPeriod(UINT64 period);
  Result<> GetTimerPeriod(UINT64* period);
  Result<> GenerateSoftInterrupt();

  // The interrupt of the timer's line.
  void Interrupt();

 private:
  // Tells the handler of the counts that passed since it last heard.
  void Report(UINT32 passed);

  LegacyPic& pic_;
  EFI_BOOT_SERVICES& boot_services_;
  EFI_TIMER_NOTIFY notify_ = nullptr;
  UINT64 period_ = 0;  // as programmed, 0 when stopped
  UINT32 count_ = 0;
  // Counts of the current period that a soft interrupt reported already.
  UINT32 reported_in_period_ = 0;
  ElapsedTime elapsed_;
  ProtocolInstance<EFI_TIMER_ARCH_PROTOCOL> protocol_;
};

}  // namespace cpu_dxe
