// The timer interrupt: the periods the 8254 gives and the time its interrupts stand for, how the
// controllers are programmed, the timer protocol as the core drives it, and the time-stamp
// counter measured against the power-management timer.
#include <gtest/gtest.h>

#include <vector>

#include "platform/cpu_dxe/interval_timer.h"
#include "platform/cpu_dxe/legacy_pic.h"
#include "platform/cpu_dxe/timer_protocol.h"
#include "platform/cpu_dxe/tsc_clock.h"
#include "platform/dxe_core/counter_time.h"
#include "tests/host/dxe_core/core_fixture.h"

namespace {

using namespace cpu_dxe;

TEST(IntervalTimer, PeriodsRoundUpToWhatTheCounterGives) {
  struct Case {
    UINT64 period;  // 100 ns
    UINT32 count;
    UINT64 actual;
  };
  const Case cases[] = {
      {100000, 11932, 100002},  // 10 ms: 11931.82 counts, one more than that
      {1, 1, 8},                // shorter than one count
      {8, 1, 8},
      {10000, 1194, 10007},  // 1 ms
      {549254, 65536, 549254},
      {549255, 65536, 549254},  // the longest there is
      {10000000000, 65536, 549254},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PitCountFor(c.period), c.count) << c.period;
    EXPECT_EQ(PitPeriodOf(PitCountFor(c.period)), c.actual) << c.period;
    EXPECT_GE(PitPeriodOf(PitCountFor(c.period)) + 1, std::min<UINT64>(c.period, 549254));
  }
}

TEST(IntervalTimer, ElapsedTimeNeverDrifts) {
  // A day of 10 ms interrupts adds up to a day to within one unit, however the fractions fall.
  ElapsedTime elapsed;
  const UINT32 count = PitCountFor(100000);
  UINT64 total = 0;
  const UINT64 interrupts = 8640000;
  for (UINT64 i = 0; i < interrupts; ++i) total += elapsed.Advance(count);
  const UINT64 exact = interrupts * count * kUnitsPerSecond / kPitFrequency;
  EXPECT_LE(exact - total, 1u);
  EXPECT_EQ(elapsed.Advance(0), 0u);
}

// The interrupt controllers and the interval timer as ports: what was written, and the count
// that a latch command reads back.
class LegacyTimerPorts final : public sim::PortDevice {
 public:
  explicit LegacyTimerPorts(sim::Machine& machine) {
    machine.MapPorts(0x20, 2, *this);
    machine.MapPorts(0xA0, 2, *this);
    machine.MapPorts(0x40, 4, *this);
  }
  uint32_t ReadPort(uint16_t port, int) override {
    if (port != 0x40) return 0xFF;
    const uint8_t byte = latch_low_next_ ? counter & 0xFF : counter >> 8;
    latch_low_next_ = !latch_low_next_;
    return byte;
  }
  void WritePort(uint16_t port, int, uint32_t value) override {
    writes.emplace_back(port, static_cast<uint8_t>(value));
    if (port == 0x43 && value == 0) latch_low_next_ = true;
  }
  std::vector<std::pair<uint16_t, uint8_t>> writes;
  uint16_t counter = 0;

 private:
  bool latch_low_next_ = true;
};

TEST(LegacyPic, ControllersAreProgrammedAtTheBaseWithEveryLineMasked) {
  sim::ScopedMachine machine;
  LegacyTimerPorts ports(*machine);
  LegacyPic pic;
  pic.Initialize(0x20);
  EXPECT_EQ(ports.writes, (std::vector<std::pair<uint16_t, uint8_t>>{{0x20, 0x11},
                                                                     {0x21, 0x20},
                                                                     {0x21, 0x04},
                                                                     {0x21, 0x01},
                                                                     {0xA0, 0x11},
                                                                     {0xA1, 0x28},
                                                                     {0xA1, 0x02},
                                                                     {0xA1, 0x01},
                                                                     {0x21, 0xFF},
                                                                     {0xA1, 0xFF}}));
  EXPECT_EQ(pic.VectorOf(9), 0x29);
  ports.writes.clear();
  pic.Unmask(0);
  pic.Unmask(12);  // through the cascade line
  pic.Mask(0);
  pic.EndOfInterrupt(12);
  pic.EndOfInterrupt(0);
  EXPECT_EQ(ports.writes, (std::vector<std::pair<uint16_t, uint8_t>>{{0x21, 0xFE},
                                                                     {0xA1, 0xFF},
                                                                     {0x21, 0xFA},
                                                                     {0xA1, 0xEF},
                                                                     {0x21, 0xFB},
                                                                     {0xA1, 0xEF},
                                                                     {0xA0, 0x20},
                                                                     {0x20, 0x20},
                                                                     {0x20, 0x20}}));
}

// The core's handler as the timer protocol calls it.
std::vector<UINT64> g_ticks;
void EFIAPI Tick(UINT64 elapsed) { g_ticks.push_back(elapsed); }
void EFIAPI OtherTick(UINT64) {}

class TimerProtocolTest : public CoreTest {
 protected:
  TimerProtocolTest() : ports_(*machine_), timer_(pic_, *bs_) {
    pic_.Initialize(0x20);
    g_ticks.clear();
    protocol_ = timer_.Interface();
  }
  LegacyTimerPorts ports_;
  LegacyPic pic_;
  TimerProtocol timer_;
  EFI_TIMER_ARCH_PROTOCOL* protocol_ = nullptr;
};

TEST_F(TimerProtocolTest, OneHandlerAtATime) {
  EXPECT_EQ(protocol_->RegisterHandler(protocol_, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(protocol_->RegisterHandler(protocol_, Tick), EFI_SUCCESS);
  EXPECT_EQ(protocol_->RegisterHandler(protocol_, OtherTick), EFI_ALREADY_STARTED);
  EXPECT_EQ(protocol_->RegisterHandler(protocol_, nullptr), EFI_SUCCESS);
  EXPECT_EQ(protocol_->RegisterHandler(protocol_, OtherTick), EFI_SUCCESS);
}

TEST_F(TimerProtocolTest, APeriodProgramsTheCounterAndOpensItsLine) {
  ports_.writes.clear();
  ASSERT_EQ(protocol_->SetTimerPeriod(protocol_, 100000), EFI_SUCCESS);
  EXPECT_EQ(
      ports_.writes,
      (std::vector<std::pair<uint16_t, uint8_t>>{
          {0x43, 0x34}, {0x40, 11932 & 0xFF}, {0x40, 11932 >> 8}, {0x21, 0xFE}, {0xA1, 0xFF}}));
  UINT64 period = 0;
  ASSERT_EQ(protocol_->GetTimerPeriod(protocol_, &period), EFI_SUCCESS);
  EXPECT_EQ(period, 100002u);
  EXPECT_EQ(protocol_->GetTimerPeriod(protocol_, nullptr), EFI_INVALID_PARAMETER);

  ports_.writes.clear();
  ASSERT_EQ(protocol_->SetTimerPeriod(protocol_, 0), EFI_SUCCESS);
  EXPECT_EQ(ports_.writes, (std::vector<std::pair<uint16_t, uint8_t>>{{0x21, 0xFF}, {0xA1, 0xFF}}));
  ASSERT_EQ(protocol_->GetTimerPeriod(protocol_, &period), EFI_SUCCESS);
  EXPECT_EQ(period, 0u);
}

TEST_F(TimerProtocolTest, InterruptsEndAtTheControllerAndTellTheTimeAtHighLevel) {
  protocol_->RegisterHandler(protocol_, Tick);
  protocol_->SetTimerPeriod(protocol_, 100000);
  ports_.writes.clear();
  timer_.Interrupt();
  timer_.Interrupt();
  ASSERT_EQ(g_ticks.size(), 2u);
  EXPECT_EQ(g_ticks[0] + g_ticks[1], size_t{2} * 11932 * kUnitsPerSecond / kPitFrequency);
  EXPECT_EQ(ports_.writes, (std::vector<std::pair<uint16_t, uint8_t>>{{0x20, 0x20}, {0x20, 0x20}}));
  EXPECT_EQ(core_->Events().CurrentTpl(), TPL_APPLICATION);
}

TEST_F(TimerProtocolTest, ASoftInterruptTellsThePartOfThePeriodThatPassed) {
  protocol_->RegisterHandler(protocol_, Tick);
  protocol_->SetTimerPeriod(protocol_, 100000);
  ports_.counter = 11932 - 5966;  // half the period has passed
  ASSERT_EQ(protocol_->GenerateSoftInterrupt(protocol_), EFI_SUCCESS);
  timer_.Interrupt();
  ASSERT_EQ(g_ticks.size(), 2u);
  EXPECT_EQ(g_ticks[0], 5966 * kUnitsPerSecond / kPitFrequency);
  // Together they are one period, as if only the interrupt had come.
  EXPECT_EQ(g_ticks[0] + g_ticks[1], 11932 * kUnitsPerSecond / kPitFrequency);
}

// A power-management timer that moves on at each read while the time-stamp counter moves by
// `tsc_per_tick` per tick of it.
class ClockedPmTimer final : public sim::PortDevice {
 public:
  ClockedPmTimer(sim::Machine& machine, uint64_t tsc_per_tick)
      : machine_(machine), tsc_per_tick_(tsc_per_tick) {
    machine.MapPorts(0x608, 1, *this);
  }
  uint32_t ReadPort(uint16_t, int) override {
    if (stopped) return 0x00123456;
    ++counter_;
    machine_.tsc += tsc_per_tick_;
    return counter_ & 0xFFFFFF;
  }
  void WritePort(uint16_t, int, uint32_t) override {}
  bool stopped = false;

 private:
  sim::Machine& machine_;
  uint64_t tsc_per_tick_;
  uint32_t counter_ = 0xFFFF00;  // wraps during the measurement
};

TEST(TscClock, TheCounterIsMeasuredAgainstThePowerManagementTimer) {
  sim::ScopedMachine machine;
  ClockedPmTimer pm(*machine, 838);  // about 3 GHz
  const auto frequency = MeasureTscFrequency(0x608);
  ASSERT_TRUE(frequency.has_value());
  // ReadTsc moves the simulated counter by one on each read, which is noise here.
  EXPECT_NEAR(static_cast<double>(*frequency), 838.0 * 3579545, 838.0 * 3579545 * 1e-3);
  EXPECT_EQ(FemtosecondsPerTick(3000000000), 333333u);
  EXPECT_EQ(FemtosecondsPerTick(1000000000), 1000000u);
  EXPECT_EQ(TicksIn(10, 3000000000), 30000u);
  EXPECT_EQ(TicksIn(1, 3), 1u);  // rounded up

  pm.stopped = true;
  EXPECT_EQ(MeasureTscFrequency(0x608).error(), EFI_DEVICE_ERROR);
}

TEST(CounterTime, NanosecondsComeFromTicksWithoutOverflow) {
  EXPECT_EQ(dxe::CounterNanoseconds(3000, 333333), 999u);
  EXPECT_EQ(dxe::CounterNanoseconds(1, 1000000), 1u);
  // A year of a 3 GHz counter.
  const UINT64 year = 3000000000ull * 3600 * 24 * 365;
  EXPECT_NEAR(static_cast<double>(dxe::CounterNanoseconds(year, 333333)), 1e9 * 3600 * 24 * 365,
              1e9 * 3600 * 24 * 365 * 2e-6);
}

}  // namespace
