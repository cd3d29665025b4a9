// QueryVariableInfo as both variable drivers answer it, over their store or their SMM client:
// the three out-parameters must be there, and the back end answers one caller at a time.
#pragma once

#include "platform/variables/exclusive.h"
#include "uefi/system_table.h"

template <typename Backend>
EFI_STATUS AnswerVariableInfo(Backend& backend, EFI_BOOT_SERVICES* boot, UINT32 attributes,
                              UINT64* maximum_storage, UINT64* remaining,
                              UINT64* maximum_variable) {
  if (maximum_storage == nullptr || remaining == nullptr || maximum_variable == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Exclusive exclusive(boot);
  const auto info = backend.QueryVariableInfo(attributes);
  if (!info.has_value()) return info.error();
  *maximum_storage = info->maximum_storage_size;
  *remaining = info->remaining_storage_size;
  *maximum_variable = info->maximum_variable_size;
  return EFI_SUCCESS;
}
