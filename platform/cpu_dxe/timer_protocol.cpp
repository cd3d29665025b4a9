/*
 * Runs the periodic timer interrupt and tells one registered handler how much time has passed.
 * Hardware and soft interrupts report through the same running sum of counts; a soft one also
 * records how much of the period it has told, so that the next hardware interrupt adds only the
 * rest. Setting the period and both kinds of interrupt run at TPL_HIGH_LEVEL, so none sees another
 * half done.
 */
#include "platform/cpu_dxe/timer_protocol.h"

namespace cpu_dxe {

TimerProtocol::TimerProtocol(LegacyPic& pic, EFI_BOOT_SERVICES& boot_services)
    : pic_(pic),
      boot_services_(boot_services),
      protocol_(this, {
                          .RegisterHandler = Thunk<&TimerProtocol::RegisterHandler>{},
                          .SetTimerPeriod = Thunk<&TimerProtocol::SetTimerPeriod>{},
                          .GetTimerPeriod = Thunk<&TimerProtocol::GetTimerPeriod>{},
                          .GenerateSoftInterrupt = Thunk<&TimerProtocol::GenerateSoftInterrupt>{},
                      }) {}

Result<> TimerProtocol::RegisterHandler(EFI_TIMER_NOTIFY notify) {
  if (notify == nullptr && notify_ == nullptr) return Failure(EFI_INVALID_PARAMETER);
  if (notify != nullptr && notify_ != nullptr) return Failure(EFI_ALREADY_STARTED);
  notify_ = notify;
  return {};
}

Result<> TimerProtocol::SetTimerPeriod(UINT64 period) {
  const EFI_TPL old = boot_services_.RaiseTPL(TPL_HIGH_LEVEL);
  if (period == 0) {
    pic_.Mask(LegacyPic::kTimerLine);
    period_ = 0;
  } else {
    count_ = PitCountFor(period);
    // Callers read back what the timer really gives: a request of 100000 becomes 11932 counts,
    // which last 100002 units.
    period_ = PitPeriodOf(count_);
    reported_in_period_ = 0;
    ProgramPit(count_);
    pic_.Unmask(LegacyPic::kTimerLine);
  }
  boot_services_.RestoreTPL(old);
  return {};
}

Result<> TimerProtocol::GetTimerPeriod(UINT64* period) {
  if (period == nullptr) return Failure(EFI_INVALID_PARAMETER);
  *period = period_;
  return {};
}

void TimerProtocol::Report(UINT32 passed) {
  const UINT64 elapsed = elapsed_.Advance(passed);
  if (notify_ != nullptr) notify_(elapsed);
}

void TimerProtocol::Interrupt() {
  const EFI_TPL old = boot_services_.RaiseTPL(TPL_HIGH_LEVEL);
  // Comes before the level is restored, or the controller would hold back further timer interrupts
  // while the notifications run. A stopped timer's late interrupt needs it too.
  pic_.EndOfInterrupt(LegacyPic::kTimerLine);
  if (period_ != 0) {
    // With a count of 11932 of which a soft interrupt told 4000, 7932 are left to report.
    const UINT32 rest = count_ > reported_in_period_ ? count_ - reported_in_period_ : 0;
    reported_in_period_ = 0;
    Report(rest);
  }
  boot_services_.RestoreTPL(old);
}

// The handler cannot tell this from an interrupt: it hears of the counts of the current period
// that have passed, which the next interrupt then leaves out.
Result<> TimerProtocol::GenerateSoftInterrupt() {
  const EFI_TPL old = boot_services_.RaiseTPL(TPL_HIGH_LEVEL);
  if (period_ != 0) {
    const UINT32 passed = PitCountsPassed(count_);
    // After a reload that has not yet interrupted, the new period's counts wait for it.
    if (passed > reported_in_period_) {
      Report(passed - reported_in_period_);
      reported_in_period_ = passed;
    }
  }
  boot_services_.RestoreTPL(old);
  return {};
}

}  // namespace cpu_dxe
