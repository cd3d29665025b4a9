// The deferred procedure call service.
#include "platform/net/dpc.h"

#include "base/allocator.h"

namespace net {

DeferredCalls::~DeferredCalls() {
  for (size_t level = 0; level < kLevels; ++level) {
    while (Entry* entry = TakeFirst(level)) CurrentAllocator().Release(entry);
  }
}

EFI_TPL DeferredCalls::CurrentTpl() {
  const EFI_TPL current = boot_->RaiseTPL(TPL_HIGH_LEVEL);
  boot_->RestoreTPL(current);
  return current;
}

DeferredCalls::Entry* DeferredCalls::TakeFirst(size_t level) {
  // The queues are also filled from notifications: they change only with interrupts held off.
  const EFI_TPL old = boot_->RaiseTPL(TPL_HIGH_LEVEL);
  Entry* entry = first_[level];
  if (entry != nullptr) {
    first_[level] = entry->next;
    if (first_[level] == nullptr) last_[level] = nullptr;
  }
  boot_->RestoreTPL(old);
  return entry;
}

Result<> DeferredCalls::QueueDpc(EFI_TPL tpl, EFI_DPC_PROCEDURE procedure, void* context) {
  if (procedure == nullptr || tpl < TPL_APPLICATION || tpl > TPL_HIGH_LEVEL) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  // Pool is taken before interrupts are held off: callers queue from notify priority at most.
  auto* entry = static_cast<Entry*>(CurrentAllocator().Allocate(sizeof(Entry)));
  if (entry == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
  *entry = {procedure, context, nullptr};
  const EFI_TPL old = boot_->RaiseTPL(TPL_HIGH_LEVEL);
  if (last_[tpl] != nullptr) {
    last_[tpl]->next = entry;
  } else {
    first_[tpl] = entry;
  }
  last_[tpl] = entry;
  boot_->RestoreTPL(old);
  return {};
}

Result<> DeferredCalls::DispatchDpc() {
  const EFI_TPL current = CurrentTpl();
  bool ran = false;
  for (size_t level = kLevels; level-- > current;) {
    while (Entry* entry = TakeFirst(level)) {
      const Entry call = *entry;
      CurrentAllocator().Release(entry);
      const EFI_TPL old = boot_->RaiseTPL(static_cast<EFI_TPL>(level));
      call.procedure(call.context);
      boot_->RestoreTPL(old);
      ran = true;
    }
  }
  return ran ? Result<>{} : Failure(EFI_NOT_FOUND);
}

}  // namespace net
