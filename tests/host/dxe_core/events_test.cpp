// Events, timers and priority levels: when notifications run and at what level, groups, timers
// driven by the tick, waiting that halts, and Stall letting higher-level timers fire.
#include "platform/dxe_core/events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/dxe_core/leak_check.h"
#include "tests/host/sim/machine.h"
#include "tests/host/support/test_allocator.h"
#include "uefi/event_groups.h"

namespace {

using dxe::EventService;

// Notifications add their lines here in the order they run. The service is kept alongside so that
// each can record the level it ran at.
struct Log {
  EventService* events;
  std::vector<std::string> lines;
};

struct Note {
  Log* log;
  const char* name;
};

void EFIAPI Record(EFI_EVENT, void* context) {
  auto* note = static_cast<Note*>(context);
  // A line reads name@level, such as "callback@8" for TPL_CALLBACK or "notify@16" for TPL_NOTIFY.
  note->log->lines.push_back(std::string(note->name) + "@" +
                             std::to_string(note->log->events->CurrentTpl()));
}

class Events : public ::testing::Test, protected LeakCheck {
 protected:
  EFI_EVENT Make(UINT32 type, EFI_TPL tpl, const char* name, const EFI_GUID* group = nullptr) {
    // The event keeps the note's address as its context. Each note is allocated on its own, so the
    // address stays good when the vector grows.
    notes_.push_back(std::make_unique<Note>(Note{&log_, name}));
    auto event = events_.Create(type, tpl, Record, notes_.back().get(), group);
    EXPECT_TRUE(event.has_value());
    return event.value_or(nullptr);
  }
  sim::ScopedMachine machine_;
  EventService events_;
  Log log_{&events_, {}};
  std::vector<std::unique_ptr<Note>> notes_;
};

TEST_F(Events, NotificationsWaitForTheLevelToDropAndRunHighestFirst) {
  EFI_EVENT callback = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "callback");
  EFI_EVENT notify = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, "notify");
  // The test runs at TPL_APPLICATION, below the event's level, so the notification has run by the
  // time Signal returns.
  ASSERT_TRUE(events_.Signal(callback));
  EXPECT_EQ(log_.lines, std::vector<std::string>{"callback@8"});

  log_.lines.clear();
  // A notification runs when its level is above the current one. At TPL_NOTIFY neither event
  // qualifies, so both stay queued.
  const EFI_TPL old = events_.RaiseTpl(TPL_NOTIFY);
  ASSERT_TRUE(events_.Signal(callback));
  ASSERT_TRUE(events_.Signal(notify));
  ASSERT_TRUE(events_.Signal(notify));  // signalled twice, notified once
  EXPECT_TRUE(log_.lines.empty());
  events_.RestoreTpl(old);
  // The higher level goes first, although the callback was signalled first, and the second signal
  // of a queued event adds nothing.
  EXPECT_EQ(log_.lines, (std::vector<std::string>{"notify@16", "callback@8"}));
  EXPECT_EQ(events_.CurrentTpl(), TPL_APPLICATION);
  EXPECT_TRUE(sim::Current().interrupts_enabled);

  // The high level keeps interrupts off until it is left.
  events_.RaiseTpl(TPL_HIGH_LEVEL);
  EXPECT_FALSE(sim::Current().interrupts_enabled);
  events_.RestoreTpl(TPL_APPLICATION);
  EXPECT_TRUE(sim::Current().interrupts_enabled);
}

TEST_F(Events, CreateChecksTypeLevelAndFunction) {
  struct Case {
    UINT32 type;
    EFI_TPL tpl;
    bool with_function;
    const EFI_GUID* group;
    EFI_STATUS status;
  };
  // The rows show the rules: a notify event needs a function and a level above application and
  // below high; signal and wait do not mix; unknown bits are refused. The exit-boot-services type
  // names its group itself, so passing a group as well is an error.
  const Case cases[] = {
      {0, 0, false, nullptr, EFI_SUCCESS},
      {EVT_TIMER, 0, false, nullptr, EFI_SUCCESS},
      {EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, nullptr, EFI_SUCCESS},
      {EVT_NOTIFY_WAIT | EVT_TIMER, TPL_NOTIFY, true, nullptr, EFI_SUCCESS},
      {EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, true, nullptr, EFI_INVALID_PARAMETER},
      {EVT_NOTIFY_SIGNAL, TPL_CALLBACK, false, nullptr, EFI_INVALID_PARAMETER},
      {EVT_NOTIFY_SIGNAL, TPL_APPLICATION, true, nullptr, EFI_INVALID_PARAMETER},
      {EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, true, nullptr, EFI_INVALID_PARAMETER},
      {0x00000001, 0, false, nullptr, EFI_INVALID_PARAMETER},
      {EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, true, nullptr, EFI_SUCCESS},
      {EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, true, &EFI_EVENT_GROUP_READY_TO_BOOT,
       EFI_INVALID_PARAMETER},
      {EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE, TPL_NOTIFY, true, nullptr, EFI_SUCCESS},
  };
  for (const Case& c : cases) {
    auto event =
        events_.Create(c.type, c.tpl, c.with_function ? Record : nullptr, nullptr, c.group);
    EXPECT_EQ(event.has_value() ? EFI_SUCCESS : event.error(), c.status) << std::hex << c.type;
  }
}

TEST_F(Events, AGroupIsSignalledWholeAndTheOldTypesJoinTheirGroups) {
  Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "a", &EFI_EVENT_GROUP_READY_TO_BOOT);
  EFI_EVENT b = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, "b", &EFI_EVENT_GROUP_READY_TO_BOOT);
  Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "other", &EFI_EVENT_GROUP_MEMORY_MAP_CHANGE);
  Make(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, "exit");
  // Signalling one member reaches the whole group, and b runs before a because its level is
  // higher. "other" belongs to another group and stays quiet.
  ASSERT_TRUE(events_.Signal(b));
  EXPECT_EQ(log_.lines, (std::vector<std::string>{"b@16", "a@8"}));
  log_.lines.clear();
  // "exit" was made without a group argument; its type alone put it in this one.
  events_.SignalGroup(EFI_EVENT_GROUP_EXIT_BOOT_SERVICES);
  EXPECT_EQ(log_.lines, std::vector<std::string>{"exit@8"});
}

TEST_F(Events, TimersFireFromTheTick) {
  EFI_EVENT once = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "once");
  EFI_EVENT every = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, "every");
  EFI_EVENT next = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "next");
  EFI_EVENT plain = Make(0, 0, "plain");
  // Times are in units of 100 ns. With ticks of 100, a delay of 250 is over at the third tick,
  // when 300 have passed. A delay of 0 means the next tick, not at once.
  ASSERT_TRUE(events_.SetTimer(once, TimerRelative, 250));
  ASSERT_TRUE(events_.SetTimer(every, TimerPeriodic, 100));
  ASSERT_TRUE(events_.SetTimer(next, TimerRelative, 0));
  EXPECT_EQ(events_.SetTimer(plain, TimerRelative, 1).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(events_.SetTimer(once, EFI_TIMER_DELAY(7), 1).error(), EFI_INVALID_PARAMETER);

  std::vector<std::vector<std::string>> ticks;
  // Each tick keeps its own lines, so the test sees which tick fired a timer and not just that it
  // fired.
  for (int tick = 0; tick < 4; ++tick) {
    log_.lines.clear();
    events_.Tick(100);
    ticks.push_back(log_.lines);
  }
  EXPECT_EQ(ticks[0], (std::vector<std::string>{"every@16", "next@8"}));
  EXPECT_EQ(ticks[1], std::vector<std::string>{"every@16"});
  EXPECT_EQ(ticks[2], (std::vector<std::string>{"every@16", "once@8"}));
  EXPECT_EQ(ticks[3], std::vector<std::string>{"every@16"});

  // The other two timers were relative and are spent, so after the cancel even a tick ten periods
  // long must bring nothing.
  ASSERT_TRUE(events_.SetTimer(every, TimerCancel, 0));
  log_.lines.clear();
  events_.Tick(1000);
  EXPECT_TRUE(log_.lines.empty());
}

TEST_F(Events, CheckEventGivesAWaitEventItsChanceOnce) {
  struct Device {
    EventService* events;
    EFI_EVENT event;
    int polls;
    bool ready;
  } device{&events_, nullptr, 0, false};
  auto poll = [](EFI_EVENT event, void* context) EFIAPI {
    auto* d = static_cast<Device*>(context);
    ++d->polls;
    // The function signals its own event once the device is ready. The first Check therefore polls
    // and finds nothing, the second polls and succeeds.
    if (d->ready) (void)d->events->Signal(event);
  };
  device.event = *events_.Create(EVT_NOTIFY_WAIT, TPL_NOTIFY, poll, &device, nullptr);
  EXPECT_EQ(events_.Check(device.event).error(), EFI_NOT_READY);
  device.ready = true;
  EXPECT_TRUE(events_.Check(device.event));
  // One poll for each Check: the notification is not tried over and over inside a call.
  EXPECT_EQ(device.polls, 2);

  EFI_EVENT signal = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "signal");
  EXPECT_EQ(events_.Check(signal).error(), EFI_INVALID_PARAMETER);
  EFI_EVENT plain = Make(0, 0, "plain");
  // A successful Check uses up the signal, so the second one on the same event is not ready.
  ASSERT_TRUE(events_.Signal(plain));
  EXPECT_TRUE(events_.Check(plain));
  EXPECT_EQ(events_.Check(plain).error(), EFI_NOT_READY);
}

TEST_F(Events, WaitHaltsUntilAnInterruptSignalsAnEvent) {
  EFI_EVENT key = *events_.Create(0, 0, nullptr, nullptr, nullptr);
  EFI_EVENT timer = *events_.Create(EVT_TIMER, 0, nullptr, nullptr, nullptr);
  ASSERT_TRUE(events_.SetTimer(timer, TimerRelative, 300));
  int halts = 0;
  // The simulated machine calls this in place of halting. Each halt lets 100 units pass, so the
  // timer set to 300 fires at the third.
  sim::Current().on_idle = [&] {
    ++halts;
    events_.Tick(100);
  };
  const EFI_EVENT both[] = {key, timer};
  // Wait gives the index of the signalled event: the timer stands at 1, after the key that nobody
  // signals.
  EXPECT_EQ(events_.Wait(both), 1u);
  EXPECT_EQ(halts, 3);

  EFI_EVENT signal = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "signal");
  const EFI_EVENT wrong[] = {key, signal};
  EXPECT_EQ(events_.Wait(wrong).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(events_.Wait({}).error(), EFI_INVALID_PARAMETER);
  // Waiting is refused above TPL_APPLICATION, even with a valid list of events.
  const EFI_TPL old = events_.RaiseTpl(TPL_CALLBACK);
  EXPECT_EQ(events_.Wait(both).error(), EFI_UNSUPPORTED);
  events_.RestoreTpl(old);
}

class FakeClock final : public dxe::TimeSource {
 public:
  UINT64 Nanoseconds() override { return now; }
  // Time stands still until the test moves it.
  UINT64 now = 0;
};

TEST_F(Events, StallLetsTimersAboveTheCallersLevelFire) {
  FakeClock clock;
  events_.SetTimeSource(&clock);
  EFI_EVENT notify = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, "notify");
  EFI_EVENT callback = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "callback");
  ASSERT_TRUE(events_.SetTimer(notify, TimerPeriodic, 10));
  ASSERT_TRUE(events_.SetTimer(callback, TimerPeriodic, 10));
  // Each pause lets 1 µs pass, and the timer interrupt comes with it.
  sim::Current().on_idle = [&] {
    clock.now += 1000;
    events_.Tick(10);
  };
  const EFI_TPL old = events_.RaiseTpl(TPL_CALLBACK);
  // Three pauses of 1000 ns make up the 3 µs, and each brings a tick of 10 units, one period of
  // both timers. At TPL_CALLBACK the notify event can run in each pause, while the callback event
  // has to wait.
  ASSERT_TRUE(events_.Stall(3));
  EXPECT_EQ(log_.lines, (std::vector<std::string>{"notify@16", "notify@16", "notify@16"}));
  events_.RestoreTpl(old);
  EXPECT_EQ(log_.lines.back(), "callback@8");

  log_.lines.clear();
  events_.RaiseTpl(TPL_NOTIFY);
  ASSERT_TRUE(events_.Stall(2));
  EXPECT_TRUE(log_.lines.empty());
  events_.RestoreTpl(TPL_APPLICATION);
  // Two ticks signalled both timers twice, but a queued event is notified once, so each leaves one
  // line.
  EXPECT_EQ(log_.lines.size(), 2u);
}

TEST_F(Events, AClosedEventIsRefusedEvenFromItsOwnNotification) {
  struct Self {
    EventService* events;
    int runs;
  } self{&events_, 0};
  auto close_myself = [](EFI_EVENT event, void* context) EFIAPI {
    auto* s = static_cast<Self*>(context);
    ++s->runs;
    // The event is destroyed while its own notification is still running, so the service must not
    // touch it after the function returns.
    EXPECT_TRUE(s->events->Close(event));
  };
  EFI_EVENT event = *events_.Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, close_myself, &self, nullptr);
  ASSERT_TRUE(events_.Signal(event));
  EXPECT_EQ(self.runs, 1);
  EXPECT_EQ(events_.Signal(event).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(events_.Close(event).error(), EFI_INVALID_PARAMETER);
  // A pointer that Create never gave out gets an error, as a closed event does.
  int not_an_event = 0;
  EXPECT_EQ(events_.Signal(&not_an_event).error(), EFI_INVALID_PARAMETER);

  // Closing a queued event takes its notification out of the queue.
  EFI_EVENT queued = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "queued");
  // The raised level keeps the event queued, so that Close meets it before it has run.
  const EFI_TPL old = events_.RaiseTpl(TPL_NOTIFY);
  ASSERT_TRUE(events_.Signal(queued));
  ASSERT_TRUE(events_.Close(queued));
  events_.RestoreTpl(old);
  EXPECT_TRUE(log_.lines.empty());
}

TEST_F(Events, CreatingUnderMemoryPressureFailsWholeOrSucceedsWhole) {
  std::vector<EFI_EVENT> made;
  made.reserve(8);
  // Eight fill the lookup table, so the next one must also grow it.
  for (int i = 0; i < 8; ++i) made.push_back(Make(0, 0, "filler"));
  ForEachAllocationFailure(
      [&] { return events_.Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, nullptr, nullptr); },
      [&](const Result<EFI_EVENT>& event, bool starved) {
        // A starved Create must report failure, and one with enough memory must succeed. Events
        // that were made are kept so they can be closed at the end.
        EXPECT_EQ(event.has_value(), !starved);
        if (event.has_value()) made.push_back(*event);
      });
  for (EFI_EVENT event : made) EXPECT_TRUE(events_.Close(event));
}

}  // namespace
