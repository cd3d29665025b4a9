#include "platform/dxe_core/events.h"

#include <algorithm>
#include <bit>
#include <functional>

#include "base/hardware.h"
#include "uefi/event_groups.h"

namespace dxe {

struct EventService::Event {
  UINT32 type;
  EFI_TPL notify_tpl;
  EFI_EVENT_NOTIFY notify;
  void* context;
  EFI_GUID group;
  bool in_group;
  bool signaled;
  bool queued;
  bool armed;
  bool periodic;
  UINT64 trigger_time;
  UINT64 period;
  Event* next_created;
  Event* next_queued;
  Event* next_timer;
};

namespace {

constexpr UINT32 kKnownTypeBits = EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL;

// Interrupts off for the few instructions that touch the queues, whatever the level.
class InterruptsOff {
 public:
  InterruptsOff() : were_on_(hw::InterruptsEnabled()) { hw::DisableInterrupts(); }
  InterruptsOff(const InterruptsOff&) = delete;
  InterruptsOff& operator=(const InterruptsOff&) = delete;
  ~InterruptsOff() {
    if (were_on_) hw::EnableInterrupts();
  }

 private:
  bool were_on_;
};

}  // namespace

EventService::~EventService() {
  for (Event* event : events_) Owned<Event>::Adopt(event).Reset();
}

EFI_TPL EventService::RaiseTpl(EFI_TPL new_tpl) {
  const EFI_TPL old = tpl_;
  // Raising to a lower level is a caller's error; the level then stays as it is.
  if (new_tpl > old) {
    if (new_tpl >= TPL_HIGH_LEVEL) hw::DisableInterrupts();
    tpl_ = std::min(new_tpl, TPL_HIGH_LEVEL);
  }
  return old;
}

void EventService::RestoreTpl(EFI_TPL old_tpl) {
  if (old_tpl > tpl_) return;
  // Everything queued above the level being returned to runs first, highest level first, each
  // at its own level.
  for (;;) {
    hw::DisableInterrupts();
    if (pending_ == 0) break;
    const EFI_TPL highest = std::bit_width(pending_) - 1;
    if (highest <= old_tpl) break;
    tpl_ = highest;
    DispatchLevel(highest);
  }
  tpl_ = old_tpl;
  if (tpl_ < TPL_HIGH_LEVEL) hw::EnableInterrupts();
}

// Runs with interrupts off; each notification runs with them on unless its level forbids.
void EventService::DispatchLevel(EFI_TPL level) {
  while (Event* event = queue_head_[level]) {
    Dequeue(*event);
    // A notify-signal event's signal is consumed by running its notification.
    if ((event->type & EVT_NOTIFY_SIGNAL) != 0) event->signaled = false;
    const EFI_EVENT_NOTIFY notify = event->notify;
    void* context = event->context;
    if (level < TPL_HIGH_LEVEL) hw::EnableInterrupts();
    // The event may close itself in its notification; it is not touched after the call.
    notify(event, context);
    hw::DisableInterrupts();
  }
}

size_t EventService::LowerBound(const Event* event) const {
  auto found = std::lower_bound(events_.begin(), events_.end(), event, std::less<const Event*>());
  return static_cast<size_t>(found - events_.begin());
}

EventService::Event* EventService::Find(EFI_EVENT handle) const {
  const auto* wanted = static_cast<const Event*>(handle);
  const size_t index = LowerBound(wanted);
  if (index == events_.size() || events_[index] != wanted) return nullptr;
  return events_[index];
}

Result<EFI_EVENT> EventService::Create(UINT32 type, EFI_TPL notify_tpl, EFI_EVENT_NOTIFY notify,
                                       const void* context, const EFI_GUID* group) {
  // The two old signal types stand for membership of their groups.
  if (type == EVT_SIGNAL_EXIT_BOOT_SERVICES || type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    if (group != nullptr) return Failure(EFI_INVALID_PARAMETER);
    group = type == EVT_SIGNAL_EXIT_BOOT_SERVICES ? &EFI_EVENT_GROUP_EXIT_BOOT_SERVICES
                                                  : &EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE;
    type =
        type == EVT_SIGNAL_EXIT_BOOT_SERVICES ? EVT_NOTIFY_SIGNAL : EVT_RUNTIME | EVT_NOTIFY_SIGNAL;
  }
  if ((type & ~kKnownTypeBits) != 0) return Failure(EFI_INVALID_PARAMETER);
  const UINT32 notify_kind = type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL);
  if (notify_kind == (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) return Failure(EFI_INVALID_PARAMETER);
  if (notify_kind != 0 &&
      (notify == nullptr || notify_tpl <= TPL_APPLICATION || notify_tpl >= TPL_HIGH_LEVEL)) {
    return Failure(EFI_INVALID_PARAMETER);
  }

  Owned<Event> owned =
      TRY(Owned<Event>::Make(Event{.type = type,
                                   .notify_tpl = notify_kind != 0 ? notify_tpl : TPL_APPLICATION,
                                   .notify = notify_kind != 0 ? notify : nullptr,
                                   .context = const_cast<void*>(context),
                                   .group = group != nullptr ? *group : EFI_GUID{},
                                   .in_group = group != nullptr,
                                   .signaled = false,
                                   .queued = false,
                                   .armed = false,
                                   .periodic = false,
                                   .trigger_time = 0,
                                   .period = 0,
                                   .next_created = nullptr,
                                   .next_queued = nullptr,
                                   .next_timer = nullptr}));
  const bool runtime = owned->in_group && owned->group == EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE &&
                       runtime_observer_ != nullptr;
  if (runtime) {
    TRY(runtime_observer_->RuntimeEventCreated(owned.get(), owned->type, owned->notify_tpl,
                                               owned->notify, owned->context));
  }
  InterruptsOff quiet;
  if (auto inserted = events_.Insert(LowerBound(owned.get()), owned.get()); !inserted) {
    if (runtime) runtime_observer_->RuntimeEventClosed(owned.get());
    return Failure(inserted.error());
  }
  Event* event = owned.Release();  // from here on the list of events owns it
  Event** link = &first_;
  while (*link != nullptr) link = &(*link)->next_created;
  *link = event;
  return static_cast<EFI_EVENT>(event);
}

void EventService::Mark(Event& event) {
  if (event.signaled) return;
  event.signaled = true;
  if ((event.type & EVT_NOTIFY_SIGNAL) != 0) Queue(event);
}

void EventService::SignalLocked(Event& event) {
  if (!event.in_group) {
    Mark(event);
    return;
  }
  for (Event* member = first_; member != nullptr; member = member->next_created) {
    if (member->in_group && member->group == event.group) Mark(*member);
  }
}

void EventService::Queue(Event& event) {
  if (event.queued) return;
  event.queued = true;
  event.next_queued = nullptr;
  const EFI_TPL level = event.notify_tpl;
  if (queue_tail_[level] != nullptr) {
    queue_tail_[level]->next_queued = &event;
  } else {
    queue_head_[level] = &event;
  }
  queue_tail_[level] = &event;
  pending_ |= UINT32{1} << level;
}

void EventService::Dequeue(Event& event) {
  if (!event.queued) return;
  const EFI_TPL level = event.notify_tpl;
  Event* previous = nullptr;
  for (Event* at = queue_head_[level]; at != &event; at = at->next_queued) previous = at;
  (previous != nullptr ? previous->next_queued : queue_head_[level]) = event.next_queued;
  if (queue_tail_[level] == &event) queue_tail_[level] = previous;
  if (queue_head_[level] == nullptr) pending_ &= ~(UINT32{1} << level);
  event.queued = false;
  event.next_queued = nullptr;
}

Result<> EventService::Signal(EFI_EVENT handle) {
  Event* event = Find(handle);
  if (event == nullptr) return Failure(EFI_INVALID_PARAMETER);
  const EFI_TPL old = RaiseTpl(TPL_HIGH_LEVEL);
  SignalLocked(*event);
  RestoreTpl(old);
  return {};
}

void EventService::SignalGroup(const EFI_GUID& group) {
  const EFI_TPL old = RaiseTpl(TPL_HIGH_LEVEL);
  for (Event* member = first_; member != nullptr; member = member->next_created) {
    if (member->in_group && member->group == group) Mark(*member);
  }
  RestoreTpl(old);
}

Result<> EventService::Check(EFI_EVENT handle) {
  Event* event = Find(handle);
  if (event == nullptr || (event->type & EVT_NOTIFY_SIGNAL) != 0) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  // A wait event's notification is its chance to look at the device and signal the event.
  if (!event->signaled && (event->type & EVT_NOTIFY_WAIT) != 0) {
    const EFI_TPL old = RaiseTpl(TPL_HIGH_LEVEL);
    Queue(*event);
    RestoreTpl(old);
    // The notification may have closed the event.
    event = Find(handle);
    if (event == nullptr) return Failure(EFI_NOT_READY);
  }
  const EFI_TPL old = RaiseTpl(TPL_HIGH_LEVEL);
  const bool signaled = event->signaled;
  event->signaled = false;
  RestoreTpl(old);
  if (!signaled) return Failure(EFI_NOT_READY);
  return {};
}

Result<UINTN> EventService::Wait(std::span<const EFI_EVENT> events) {
  if (events.empty()) return Failure(EFI_INVALID_PARAMETER);
  if (tpl_ != TPL_APPLICATION) return Failure(EFI_UNSUPPORTED);
  for (;;) {
    for (size_t index = 0; index < events.size(); ++index) {
      const Result<> checked = Check(events[index]);
      if (checked.has_value()) return index;
      if (checked.error() != EFI_NOT_READY) return Failure(checked.error());
    }
    // Nothing to do until an interrupt: let the processor rest.
    hw::Halt();
  }
}

Result<> EventService::Close(EFI_EVENT handle) {
  Event* event = Find(handle);
  if (event == nullptr) return Failure(EFI_INVALID_PARAMETER);
  {
    InterruptsOff quiet;
    Dequeue(*event);
    DisarmLocked(*event);
    Event** link = &first_;
    while (*link != event) link = &(*link)->next_created;
    *link = event->next_created;
    events_.Erase(LowerBound(event));
  }
  if (close_observer_ != nullptr) close_observer_->EventClosed(handle);
  if (runtime_observer_ != nullptr && event->in_group &&
      event->group == EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE) {
    runtime_observer_->RuntimeEventClosed(handle);
  }
  Owned<Event>::Adopt(event).Reset();
  return {};
}

void EventService::ArmLocked(Event& event, UINT64 trigger_time) {
  event.trigger_time = trigger_time;
  event.armed = true;
  Event** link = &timers_;
  while (*link != nullptr && (*link)->trigger_time <= trigger_time) link = &(*link)->next_timer;
  event.next_timer = *link;
  *link = &event;
}

void EventService::DisarmLocked(Event& event) {
  if (!event.armed) return;
  Event** link = &timers_;
  while (*link != &event) link = &(*link)->next_timer;
  *link = event.next_timer;
  event.next_timer = nullptr;
  event.armed = false;
}

Result<> EventService::SetTimer(EFI_EVENT handle, EFI_TIMER_DELAY delay, UINT64 trigger) {
  Event* event = Find(handle);
  if (event == nullptr || (event->type & EVT_TIMER) == 0) return Failure(EFI_INVALID_PARAMETER);
  if (delay != TimerCancel && delay != TimerPeriodic && delay != TimerRelative) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  InterruptsOff quiet;
  DisarmLocked(*event);
  if (delay == TimerCancel) return {};
  event->periodic = delay == TimerPeriodic;
  event->period = trigger;
  // A trigger of 0 fires on the next tick.
  const UINT64 due = system_time_ + std::max<UINT64>(trigger, 1);
  ArmLocked(*event, due < system_time_ ? UINT64_MAX : due);
  return {};
}

void EventService::Tick(UINT64 elapsed) {
  const EFI_TPL old = RaiseTpl(TPL_HIGH_LEVEL);
  system_time_ += elapsed;
  while (timers_ != nullptr && timers_->trigger_time <= system_time_) {
    Event& event = *timers_;
    timers_ = event.next_timer;
    event.next_timer = nullptr;
    event.armed = false;
    if (event.periodic) {
      // A periodic timer that fell behind fires once and keeps its rhythm from now.
      UINT64 next = event.trigger_time + std::max<UINT64>(event.period, 1);
      if (next <= system_time_) next = system_time_ + std::max<UINT64>(event.period, 1);
      ArmLocked(event, next);
    }
    SignalLocked(event);
  }
  RestoreTpl(old);
}

Result<> EventService::Stall(UINTN microseconds) {
  if (time_source_ == nullptr) return Failure(EFI_UNSUPPORTED);
  constexpr UINT64 kNanosecondsPerMicrosecond = 1000;
  const UINT64 wait = UINT64{microseconds} > UINT64_MAX / kNanosecondsPerMicrosecond
                          ? UINT64_MAX
                          : UINT64{microseconds} * kNanosecondsPerMicrosecond;
  // Interrupts stay as the caller's level has them, so timers above that level still fire.
  const UINT64 start = time_source_->Nanoseconds();
  while (time_source_->Nanoseconds() - start < wait) hw::CpuPause();
  return {};
}

}  // namespace dxe
