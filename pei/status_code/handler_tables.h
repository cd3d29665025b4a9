// The status-code router's handler list, kept in GUID HOBs of 64 slots each: a count of the
// slots in use and the handlers' addresses. The tables are found again through the HOB list on
// every call, in list order, so handlers registered on temporary RAM stay registered after the
// move into permanent memory.
#pragma once

#include "pei/status_code/hob_access.h"
#include "uefi/pi/status_code.h"

namespace status_code {

inline constexpr EFI_GUID kHandlerTableGuid = {
    0xE701458C, 0x4900, 0x4CA5, {0xB7, 0x72, 0x3D, 0x37, 0x94, 0x9F, 0x79, 0x27}};
inline constexpr UINT64 kHandlersPerTable = 64;

// The data of one table HOB. Slots hold addresses in 64 bits in both builds, so the record has
// one layout.
struct HandlerTable {
  UINT64 Count;  // slots in use, empty ones among them
  UINT64 Handlers[kHandlersPerTable];
};
static_assert(sizeof(HandlerTable) == 520);
static_assert(sizeof(HandlerTable) + 24 == 544);  // with the GUID HOB's header

class HandlerTables {
 public:
  explicit HandlerTables(HobAccess& hobs) : hobs_(hobs) {}

  // The first, empty table.
  Result<> Start();
  // EFI_INVALID_PARAMETER for null, EFI_ALREADY_STARTED when the handler is in any slot.
  Result<> Register(EFI_PEI_RSC_HANDLER_CALLBACK handler);
  // Clears the first slot that holds it; the count stays. EFI_NOT_FOUND when it is in none.
  Result<> Unregister(EFI_PEI_RSC_HANDLER_CALLBACK handler);
  // Calls every registered handler, tables in list order and slots in index order. Each slot is
  // read as the call reaches it, so a handler may register or report codes itself.
  template <typename Call>
  void ForEach(Call&& call) {
    for (size_t table = 0;; ++table) {
      MutableByteView data = Table(table);
      if (data.empty()) return;
      for (UINT64 slot = 0; slot < Count(data) && slot < kHandlersPerTable; ++slot) {
        const UINT64 handler = Slot(data, slot);
        if (handler != 0) call(reinterpret_cast<EFI_PEI_RSC_HANDLER_CALLBACK>(uintptr_t(handler)));
      }
    }
  }

 private:
  // The data of the `index`-th table HOB, or empty after the last.
  MutableByteView Table(size_t index);
  static UINT64 Count(MutableByteView table);
  static UINT64 Slot(MutableByteView table, UINT64 slot);
  static void SetSlot(MutableByteView table, UINT64 slot, UINT64 handler);

  HobAccess& hobs_;
};

}  // namespace status_code
