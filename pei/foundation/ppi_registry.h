// The PPI database: the descriptors that modules install, and the notifications they ask for
// when a PPI of some GUID arrives. Callback notifications run inside the install that brings
// their PPI; dispatch notifications wait for the dispatcher, which runs them between modules.
// Entries are pointers to the callers' descriptors, kept in registration order and never
// removed; the arrays grow in pool and their old blocks stay behind.
#pragma once

#include "base/formats/depex.h"
#include "base/result.h"
#include "pei/foundation/hob_heap.h"
#include "uefi/pi/pei_services.h"

namespace foundation {

// Growth steps of the three lists.
inline constexpr UINT32 kPpiListGrowth = 64;
inline constexpr UINT32 kCallbackListGrowth = 32;
inline constexpr UINT32 kDispatchListGrowth = 8;

class PpiRegistry {
 public:
  // What the registry needs of the foundation for one call: pool for growing its arrays, and the
  // services pointer that notify functions receive.
  struct Context {
    HobHeap& heap;
    const EFI_PEI_SERVICES** services;
  };

  // Installs a list of descriptors ended by the one with TERMINATE_LIST, or with `single` only
  // the first. Either every descriptor is installed or none is.
  Result<> Install(Context context, const EFI_PEI_PPI_DESCRIPTOR* list, bool single = false);
  Result<> Reinstall(Context context, const EFI_PEI_PPI_DESCRIPTOR* old,
                     const EFI_PEI_PPI_DESCRIPTOR* replacement);
  // The `instance`-th installed descriptor of that GUID.
  Result<EFI_PEI_PPI_DESCRIPTOR*> Locate(const EFI_GUID& guid, UINTN instance) const;
  bool IsInstalled(const EFI_GUID& guid) const { return Locate(guid, 0).has_value(); }
  Result<> Notify(Context context, const EFI_PEI_NOTIFY_DESCRIPTOR* list, bool single = false);
  // Runs each dispatch notification against each PPI of its GUID that it has not seen yet.
  void RunDispatchNotifies(const EFI_PEI_SERVICES** services);

  // Calls `rebase(void*&)` for every array and every descriptor pointer the registry keeps, then
  // `rebase_descriptor(descriptor)` for each descriptor, so that the memory switch can move them.
  template <typename Rebase, typename RebaseDescriptor>
  void RebaseEntries(Rebase&& rebase, RebaseDescriptor&& rebase_descriptor) {
    for (Entries* list : {&ppis_, &callbacks_, &dispatches_}) {
      rebase(reinterpret_cast<void*&>(list->items));
      for (UINT32 i = 0; i < list->count; ++i) {
        rebase(list->items[i]);
        rebase_descriptor(static_cast<EFI_PEI_PPI_DESCRIPTOR*>(list->items[i]));
      }
    }
  }
  // Replaces every notify descriptor for which `replace` gives another.
  template <typename Replace>
  void ReplaceNotifies(Replace&& replace) {
    for (Entries* list : {&callbacks_, &dispatches_}) {
      for (UINT32 i = 0; i < list->count; ++i) list->items[i] = replace(list->items[i]);
    }
  }

 private:
  struct Entries {
    void** items;
    UINT32 count;
    UINT32 capacity;
  };
  static Result<> Append(HobHeap& heap, Entries& entries, UINT32 growth, const void* item);
  // Calls notify[n] for n in [notify_begin, notify_end) with each PPI p in [ppi_begin, ppi_end)
  // of its GUID. The arrays are read afresh for every pair: a notify may make them grow.
  void RunNotifies(const Entries& notifies, UINT32 notify_begin, UINT32 notify_end,
                   UINT32 ppi_begin, UINT32 ppi_end, const EFI_PEI_SERVICES** services) const;

  Entries ppis_;
  UINT32 ppis_at_last_dispatch_run_;
  Entries callbacks_;
  Entries dispatches_;
  UINT32 dispatches_at_last_run_;
};

// The registry as dependency expressions see it: a GUID holds when a PPI of it is installed.
class InstalledPpis final : public InstalledGuids {
 public:
  explicit InstalledPpis(const PpiRegistry& ppis) : ppis_(ppis) {}
  bool IsInstalled(const EFI_GUID& guid) const override { return ppis_.IsInstalled(guid); }

 private:
  const PpiRegistry& ppis_;
};

}  // namespace foundation
