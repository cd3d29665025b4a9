// The deferred procedure call service: one queue for each task priority. A procedure queued at
// a priority runs at that priority when DispatchDpc is called at it or below; the queues are
// emptied from the highest priority down, each in the order of queueing, and a procedure may
// queue or dispatch others.
#pragma once

#include "base/protocol.h"
#include "uefi/dpc.h"

namespace net {

class DeferredCalls {
 public:
  explicit DeferredCalls(EFI_BOOT_SERVICES* boot) : boot_(boot) {}
  ~DeferredCalls();
  DeferredCalls(const DeferredCalls&) = delete;
  DeferredCalls& operator=(const DeferredCalls&) = delete;

  EFI_DPC_PROTOCOL* Protocol() { return protocol_.get(); }

 private:
  struct Entry {
    EFI_DPC_PROCEDURE procedure;
    void* context;
    Entry* next;
  };
  static constexpr size_t kLevels = TPL_HIGH_LEVEL + 1;

  Result<> QueueDpc(EFI_TPL tpl, EFI_DPC_PROCEDURE procedure, void* context);
  Result<> DispatchDpc();
  EFI_TPL CurrentTpl();
  Entry* TakeFirst(size_t level);

  EFI_BOOT_SERVICES* boot_;
  Entry* first_[kLevels] = {};
  Entry* last_[kLevels] = {};
  ProtocolInstance<EFI_DPC_PROTOCOL> protocol_{
      this,
      {.QueueDpc = Thunk<&DeferredCalls::QueueDpc>{},
       .DispatchDpc = Thunk<&DeferredCalls::DispatchDpc>{}}};
};

}  // namespace net
