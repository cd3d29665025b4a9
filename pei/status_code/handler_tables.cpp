#include "pei/status_code/handler_tables.h"

#include <cstring>

#include "base/hob_list.h"

namespace status_code {
namespace {

constexpr size_t kSlotsOffset = offsetof(HandlerTable, Handlers);

UINT64 AddressOf(EFI_PEI_RSC_HANDLER_CALLBACK handler) {
  return reinterpret_cast<uintptr_t>(handler);
}

}  // namespace

MutableByteView HandlerTables::Table(size_t index) {
  const MutableByteView list = hobs_.HobList();
  const auto hob = FindGuidHob(list, kHandlerTableGuid, index);
  if (!hob || !*hob || (*hob)->data.size() < sizeof(HandlerTable)) return {};
  return WritableData(list, **hob).first(sizeof(HandlerTable));
}

UINT64 HandlerTables::Count(MutableByteView table) { return LoadFrom<UINT64>(table); }

UINT64 HandlerTables::Slot(MutableByteView table, UINT64 slot) {
  return LoadFrom<UINT64>(table, kSlotsOffset + slot * sizeof(UINT64));
}

void HandlerTables::SetSlot(MutableByteView table, UINT64 slot, UINT64 handler) {
  std::memcpy(table.data() + kSlotsOffset + slot * sizeof(UINT64), &handler, sizeof(handler));
}

Result<> HandlerTables::Start() {
  TRY(hobs_.CreateGuidHob(kHandlerTableGuid, sizeof(HandlerTable)));
  return {};
}

Result<> HandlerTables::Register(EFI_PEI_RSC_HANDLER_CALLBACK handler) {
  if (handler == nullptr) return Failure(EFI_INVALID_PARAMETER);
  const UINT64 address = AddressOf(handler);
  // The first table with room offers its end; a gap left by Unregister is used only in a table
  // that is full, and only before any such end is found.
  size_t chosen_table = 0;
  UINT64 chosen_slot = 0;
  bool chosen = false;
  for (size_t index = 0;; ++index) {
    const MutableByteView table = Table(index);
    if (table.empty()) break;
    const UINT64 count = Count(table) < kHandlersPerTable ? Count(table) : kHandlersPerTable;
    for (UINT64 slot = 0; slot < count; ++slot) {
      const UINT64 held = Slot(table, slot);
      if (held == address) return Failure(EFI_ALREADY_STARTED);
      if (held == 0 && !chosen && count == kHandlersPerTable) {
        chosen = true;
        chosen_table = index;
        chosen_slot = slot;
      }
    }
    if (!chosen && count < kHandlersPerTable) {
      chosen = true;
      chosen_table = index;
      chosen_slot = count;
    }
  }
  MutableByteView table;
  if (chosen) {
    table = Table(chosen_table);
  } else {
    table = TRY(hobs_.CreateGuidHob(kHandlerTableGuid, sizeof(HandlerTable)));
    chosen_slot = 0;
  }
  SetSlot(table, chosen_slot, address);
  if (chosen_slot == Count(table)) {
    const UINT64 count = chosen_slot + 1;
    std::memcpy(table.data(), &count, sizeof(count));
  }
  return {};
}

Result<> HandlerTables::Unregister(EFI_PEI_RSC_HANDLER_CALLBACK handler) {
  if (handler == nullptr) return Failure(EFI_INVALID_PARAMETER);
  for (size_t index = 0;; ++index) {
    const MutableByteView table = Table(index);
    if (table.empty()) return Failure(EFI_NOT_FOUND);
    const UINT64 count = Count(table) < kHandlersPerTable ? Count(table) : kHandlersPerTable;
    for (UINT64 slot = 0; slot < count; ++slot) {
      if (Slot(table, slot) != AddressOf(handler)) continue;
      SetSlot(table, slot, 0);
      return {};
    }
  }
}

}  // namespace status_code
