#include "pei/foundation/ppi_registry.h"

#include <cstring>

namespace foundation {
namespace {

constexpr UINTN kNotifyTypes = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES;

bool Ends(UINTN flags, bool single) {
  return single || (flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0;
}

}  // namespace

Result<> PpiRegistry::Append(HobHeap& heap, Entries& entries, UINT32 growth, const void* item) {
  if (entries.count == entries.capacity) {
    const UINT32 capacity = entries.capacity + growth;
    if (capacity * sizeof(void*) > kLargestPool) return Failure(EFI_OUT_OF_RESOURCES);
    auto* grown = static_cast<void**>(TRY(heap.AllocatePool(capacity * sizeof(void*))));
    if (entries.count != 0) std::memcpy(grown, entries.items, entries.count * sizeof(void*));
    entries.items = grown;
    entries.capacity = capacity;
  }
  entries.items[entries.count++] = const_cast<void*>(item);
  return {};
}

void PpiRegistry::RunNotifies(const Entries& notifies, UINT32 notify_begin, UINT32 notify_end,
                              UINT32 ppi_begin, UINT32 ppi_end,
                              const EFI_PEI_SERVICES** services) const {
  for (UINT32 n = notify_begin; n < notify_end; ++n) {
    for (UINT32 p = ppi_begin; p < ppi_end; ++p) {
      auto* notify = static_cast<EFI_PEI_NOTIFY_DESCRIPTOR*>(notifies.items[n]);
      auto* ppi = static_cast<EFI_PEI_PPI_DESCRIPTOR*>(ppis_.items[p]);
      if (*notify->Guid != *ppi->Guid) continue;
      notify->Notify(const_cast<EFI_PEI_SERVICES**>(services), notify, ppi->Ppi);
    }
  }
}

Result<> PpiRegistry::Install(Context context, const EFI_PEI_PPI_DESCRIPTOR* list, bool single) {
  if (list == nullptr) return Failure(EFI_INVALID_PARAMETER);
  const UINT32 before = ppis_.count;
  for (const EFI_PEI_PPI_DESCRIPTOR* descriptor = list;; ++descriptor) {
    if ((descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0 || descriptor->Guid == nullptr) {
      ppis_.count = before;
      return Failure(EFI_INVALID_PARAMETER);
    }
    if (auto appended = Append(context.heap, ppis_, kPpiListGrowth, descriptor); !appended) {
      ppis_.count = before;
      return appended;
    }
    if (Ends(descriptor->Flags, single)) break;
  }
  RunNotifies(callbacks_, 0, callbacks_.count, before, ppis_.count, context.services);
  return {};
}

Result<> PpiRegistry::Reinstall(Context context, const EFI_PEI_PPI_DESCRIPTOR* old,
                                const EFI_PEI_PPI_DESCRIPTOR* replacement) {
  if (old == nullptr || replacement == nullptr || replacement->Guid == nullptr ||
      (replacement->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  for (UINT32 slot = 0; slot < ppis_.count; ++slot) {
    if (ppis_.items[slot] != old) continue;
    ppis_.items[slot] = const_cast<EFI_PEI_PPI_DESCRIPTOR*>(replacement);
    RunNotifies(callbacks_, 0, callbacks_.count, slot, slot + 1, context.services);
    return {};
  }
  return Failure(EFI_NOT_FOUND);
}

Result<EFI_PEI_PPI_DESCRIPTOR*> PpiRegistry::Locate(const EFI_GUID& guid, UINTN instance) const {
  for (UINT32 i = 0; i < ppis_.count; ++i) {
    auto* descriptor = static_cast<EFI_PEI_PPI_DESCRIPTOR*>(ppis_.items[i]);
    if (*descriptor->Guid != guid) continue;
    if (instance-- == 0) return descriptor;
  }
  return Failure(EFI_NOT_FOUND);
}

Result<> PpiRegistry::Notify(Context context, const EFI_PEI_NOTIFY_DESCRIPTOR* list, bool single) {
  if (list == nullptr) return Failure(EFI_INVALID_PARAMETER);
  const UINT32 callbacks_before = callbacks_.count;
  const UINT32 dispatches_before = dispatches_.count;
  auto undo = [&](EFI_STATUS status) {
    callbacks_.count = callbacks_before;
    dispatches_.count = dispatches_before;
    return Failure(status);
  };
  for (const EFI_PEI_NOTIFY_DESCRIPTOR* descriptor = list;; ++descriptor) {
    const UINTN flags = descriptor->Flags;
    if ((flags & kNotifyTypes) == 0 || descriptor->Guid == nullptr ||
        descriptor->Notify == nullptr) {
      return undo(EFI_INVALID_PARAMETER);
    }
    const bool callback = (flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) != 0;
    auto appended = callback ? Append(context.heap, callbacks_, kCallbackListGrowth, descriptor)
                             : Append(context.heap, dispatches_, kDispatchListGrowth, descriptor);
    if (!appended) return undo(appended.error());
    if (Ends(flags, single)) break;
  }
  RunNotifies(callbacks_, callbacks_before, callbacks_.count, 0, ppis_.count, context.services);
  return {};
}

void PpiRegistry::RunDispatchNotifies(const EFI_PEI_SERVICES** services) {
  for (;;) {
    if (dispatches_.count > dispatches_at_last_run_) {
      const UINT32 begin = dispatches_at_last_run_;
      const UINT32 end = dispatches_.count;
      dispatches_at_last_run_ = end;
      RunNotifies(dispatches_, begin, end, 0, ppis_at_last_dispatch_run_, services);
    } else if (ppis_.count > ppis_at_last_dispatch_run_) {
      const UINT32 begin = ppis_at_last_dispatch_run_;
      const UINT32 end = ppis_.count;
      ppis_at_last_dispatch_run_ = end;
      RunNotifies(dispatches_, 0, dispatches_at_last_run_, begin, end, services);
    } else {
      return;
    }
  }
}

}  // namespace foundation
