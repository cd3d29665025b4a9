// Events, timers and task priority levels: CreateEvent(Ex), SetTimer, SignalEvent, CheckEvent,
// WaitForEvent, CloseEvent, RaiseTPL, RestoreTPL and Stall.
//
// Notification functions wait in one queue per priority level and run when the level drops below
// theirs. Timers are driven by Tick, which the timer-interrupt driver calls at TPL_HIGH_LEVEL.
// Signalling and the timer tick allocate nothing, so they are safe inside the interrupt. Events
// are known by their address, and every EFI_EVENT a caller hands in is looked up before it is
// used, so a closed or made-up event is refused.
#pragma once

#include <span>

#include "base/result.h"
#include "base/vector.h"
#include "uefi/system_table.h"

namespace dxe {

// The clock under Stall.
class TimeSource {
 public:
  virtual UINT64 Nanoseconds() = 0;

 protected:
  ~TimeSource() = default;
};

// Told when an event goes, so that whatever refers to it (protocol notifications) lets go too.
class EventCloseObserver {
 public:
  virtual void EventClosed(EFI_EVENT event) = 0;

 protected:
  ~EventCloseObserver() = default;
};

// Told of each event of the virtual-address-change group as it comes and goes. Those events are
// signalled by the runtime driver when boot services are long gone, so it keeps its own record
// of them.
class RuntimeEventObserver {
 public:
  virtual Result<> RuntimeEventCreated(EFI_EVENT event, UINT32 type, EFI_TPL notify_tpl,
                                       EFI_EVENT_NOTIFY notify, void* context) = 0;
  virtual void RuntimeEventClosed(EFI_EVENT event) = 0;

 protected:
  ~RuntimeEventObserver() = default;
};

class EventService {
 public:
  EventService() = default;
  EventService(const EventService&) = delete;
  EventService& operator=(const EventService&) = delete;
  ~EventService();

  EFI_TPL RaiseTpl(EFI_TPL new_tpl);
  void RestoreTpl(EFI_TPL old_tpl);
  EFI_TPL CurrentTpl() const { return tpl_; }

  Result<EFI_EVENT> Create(UINT32 type, EFI_TPL notify_tpl, EFI_EVENT_NOTIFY notify,
                           const void* context, const EFI_GUID* group);
  Result<> Signal(EFI_EVENT event);
  Result<> Check(EFI_EVENT event);
  Result<UINTN> Wait(std::span<const EFI_EVENT> events);
  Result<> Close(EFI_EVENT event);
  // `trigger` is in units of 100 ns, as SetTimer takes it.
  Result<> SetTimer(EFI_EVENT event, EFI_TIMER_DELAY delay, UINT64 trigger);
  Result<> Stall(UINTN microseconds);

  // Signals every event of a group, as the core does at the moments the groups stand for.
  void SignalGroup(const EFI_GUID& group);
  // The timer interrupt: `elapsed` units of 100 ns have passed.
  void Tick(UINT64 elapsed);
  UINT64 SystemTime() const { return system_time_; }

  bool IsEvent(EFI_EVENT event) const { return Find(event) != nullptr; }
  void SetTimeSource(TimeSource* source) { time_source_ = source; }
  void SetCloseObserver(EventCloseObserver* observer) { close_observer_ = observer; }
  void SetRuntimeEventObserver(RuntimeEventObserver* observer) { runtime_observer_ = observer; }

 private:
  struct Event;

  Event* Find(EFI_EVENT event) const;
  size_t LowerBound(const Event* event) const;
  void SignalLocked(Event& event);
  void Mark(Event& event);
  void Queue(Event& event);
  void Dequeue(Event& event);
  void ArmLocked(Event& event, UINT64 trigger_time);
  void DisarmLocked(Event& event);
  void DispatchLevel(EFI_TPL level);

  EFI_TPL tpl_ = TPL_APPLICATION;
  UINT32 pending_ = 0;  // bit n: the queue of level n is not empty
  UINT64 system_time_ = 0;
  Vector<Event*> events_;   // sorted by address, for lookups
  Event* first_ = nullptr;  // every event in creation order, for groups
  Event* queue_head_[TPL_HIGH_LEVEL + 1] = {};
  Event* queue_tail_[TPL_HIGH_LEVEL + 1] = {};
  Event* timers_ = nullptr;  // armed timers, earliest first
  TimeSource* time_source_ = nullptr;
  EventCloseObserver* close_observer_ = nullptr;
  RuntimeEventObserver* runtime_observer_ = nullptr;
};

// Raised priority that drops back when it goes out of scope.
class ScopedTpl {
 public:
  ScopedTpl(EventService& events, EFI_TPL level) : events_(events), old_(events.RaiseTpl(level)) {}
  ScopedTpl(const ScopedTpl&) = delete;
  ScopedTpl& operator=(const ScopedTpl&) = delete;
  ~ScopedTpl() { events_.RestoreTpl(old_); }
  EFI_TPL Old() const { return old_; }

 private:
  EventService& events_;
  EFI_TPL old_;
};

}  // namespace dxe
